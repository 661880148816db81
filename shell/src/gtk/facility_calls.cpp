// Routing of the page's facility calls ("plugin:<facility>|<operation>"),
// and the operations that need the windows or the main loop.

#include <stdlib.h>

#include <filesystem>

#include "shell_app.hpp"
#include "window/facility_calls.hpp"

namespace zentarix::shell {

namespace gtk {

namespace {

json::Value size_value(int width, int height) {
  return json::Value{{"width", width}, {"height", height}};
}

json::Value position_value(int x, int y) { return json::Value{{"x", x}, {"y", y}}; }

// With no GDK window yet, returns a state with no flags set, so every flag query reads false.
GdkWindowState window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Sizes and positions are physical pixels: logical ones times the scale.
Result<json::Value> window_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                 std::string_view command, const json::Value& args) {
  // Only windows that still have a GTK window count, both when listing and when picking a target.
  const auto open = [](const ShellWindow& window) { return window.window != nullptr; };
  if (operation == "get_all_windows") return labels_where(app.windows, open);
  auto target = queried_window(app.windows, caller, command, args, open);
  if (!target) return fail(target.error());
  GtkWidget* widget = (*target)->window;
  GtkWindow* window = GTK_WINDOW(widget);
  // An integer factor applied to every size and position below.
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = window_state(widget);
  const MainWindowSettings& settings = (*target)->settings;

  // A null title is reported as an empty string.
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
  // Both the setting and resizability are needed, so a window that is not resizable reports false
  // whatever its setting.
  if (operation == "is_maximizable") {
    return json::Value(settings.maximizable && gtk_window_get_resizable(window));
  }
  if (operation == "is_minimizable") return json::Value(settings.minimizable);
  if (operation == "scale_factor") return json::Value(static_cast<double>(scale));
  if (operation == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // For example, an 800x600 logical size at scale 2 reports 1600x1200.
    return size_value(width * scale, height * scale);
  }
  if (operation == "outer_size" || operation == "outer_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkRectangle frame{};
    // With no GDK window the frame stays all zeros, so zero size or position is reported.
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return operation == "outer_size" ? size_value(frame.width * scale, frame.height * scale)
                                     : position_value(frame.x * scale, frame.y * scale);
  }
  if (operation == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int x = 0, y = 0;
    // The origin is in root-window coordinates and stays 0,0 when there is no GDK window.
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return position_value(x * scale, y * scale);
  }
  if (operation == "theme") {
    gboolean dark = FALSE;
    // Reads the global GTK dark-theme preference, not anything specific to this window.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json::Value(dark ? "dark" : "light");
  }
  if (operation == "internal_toggle_maximize") {
    // Uses the same condition as is_maximizable, so the toggle does nothing when maximising is not
    // allowed; it still answers null.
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

bool has_web_view(const ShellWindow& window) { return window.view != nullptr; }

// The view's allocation scaled to physical pixels, or nullopt when the window has no view.
std::optional<ViewBounds> webview_bounds(const ShellWindow& window) {
  if (window.view == nullptr) return std::nullopt;
  GtkWidget* view = GTK_WIDGET(window.view);
  const int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation allocation{};
  gtk_widget_get_allocation(view, &allocation);
  return ViewBounds{.x = allocation.x * scale,
                    .y = allocation.y * scale,
                    .width = allocation.width * scale,
                    .height = allocation.height * scale};
}

}  // namespace

// "window" and "webview" need the GTK windows and are answered here. Everything else goes to the
// shared facilities, with an exit callback that quits this app's loop.
void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call) {
  if (key.facility == "window") {
    return answer(call, window_query(app, window, key.operation, call.command, call.args));
  }
  if (key.facility == "webview") {
    return answer(call, webview_query(app.windows, window, key.operation, call.command, has_web_view, webview_bounds));
  }
  run_shared_facility(app.core, window.settings.label, key, std::move(call),
                      [&app](int code) { request_exit(app, code); });
}

}  // namespace gtk

// mkdtemp: a fresh private folder, so nobody else can place or swap files in it.
std::filesystem::path make_private_temp_folder(const std::string& prefix) {
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` holds the created path on success.
  // The folder is created with mode 0700, and an empty path reports failure.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace zentarix::shell
