// run(): builds the application on the calling thread and runs its loop.

#include <fmt/format.h>

#include "shell_app.hpp"
#include "zentarix/common/log.hpp"

namespace zentarix::shell {

namespace gtk {

namespace {

// The application being run; callbacks queued by an earlier run find it
// gone and do nothing.
ShellApp* current_app = nullptr;

gboolean start_application(gpointer data) {
  ShellApp& app = *static_cast<ShellApp*>(data);
  create_windows(app);
  log::emit(log::Level::debug, kLogTarget, "windows created",
            {log::field("count", static_cast<std::uint64_t>(app.windows.size()))});
  if (app.setup_hook) {
    if (auto ready = app.setup_hook(app.handle); !ready) {
      fatal(fmt::format("the set-up hook failed: {}", ready.error().full_text()));
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  if (app == current_app && app->loop != nullptr) g_main_loop_quit(app->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

void on_main_thread(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void request_exit(ShellApp& app, int code) {
  app.exit_code = code;
  g_idle_add(quit_loop, &app);
}

}  // namespace gtk

Result<int> run(AppBuilder builder, GeneratedAppConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(make_error("build the application", "GTK cannot be initialised (no display?)"));
  }
  if (gtk::current_app != nullptr) return fail("build the application: another one is running");

  auto events = std::make_shared<EventBus>();
  manage<EventBus>(builder.states, events);
  UpdaterConfig updater = updater_config_from(config, std::move(builder.updater_extra_ca_file));

  gtk::ShellApp app;
  app.acl = compile_access_control(config);
  app.directories = current_directory_environment(config.settings.identifier);
  app.config = std::move(config);
  app.handle = make_app_handle(std::move(builder.states), std::move(updater));
  app.command_handler = std::move(builder.command_handler);
  app.setup_hook = std::move(builder.setup_hook);
  app.components = std::move(builder.components);
  app.events = events;
  app.updates = std::make_shared<UpdateProgress>();
  app.loop = g_main_loop_new(nullptr, FALSE);
  gtk::current_app = &app;

  gtk::ShellApp* const running = &app;
  {
    std::lock_guard lock(events->mutex);
    events->deliver_to_page = [running](const std::string& window, std::uint64_t handler,
                                        const std::string& event, const json::Value& payload) {
      gtk::on_main_thread([running, window, handler, event, payload] {
        if (gtk::current_app == running) gtk::deliver_to_page(*running, window, handler, event, payload);
      });
    };
  }

  log::emit(log::Level::debug, gtk::kLogTarget, "application starting",
            {log::field("identifier", app.config.settings.identifier)});
  g_idle_add(gtk::start_application, &app);
  g_main_loop_run(app.loop);

  {
    std::lock_guard lock(events->mutex);
    events->deliver_to_page = nullptr;
  }
  gtk::destroy_windows(app);
  gtk::current_app = nullptr;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(app.loop);
  app.loop = nullptr;
  log::emit(log::Level::debug, gtk::kLogTarget, "application ended",
            {log::field("exit_code", static_cast<std::int64_t>(app.exit_code))});
  return app.exit_code;
}

}  // namespace zentarix::shell
