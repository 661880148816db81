#pragma once
// Shared pieces of the window tests: an X server (the one in DISPLAY, or an
// Xvfb started for this process) with home folders of the process's own, a
// small configuration for a loopback front end, and a way to end a run from
// the test.

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "window_test_config.hpp"
#include "zentarix/shell/builder.hpp"
#include "zentarix/shell/config.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/xvfb.hpp"

namespace zentarix::shell::gtk_test {

// WebKit, GLib and the GL drivers keep website data, caches and settings in
// the user's folders. Test programs running side by side must not share
// them, nor leave anything in the real home, so each program gets folders of
// its own (testing::ScopedUserFolders, and a cache folder) before the toolkit
// first looks. Death-test children inherit the environment and keep their
// parent's folders.
inline void use_private_home() {
  static const bool ready = [] {
    constexpr const char* kOwnHome = "ZENTARIX_GTK_TEST_HOME";
    const char* inherited = std::getenv(kOwnHome);
    const char* home = std::getenv("HOME");
    if (inherited != nullptr && home != nullptr && std::string(inherited) == home) return true;
    // An X server of the session may need its cookie from the real home.
    if (home != nullptr && std::getenv("XAUTHORITY") == nullptr) {
      const std::filesystem::path cookie = std::filesystem::path(home) / ".Xauthority";
      if (std::filesystem::exists(cookie)) ::setenv("XAUTHORITY", cookie.c_str(), 1);
    }
    // Both removed (and the variables put back) when the program ends.
    static zentarix::testing::TempDir folder;
    static zentarix::testing::ScopedUserFolders folders(folder.path());
    const std::filesystem::path cache = folder.path() / "cache";
    std::filesystem::create_directories(cache);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::setenv(kOwnHome, folders.profile().c_str(), 1);
    return true;
  }();
  (void)ready;
}

// Starts Xvfb once per process (it picks a free display itself and tells us
// its number) unless DISPLAY already names a working server. Returns an
// empty text on success, else why not.
inline std::string ensure_display() {
  static std::string failure = [] () -> std::string {
    use_private_home();
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0' && gtk_init_check(nullptr, nullptr)) return "";
    static zentarix::testing::Xvfb xvfb;  // ended when the program ends
    if (!xvfb.failure.empty()) return xvfb.failure;
    ::setenv("DISPLAY", xvfb.display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    if (!gtk_init_check(nullptr, nullptr)) return "GTK cannot open display " + xvfb.display;
    return "";
  }();
  return failure;
}

#define ZENTARIX_REQUIRE_DISPLAY()                                                   \
  do {                                                                               \
    if (auto why = ::zentarix::shell::gtk_test::ensure_display(); !why.empty()) {     \
      GTEST_SKIP() << "no X server for window tests: " << why;                       \
    }                                                                                \
  } while (false)

// Starts a loopback server for a web view. WebKit keeps its connections
// open; the server must not wait for them when it stops.
inline void start_for_web_view(zentarix::testing::HttpServer& server) {
  server.server().set_keep_alive_max_count(1);
  server.start();
}

// What the URL opener was handed while this lives (in place of the desktop's
// handler); the window's threads add to it.
class LaunchedUris {
 public:
  LaunchedUris() {
    set_uri_launcher([this](const std::string& uri) -> Status {
      std::lock_guard lock(mutex_);
      uris_.push_back(uri);
      return {};
    });
  }
  ~LaunchedUris() { set_uri_launcher({}); }
  LaunchedUris(const LaunchedUris&) = delete;
  LaunchedUris& operator=(const LaunchedUris&) = delete;

  std::vector<std::string> list() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> uris_;
};

inline std::string read_page(const std::string& name) {
  std::ifstream file(std::string(ZENTARIX_SHELL_TEST_PAGES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The window tests' configuration with the commands the GTK tests' pages call.
inline GeneratedAppConfig test_config(std::uint16_t frontend_port, const std::string& page = "index.html") {
  return window_test::test_config(
      frontend_port, page,
      {"plugin:window|title", "plugin:window|inner_size", "plugin:window|is_visible",
       "plugin:window|get_all_windows", "plugin:webview|webview_size", "plugin:webview|webview_position",
       "plugin:webview|get_all_webviews", "plugin:app|version", "plugin:app|name", "plugin:path|join",
       "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
       "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:process|exit",
       "plugin:process|restart", "plugin:tray|new", "plugin:updater|install"});
}

// Ends a run by closing every window (the last one closed ends the loop
// with exit code 0); used as the test's time limit.
inline void close_all_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL) {
      gtk_widget_destroy(GTK_WIDGET(item->data));
    }
  }
  g_list_free(windows);
}

// A test's time limit: closes the windows when it runs out, and is removed
// with the test so that it never reaches a later run.
struct TimeLimit {
  guint source = 0;
  bool ran_out = false;

  explicit TimeLimit(unsigned milliseconds) {
    source = g_timeout_add(milliseconds, [](gpointer data) -> gboolean {
      auto* limit = static_cast<TimeLimit*>(data);
      limit->ran_out = true;
      limit->source = 0;
      close_all_windows();
      return G_SOURCE_REMOVE;
    }, this);
  }
  ~TimeLimit() {
    if (source != 0) g_source_remove(source);
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
};

// Calls `done` every few milliseconds while the loop runs; closes the
// windows once it returns true.
struct CloseWhen {
  std::function<bool()> done;
  guint source = 0;

  explicit CloseWhen(std::function<bool()> condition) : done(std::move(condition)) {
    source = g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* self = static_cast<CloseWhen*>(data);
      if (!self->done()) return G_SOURCE_CONTINUE;
      self->source = 0;
      close_all_windows();
      return G_SOURCE_REMOVE;
    }, this);
  }
  ~CloseWhen() {
    if (source != 0) g_source_remove(source);
  }
  CloseWhen(const CloseWhen&) = delete;
  CloseWhen& operator=(const CloseWhen&) = delete;
};

}  // namespace zentarix::shell::gtk_test
