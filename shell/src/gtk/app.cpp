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

// Runs as an idle callback once the loop is running, so windows are created inside the loop. The
// number of windows is passed to finish_start_up, and returning G_SOURCE_REMOVE makes it run once.
gboolean start_application(gpointer data) {
  ShellApp& app = *static_cast<ShellApp*>(data);
  create_windows(app);
  finish_start_up(app.core, app.windows.size());
  return G_SOURCE_REMOVE;
}

// Quits only when `data` is still the running app and its loop exists.
gboolean quit_loop(gpointer data) {
  auto* app = static_cast<ShellApp*>(data);
  if (app == current_app && app->loop != nullptr) g_main_loop_quit(app->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Stores the code first, then quits from an idle callback so the loop ends after the current
// dispatch. A later request before then overwrites the code.
void request_exit(ShellApp& app, int code) {
  app.core.exit_code = code;
  g_idle_add(quit_loop, &app);
}

}  // namespace gtk

// The function is moved to the heap because GLib keeps only a pointer. The destroy notify deletes
// it after it runs. When the calling thread owns the default context, GLib may run it immediately
// instead of queueing it.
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

// Refuses to start while another run is active.
Result<int> run(AppBuilder builder, GeneratedAppConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(make_error("build the application", "GTK cannot be initialised (no display?)"));
  }
  if (gtk::current_app != nullptr) return fail("build the application: another one is running");

  gtk::ShellApp app{.core = make_app_core(std::move(builder), std::move(config))};
  app.loop = g_main_loop_new(nullptr, FALSE);
  gtk::current_app = &app;

  gtk::ShellApp* const running = &app;
  route_page_events(*app.core.events, [running](const std::string& window, std::uint64_t handler,
                                                const std::string& event, const json::Value& payload) {
    // The sink checks current_app, so events routed after this run ends are dropped.
    if (gtk::current_app == running) gtk::deliver_to_page(*running, window, handler, event, payload);
  });

  g_idle_add(gtk::start_application, &app);
  g_main_loop_run(app.loop);

  // Teardown order: page events stop and windows are destroyed before current_app is cleared.
  stop_page_events(*app.core.events);
  gtk::destroy_windows(app);
  gtk::current_app = nullptr;
  // Drains pending sources while `app` is still alive, so queued callbacks run now and find no
  // current app.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(app.loop);
  app.loop = nullptr;
  log::emit(log::Level::debug, kLogTarget, "application ended",
            {log::field("exit_code", static_cast<std::int64_t>(app.core.exit_code))});
  return app.core.exit_code;
}

}  // namespace zentarix::shell
