// Building the running application and its start-up steps that do not
// depend on the window part.

#include "app_core.hpp"

#include <fmt/format.h>

#include "zentarix/common/log.hpp"

namespace zentarix::shell {

AppCore make_app_core(AppBuilder builder, GeneratedAppConfig config) {
  auto events = std::make_shared<EventBus>();
  // The bus goes into builder.states before those states are moved into the handle below, so the
  // handle's managed state holds the same bus that app.events keeps.
  manage<EventBus>(builder.states, events);
  // This reads from config before config is moved into app.config. The extra CA file is moved out
  // of the builder here and is not read again.
  UpdaterConfig updater = updater_config_from(config, std::move(builder.updater_extra_ca_file));

  AppCore app;
  // Access control and directories are derived from config while it is still whole. After the move
  // into app.config, only that copy is valid, and the log call below uses it.
  app.acl = compile_access_control(config);
  app.directories = current_directory_environment(config.settings.identifier);
  app.config = std::move(config);
  app.handle = make_app_handle(std::move(builder.states), std::move(updater));
  app.command_handler = std::move(builder.command_handler);
  app.setup_hook = std::move(builder.setup_hook);
  app.components = std::move(builder.components);
  app.events = std::move(events);
  app.updates = std::make_shared<UpdateProgress>();
  log::emit(log::Level::debug, kLogTarget, "application starting",
            {log::field("identifier", app.config.settings.identifier)});
  return app;
}

bool registered(const AppCore& app, Component component) {
  // This is a plain linear search, so a component listed more than once still counts as
  // registered.
  return std::find(app.components.begin(), app.components.end(), component) != app.components.end();
}

void route_page_events(EventBus& events, PageDelivery deliver) {
  std::lock_guard lock(events.mutex);
  events.deliver_to_page = [deliver = std::move(deliver)](const std::string& window, std::uint64_t handler,
                                                          const std::string& event, const json::Value& payload) {
    // The window, event name and payload are copied into the queued task, so it does not refer to
    // the caller's arguments once they are gone.
    on_main_thread([deliver, window, handler, event, payload] { deliver(window, handler, event, payload); });
  };
}

void stop_page_events(EventBus& events) {
  std::lock_guard lock(events.mutex);
  events.deliver_to_page = nullptr;
}

void finish_start_up(const AppCore& app, std::size_t window_count) {
  log::emit(log::Level::debug, kLogTarget, "windows created",
            {log::field("count", static_cast<std::uint64_t>(window_count))});
  if (app.setup_hook) {
    // With no hook there is nothing to run. A hook that returns an error ends the application
    // through fatal, with the error's full text.
    if (auto ready = app.setup_hook(app.handle); !ready) {
      fatal(fmt::format("the set-up hook failed: {}", ready.error().full_text()));
    }
  }
}

}  // namespace zentarix::shell
