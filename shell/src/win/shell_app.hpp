#pragma once
// The running application as the Windows window part sees it: the shared
// record and the part's own windows and web-view runtime, touched on the main
// (UI) thread only.

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com.hpp"
#include "webview2.hpp"
#include "window/app_core.hpp"

namespace zentarix::shell::win {

struct ShellWindow {
  MainWindowSettings settings;
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  ComRef<webview2::ICoreWebView2Controller> controller;
  ComRef<webview2::ICoreWebView2> view;
  // The view's handler registrations (attach_web_view), removed before the
  // view is closed.
  webview2::EventToken on_message{};
  webview2::EventToken on_navigation{};
  webview2::EventToken on_new_window{};
  webview2::EventToken on_resource{};
};

// A front-end document request waiting for its page: WebView2's objects are
// used only on the thread that made them, so they wait here while a blocking
// job fetches the page, which gets the address only.
struct PendingDocument {
  ComRef<webview2::ICoreWebView2WebResourceRequestedEventArgs> args;
  ComRef<webview2::ICoreWebView2Deferral> deferral;
};

struct ShellApp {
  AppCore core;
  std::uint64_t run = 0;  // this run's number in the process, never given again
  std::vector<std::unique_ptr<ShellWindow>> windows;
  ComRef<webview2::ICoreWebView2Environment> environment;
  HMODULE loader = nullptr;
  std::size_t views_pending = 0;
  std::map<std::uint64_t, PendingDocument> pending_documents;  // by request number
  std::uint64_t last_document_request = 0;
};

// The application of run number `run` while that run lasts, else null: work
// queued during an earlier run finds its application gone, even when a later
// run's application has the same address.
ShellApp* app_of_run(std::uint64_t run);

// Creates the top-level window of every window of the configuration marked
// `create`; fatal when one cannot be created.
void create_windows(ShellApp& app);
// Closes the windows still open; each lets go of its web view as it goes
// (WM_DESTROY).
void destroy_windows(ShellApp& app);
ShellWindow* find_window(ShellApp& app, std::string_view label);

// Sizes the window's web view (when it has one) to its client area.
void fit_web_view(ShellWindow& window);

// Loads the runtime (message box and fatal error when it is missing), creates
// the environment and a web view in each window; calls `ready` on the main
// thread once every web view exists.
void create_web_views(ShellApp& app, std::function<void()> ready);

// The web view's event handlers (bridge, navigation rule, new windows, the
// content-security policy), its page scripts and its first navigation.
void attach_web_view(ShellApp& app, ShellWindow& window);

// Removes the view's handlers, closes its controller and lets go of both
// (nothing when the window has no web view).
void detach_web_view(ShellWindow& window);

// The address of the view's current top-level document ("" when none).
std::string current_source(const ShellWindow& window);

// Ends the message loop with `code` once the current call has been answered.
void request_exit(ShellApp& app, int code);

// A facility call from a checked caller; answers through `call`.
void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call);

// Delivers an event to a page handler of a window (main thread).
void deliver_to_page(ShellApp& app, const std::string& window_label, std::uint64_t handler,
                     const std::string& event, const json::Value& payload);

// The page relay, added to every document of the view.
extern const std::string kPageRelayScript;

}  // namespace zentarix::shell::win
