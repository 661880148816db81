#pragma once
// The running application as the GTK window part sees it: the shared record
// and the part's own windows and main loop, touched on the main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "window/app_core.hpp"

namespace zentarix::shell::gtk {

struct ShellWindow {
  MainWindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

struct ShellApp {
  AppCore core;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  GMainLoop* loop = nullptr;
};

// Creates every window of the configuration marked `create`; fatal when one
// cannot be created.
void create_windows(ShellApp& app);
void destroy_windows(ShellApp& app);
ShellWindow* find_window(ShellApp& app, std::string_view label);

// Keeps the window on the front end: the navigation rule, and file drops
// taken by the shell and told to the page (when the window allows drops).
void keep_window_home(ShellApp& app, ShellWindow& window);

// Adds the relay, the bridge world and (with the opener) the click script to
// a window's content manager, and connects the native handler.
void attach_bridge(ShellApp& app, ShellWindow& window);

// Ends the main loop with `code` once the current call has been answered.
void request_exit(ShellApp& app, int code);

// A facility call from a checked caller; answers through `call`.
void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call);

// Delivers an event to a page handler of a window (main thread).
void deliver_to_page(ShellApp& app, const std::string& window_label, std::uint64_t handler,
                     const std::string& event, const json::Value& payload);

}  // namespace zentarix::shell::gtk
