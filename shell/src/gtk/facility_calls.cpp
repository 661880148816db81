// Routing of the page's facility calls ("plugin:<facility>|<operation>"),
// and the operations that need the windows or the main loop.

#include <stdlib.h>

#include <filesystem>

#include <fmt/format.h>

#include "facility_common.hpp"
#include "shell_app.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/shell/process.hpp"

namespace zentarix::shell::gtk {

namespace {

bool registered(const ShellApp& app, Component component) {
  return std::find(app.components.begin(), app.components.end(), component) != app.components.end();
}

json::Value size_value(int width, int height) {
  return json::Value{{"width", width}, {"height", height}};
}

json::Value position_value(int x, int y) { return json::Value{{"x", x}, {"y", y}}; }

GdkWindowState window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Sizes and positions are physical pixels: logical ones times the scale.
Result<json::Value> window_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                 std::string_view command, const json::Value& args) {
  if (operation == "get_all_windows") {
    json::Value labels = json::Value::array();
    for (const auto& window : app.windows) {
      if (window->window != nullptr) labels.push_back(window->settings.label);
    }
    return labels;
  }
  auto label = optional_text_argument(args, command, "label");
  if (!label) return fail(label.error());
  ShellWindow* target = *label ? find_window(app, **label) : &caller;
  if (target == nullptr || target->window == nullptr) {
    return fail(fmt::format("{}: window {} not found", command, label->value_or(caller.settings.label)));
  }
  GtkWidget* widget = target->window;
  GtkWindow* window = GTK_WINDOW(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = window_state(widget);
  const MainWindowSettings& settings = target->settings;

  if (operation == "title") return json::Value(std::string(gtk_window_get_title(window) ?: ""));
  if (operation == "is_visible") return json::Value(static_cast<bool>(gtk_widget_is_visible(widget)));
  if (operation == "is_focused") return json::Value(static_cast<bool>(gtk_window_is_active(window)));
  if (operation == "is_maximized") return json::Value(static_cast<bool>(gtk_window_is_maximized(window)));
  if (operation == "is_minimized") return json::Value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (operation == "is_fullscreen") return json::Value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (operation == "is_always_on_top") return json::Value((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (operation == "is_resizable") return json::Value(static_cast<bool>(gtk_window_get_resizable(window)));
  if (operation == "is_decorated") return json::Value(static_cast<bool>(gtk_window_get_decorated(window)));
  if (operation == "is_closable") return json::Value(static_cast<bool>(gtk_window_get_deletable(window)));
  if (operation == "is_enabled") return json::Value(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (operation == "is_maximizable") {
    return json::Value(settings.maximizable && gtk_window_get_resizable(window));
  }
  if (operation == "is_minimizable") return json::Value(settings.minimizable);
  if (operation == "scale_factor") return json::Value(static_cast<double>(scale));
  if (operation == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_value(width * scale, height * scale);
  }
  if (operation == "outer_size" || operation == "outer_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkRectangle frame{};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return operation == "outer_size" ? size_value(frame.width * scale, frame.height * scale)
                                     : position_value(frame.x * scale, frame.y * scale);
  }
  if (operation == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int x = 0, y = 0;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return position_value(x * scale, y * scale);
  }
  if (operation == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json::Value(dark ? "dark" : "light");
  }
  if (operation == "internal_toggle_maximize") {
    if (settings.maximizable && gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

Result<json::Value> webview_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                  std::string_view command) {
  if (operation == "get_all_webviews") {
    json::Value views = json::Value::array();
    for (const auto& window : app.windows) {
      if (window->view == nullptr) continue;
      views.push_back({{"label", window->settings.label}, {"windowLabel", window->settings.label}});
    }
    return views;
  }
  if (caller.view == nullptr) return fail(fmt::format("{}: the web view is gone", command));
  GtkWidget* view = GTK_WIDGET(caller.view);
  const int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation allocation{};
  gtk_widget_get_allocation(view, &allocation);
  if (operation == "webview_size") return size_value(allocation.width * scale, allocation.height * scale);
  if (operation == "webview_position") return position_value(allocation.x * scale, allocation.y * scale);
  return fail(not_provided(command));
}

Result<json::Value> process_operation(ShellApp& app, std::string_view operation, std::string_view command,
                                      const json::Value& args) {
  if (operation == "exit") {
    auto code_argument = exit_code_argument(command, args);
    if (!code_argument) return fail(code_argument.error());
    const int code = *code_argument;
    log::emit(log::Level::info, kLogTarget, "exit requested by the page",
              {log::field("code", static_cast<std::int64_t>(code))});
    request_exit(app, code);
    return json::Value(nullptr);
  }
  if (operation == "restart") {
    if (auto started = relaunch_self(); !started) return fail(started.error());
    log::emit(log::Level::info, kLogTarget, "restart requested by the page");
    request_exit(app, 0);
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

std::filesystem::path update_folder(ShellApp& app) {
  if (app.update_folder.empty()) {
    // A fresh private folder: nobody else can place or swap files in it.
    std::string pattern = (std::filesystem::temp_directory_path() /
                           fmt::format("{}-update-XXXXXX", app.config.settings.identifier))
                              .string();
    if (::mkdtemp(pattern.data()) != nullptr) app.update_folder = pattern;
  }
  return app.update_folder;
}

}  // namespace

void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call) {
  const std::string& facility = key.facility;
  const std::string& operation = key.operation;
  if (facility == "app") return answer(call, app_query(operation, call.command, app.config));
  if (facility == "path") {
    return answer(call, path_operation(operation, call.command, call.args, app.directories));
  }
  if (facility == "event") {
    return answer(call, event_operation(*app.events, operation, call.command, call.args,
                                        window.settings.label));
  }
  if (facility == "window") return answer(call, window_query(app, window, operation, call.command, call.args));
  if (facility == "webview") return answer(call, webview_query(app, window, operation, call.command));
  if (facility == "opener" && registered(app, Component::opener)) {
    return answer(call, opener_operation(app.acl.opener_scope, operation, call.command, call.args));
  }
  if (facility == "process" && registered(app, Component::process)) {
    return answer(call, process_operation(app, operation, call.command, call.args));
  }
  if (facility == "updater" && registered(app, Component::updater)) {
    return updater_operation(
        app.handle, app.updates, [&app] { return update_folder(app); }, operation, call);
  }
  call.reject(not_provided(call.command).full_text());
}

}  // namespace zentarix::shell::gtk
