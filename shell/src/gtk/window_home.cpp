// The window stays on the front end. Every navigation is judged by the
// shell's rule (navigation.hpp): another address never replaces the page, and
// a followed link to one goes to the URL opener. A file dropped onto the
// window never reaches WebKit, which would open it in place of the page: the
// shell takes drags from outside the view that carry a URI list, and tells
// the page through events of the window:
//   "zentarix://drag-enter" {position: {x, y}}
//   "zentarix://drag-over"  {position: {x, y}}
//   "zentarix://drag-drop"  {paths: [...], position: {x, y}}
//   "zentarix://drag-leave" null
// Drags that start in the page itself stay the page's.

#include <algorithm>
#include <string>

#include "shell_app.hpp"
#include "window/facility_calls.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/shell/navigation.hpp"

namespace zentarix::shell::gtk {

namespace {

struct WindowHome {
  ShellApp* app;
  ShellWindow* window;
  bool drag_entered = false;
  bool awaiting_drop_data = false;
  json::Value drop_position;
  guint pending_leave = 0;
};

void open_elsewhere(ShellApp& app, const std::string& uri) {
  if (Status opened = open_with_url_opener(app.core, uri); !opened) {
    log::emit(log::Level::debug, kLogTarget, "link not opened",
              {log::field("uri", uri), log::field("error", opened.error().full_text())});
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto& home = *static_cast<WindowHome*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  const bool followed_link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  const NavigationRoute route = route_navigation(home.app->core.config.settings.dev_url, uri, followed_link);
  if (route == NavigationRoute::load_in_window) return FALSE;  // WebKit goes on
  webkit_policy_decision_ignore(decision);
  log::emit(log::Level::debug, kLogTarget, "navigation refused",
            {log::field("window", home.window->settings.label), log::field("uri", uri)});
  if (route == NavigationRoute::hand_to_url_opener) open_elsewhere(*home.app, uri);
  return TRUE;
}

// ---- File drops ----------------------------------------------------------------

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_drag_from_outside(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == view) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_target()) return true;
  }
  return false;
}

json::Value position(gint x, gint y) { return json::Value{{"x", x}, {"y", y}}; }

void tell_page(WindowHome& home, std::string_view event, const json::Value& payload) {
  emit_to(*home.app->core.events, home.window->settings.label, event, payload);
}

void cancel_pending_leave(WindowHome& home) {
  if (home.pending_leave != 0) g_source_remove(home.pending_leave);
  home.pending_leave = 0;
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto& home = *static_cast<WindowHome*>(data);
  if (!is_drag_from_outside(view, context)) return FALSE;
  cancel_pending_leave(home);
  tell_page(home, home.drag_entered ? "zentarix://drag-over" : "zentarix://drag-enter",
            json::Value{{"position", position(x, y)}});
  home.drag_entered = true;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK also sends a leave just before a drop, so the page hears of the leave
// only when no drop follows at once.
void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  auto& home = *static_cast<WindowHome*>(data);
  if (!home.drag_entered) return;  // a drag of the page's own
  g_signal_stop_emission_by_name(view, "drag-leave");
  cancel_pending_leave(home);
  home.pending_leave = g_idle_add(
      [](gpointer raw) -> gboolean {
        auto& later = *static_cast<WindowHome*>(raw);
        later.pending_leave = 0;
        later.drag_entered = false;
        tell_page(later, "zentarix://drag-leave", json::Value(nullptr));
        return G_SOURCE_REMOVE;
      },
      &home);
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto& home = *static_cast<WindowHome*>(data);
  if (!is_drag_from_outside(view, context)) return FALSE;
  cancel_pending_leave(home);
  home.drag_entered = false;
  home.awaiting_drop_data = true;
  home.drop_position = position(x, y);
  gtk_drag_get_data(view, context, uri_list_target(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto& home = *static_cast<WindowHome*>(data);
  if (!home.awaiting_drop_data) return;  // data WebKit asked for
  g_signal_stop_emission_by_name(view, "drag-data-received");
  home.awaiting_drop_data = false;
  json::Value paths = json::Value::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      // Only files have a path to give; other addresses are dropped.
      gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
      if (file == nullptr) continue;
      gchar* text = g_filename_display_name(file);
      paths.push_back(std::string(text));
      g_free(text);
      g_free(file);
    }
    g_strfreev(uris);
  }
  tell_page(home, "zentarix://drag-drop",
            json::Value{{"paths", std::move(paths)}, {"position", home.drop_position}});
  gtk_drag_finish(context, TRUE, FALSE, time);
}

template <class Handler>
void connect(GtkWidget* widget, const char* signal, Handler handler, WindowHome* home) {
  g_signal_connect(widget, signal, G_CALLBACK(handler), home);
}

}  // namespace

void keep_window_home(ShellApp& app, ShellWindow& window) {
  auto* home = new WindowHome{&app, &window};
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), home,
                        [](gpointer data, GClosure*) {
                          auto* done = static_cast<WindowHome*>(data);
                          cancel_pending_leave(*done);
                          delete done;
                        },
                        GConnectFlags{});
  if (!window.settings.drag_drop_enabled) return;
  connect(view, "drag-motion", on_drag_motion, home);
  connect(view, "drag-leave", on_drag_leave, home);
  connect(view, "drag-drop", on_drag_drop, home);
  connect(view, "drag-data-received", on_drag_data_received, home);
}

}  // namespace zentarix::shell::gtk
