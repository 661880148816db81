#pragma once
// The running application as the window part sees it. Everything here is
// touched on the main thread only, except `updates` (own lock).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "facility_common.hpp"
#include "zentarix/shell/acl.hpp"
#include "zentarix/shell/builder.hpp"
#include "zentarix/shell/events.hpp"
#include "zentarix/shell/facilities.hpp"
#include "zentarix/shell/update_package.hpp"

namespace zentarix::shell::gtk {

inline constexpr std::string_view kLogTarget = "zentarix_shell";

struct ShellWindow {
  MainWindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

struct ShellApp {
  GeneratedAppConfig config;
  AccessControl acl;
  AppHandle handle;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::vector<Component> components;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  std::shared_ptr<EventBus> events;
  DirectoryEnvironment directories;
  std::shared_ptr<UpdateProgress> updates;
  std::filesystem::path update_folder;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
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

// Runs `work` on the main thread (now, when called there).
void on_main_thread(std::function<void()> work);

// A facility call from a checked caller; answers through `call`.
void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call);

// Delivers an event to a page handler of a window (main thread).
void deliver_to_page(ShellApp& app, const std::string& window_label, std::uint64_t handler,
                     const std::string& event, const json::Value& payload);

}  // namespace zentarix::shell::gtk
