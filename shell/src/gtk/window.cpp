// The windows of the configuration: a GTK top-level window holding one web
// view each, its page loaded from the front-end origin under the policy.

#include <fmt/format.h>

#include "shell_app.hpp"
#include "window/facility_calls.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/shell/window.hpp"

namespace zentarix::shell::gtk {

namespace {

// Clears the record's handles when GTK destroys the window, so that destroy_windows and the
// last-window check in on_any_destroy treat this window as gone instead of touching a freed
// widget.
void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->window = nullptr;
  window->view = nullptr;
  window->content = nullptr;
}

// The last window closed ends the application, exit code 0.
void on_any_destroy(GtkWidget*, gpointer data) {
  // Returns while any window of the application still has a live widget; the loop is quit only
  // when it exists and runs, so a window destroyed before the main loop starts ends nothing.
  ShellApp& app = *static_cast<ShellApp*>(data);
  for (const auto& window : app.windows) {
    if (window->window != nullptr) return;
  }
  if (app.loop != nullptr && g_main_loop_is_running(app.loop)) g_main_loop_quit(app.loop);
}

// A new page in the view: the old page's event handlers are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The pair is the one allocated in create_window for this view; its destroy notifier frees it
  // when the handler is disconnected.
  auto* pair = static_cast<std::pair<ShellApp*, ShellWindow*>*>(data);
  forget_page_listeners(*pair->first->core.events, pair->second->settings.label);
}

// Wraps the icon's RGBA bytes as an 8-bit pixbuf with alpha; each row takes width × 4 bytes, so a
// 32×32 icon has a row stride of 128. With no destroy function, the pixbuf never frees the bytes.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // The pixels are compiled in and outlive the window: referenced, not copied.
  return gdk_pixbuf_new_from_data(const_cast<guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

void create_window(ShellApp& app, ShellWindow& shell_window) {
  const MainWindowSettings& settings = shell_window.settings;

  // The content manager must exist and carry the relay and bridge scripts before the view is
  // built, since the view takes it only at construction.
  shell_window.content = webkit_user_content_manager_new();
  attach_bridge(app, shell_window);
  const std::string& policy = app.core.config.settings.content_security_policy;
  // The policy can only be given when the view is constructed.
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "user-content-manager", shell_window.content,
      "default-content-security-policy", policy.empty() ? nullptr : policy.c_str(), nullptr));
  g_object_unref(shell_window.content);  // the view holds it now
  if (view == nullptr) fatal(fmt::format("cannot create the web view of window {}", settings.label));
  shell_window.view = WEBKIT_WEB_VIEW(view);
  // Needs the view set just above: the navigation and drop handlers are connected to it.
  keep_window_home(app, shell_window);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) fatal(fmt::format("cannot create window {}", settings.label));
  shell_window.window = window;
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  // Only the limits the settings give are applied; a size the settings leave out on one axis takes
  // 0 as its minimum.
  GdkGeometry hints{};
  int hint_mask = 0;
  if (settings.min_width || settings.min_height) {
    hints.min_width = static_cast<int>(settings.min_width.value_or(0));
    hints.min_height = static_cast<int>(settings.min_height.value_or(0));
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    // A missing maximum on one axis takes G_MAXSHORT, so max_width 800 alone yields an 800 × 32767
    // limit.
    hints.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask != 0) {
    // With no geometry widget, the hints apply to the top-level window itself.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(hint_mask));
  }
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), settings.closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), settings.always_on_top);
  if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = icon_pixbuf(app.core.config.window_icon);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  // gtk_window_set_icon keeps its own reference, so the local one is dropped here.
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window), view);
  // Connected before on_any_destroy so that, when the last window closes, its handles are already
  // null by the time the check runs.
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell_window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_any_destroy), &app);
  // The handlers keep the address of shell_window, which stays fixed because each record lives
  // behind its own unique_ptr.
  auto* pair = new std::pair<ShellApp*, ShellWindow*>(&app, &shell_window);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), pair,
                        [](gpointer data, GClosure*) {
                          delete static_cast<std::pair<ShellApp*, ShellWindow*>*>(data);
                        },
                        GConnectFlags{});

  const std::string url = page_url(app.core.config.settings.dev_url, settings.url);
  webkit_web_view_load_uri(shell_window.view, url.c_str());
  if (settings.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (settings.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    // A hidden window still gets a shown view, so a later show of the window alone displays the
    // page.
    gtk_widget_show(view);
  }
  log::emit(log::Level::debug, kLogTarget, "window created",
            {log::field("label", settings.label), log::field("url", url)});
}

}  // namespace

// Windows are created one after another in configuration order; a failure ends the program through
// fatal, leaving earlier windows in place.
void create_windows(ShellApp& app) {
  for (const MainWindowSettings& settings : windows_to_create(app.core.config)) {
    app.windows.push_back(std::make_unique<ShellWindow>(ShellWindow{settings}));
    create_window(app, *app.windows.back());
  }
}

// Each destroy runs on_destroy and on_any_destroy, so destroying the last live window also quits a
// running main loop.
void destroy_windows(ShellApp& app) {
  for (const auto& window : app.windows) {
    if (window->window != nullptr) gtk_widget_destroy(window->window);
  }
}

ShellWindow* find_window(ShellApp& app, std::string_view label) { return find_window_in(app.windows, label); }

}  // namespace zentarix::shell::gtk
