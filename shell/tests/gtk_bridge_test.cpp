// The window, its page and the command bridge, end to end under X: a page
// served from a loopback front-end origin calls through the bridge and
// reports back. (The window never shows a page of another origin: see
// gtk_window_home_test.)

#include <atomic>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/testing/http_server.hpp"

namespace zentarix::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Bounds a hung page only: the round takes a few seconds, but starting WebKit
// on a small, busy machine alone can take longer than that.
constexpr unsigned kPageLimitMs = 120'000;

// What the test's command handler and servers saw, shared with the threads.
struct Observed {
  // Guards every field below; the command handler, the set-up hook and the loopback server's
  // handler thread all write here.
  std::mutex mutex;
  std::vector<std::string> commands;
  // Set if the command handler ever runs on a thread other than the one that built the app.
  bool off_main_thread = false;
  std::optional<json::Value> report;
  // Requests for evil.js that reached the other origin's server; the page's policy should keep
  // this at zero.
  int evil_script_requests = 0;
  int hook_calls = 0;
  bool hook_saw_window = false;
  // Threads answering echo_async; joined in TearDown, since destroying a joinable std::thread
  // terminates the program.
  std::vector<std::thread> answer_threads;
};

// Gives an empty object when the page never reported, so the lookups below compare against missing
// members instead of dereferencing an empty optional.
json::Value expect_object(const std::optional<json::Value>& value) {
  return value && value->is_object() ? *value : json::Value::object();
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZENTARIX_REQUIRE_DISPLAY();
    frontend_.server().Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(gtk_test::read_page("bridge.html"), "text/html");
    });
    // Serves evil.js from a second origin and counts each request under the lock, because the
    // server answers on its own thread.
    other_.server().Get("/evil.js", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(seen_.mutex);
      ++seen_.evil_script_requests;
      res.set_content(gtk_test::read_page("evil.js"), "text/javascript");
    });
    gtk_test::start_for_web_view(frontend_);
    gtk_test::start_for_web_view(other_);
  }

  // Waits for every async answer thread before seen_ and the fixture are destroyed.
  void TearDown() override {
    for (auto& thread : seen_.answer_threads) thread.join();
  }

  AppBuilder builder() {
    AppBuilder b = make_builder();
    register_component(b, Component::opener);
    register_component(b, Component::updater);
    register_component(b, Component::process);
    // Captured here, on the test thread that later calls run, so the handler can tell whether the
    // bridge calls it from elsewhere.
    const std::thread::id main_thread = std::this_thread::get_id();
    // Returning true claims the command; false lets the bridge report it as not found, which is
    // what the page gets for no_such_command.
    set_command_handler(b, [this, main_thread](Invocation call) {
      std::lock_guard lock(seen_.mutex);
      seen_.commands.push_back(call.command);
      if (std::this_thread::get_id() != main_thread) seen_.off_main_thread = true;
      if (call.command == "echo_sync") {
        call.resolve(json::write_compact(call.args));
        return true;
      }
      if (call.command == "echo_async") {
        // Answered later from another thread, as the runtime's tasks do.
        seen_.answer_threads.emplace_back([call] { call.resolve(json::write_compact(call.args)); });
        return true;
      }
      if (call.command == "report") {
        seen_.report = call.args;
        call.resolve("null");
        return true;
      }
      return false;
    });
    // Records that the hook ran and whether a top-level window titled Shell Test Window already
    // existed when it did.
    set_setup_hook(b, [this](const AppHandle&) -> Status {
      std::lock_guard lock(seen_.mutex);
      ++seen_.hook_calls;
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item != nullptr; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title != nullptr && std::string(title) == "Shell Test Window") seen_.hook_saw_window = true;
      }
      g_list_free(windows);
      return {};
    });
    return b;
  }

  zentarix::testing::HttpServer frontend_;
  zentarix::testing::HttpServer other_;
  Observed seen_;
  gtk_test::LaunchedUris launched_;
};

TEST_F(BridgeTest, FrontEndPageIsServedAndCallsAreChecked) {
  // The page gets the other server's base URL through its other query parameter.
  GeneratedAppConfig config = gtk_test::test_config(
      static_cast<std::uint16_t>(frontend_.port()), "index.html?other=" + other_.base_url());
  gtk_test::TimeLimit limit(kPageLimitMs);
  // Closes the windows, which ends run, as soon as the report command has arrived.
  gtk_test::CloseWhen finished([this] {
    std::lock_guard lock(seen_.mutex);
    return seen_.report.has_value();
  });

  Result<int> code = run(builder(), std::move(config));

  ASSERT_TRUE(code.has_value()) << code.error().full_text();
  ASSERT_FALSE(limit.ran_out) << "the page did not finish in time";
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.hook_calls, 1);
  EXPECT_TRUE(seen_.hook_saw_window) << "the set-up hook ran before the main window existed";
  EXPECT_FALSE(seen_.off_main_thread);
  // Order of arrival; no_such_command is recorded although the handler declines it.
  EXPECT_THAT(seen_.commands, ElementsAre("echo_sync", "echo_async", "no_such_command", "report"));
  EXPECT_EQ(*code, 0);

  const json::Value r = expect_object(seen_.report);
  ASSERT_TRUE(seen_.report.has_value());
  EXPECT_EQ(r["relay"], "object");
  EXPECT_EQ(r["handlerVisible"], false) << "the native handler must not be reachable from the page world";
  EXPECT_EQ(r["sync"], json::Value({{"ok", true}, {"value", {{"n", 1}}}}));
  EXPECT_EQ(r["async"], json::Value({{"ok", true}, {"value", {{"n", 2}}}}));
  EXPECT_EQ(r["title"], json::Value({{"ok", true}, {"value", "Shell Test Window"}}));
  // Neither set_title nor open_path is in test_config's grant list, so the refusal comes from the
  // ACL.
  EXPECT_EQ(r["setTitle"]["error"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(r["openPath"]["error"], "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_EQ(r["openHttps"], json::Value({{"ok", true}, {"value", nullptr}}));
  // open_url is granted, but file URLs fall outside the opener's scope, so the opener's own
  // refusal text is expected.
  EXPECT_THAT(r["openFile"]["error"].get<std::string>(),
              StartsWith("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(r["unknown"]["error"], "command no_such_command not found");
  // plugin:tray|new is granted by test_config, yet the shell does not provide it.
  EXPECT_EQ(r["tray"]["error"], "plugin:tray|new is not provided by this shell");
  EXPECT_EQ(r["appVersion"]["value"], "1.0.17");
  EXPECT_EQ(r["innerSize"]["value"], json::Value({{"width", 1100}, {"height", 720}}));
  EXPECT_EQ(r["visible"]["value"], true);
  // The web view fills the window.
  EXPECT_EQ(r["webviewSize"]["value"], r["innerSize"]["value"]);
  EXPECT_EQ(r["webviewPosition"]["value"], json::Value({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(r["webviews"]["value"], json::Value::array({{{"label", "main"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(r["eventPayload"], json::Value({{"hello", "page"}}));
  EXPECT_EQ(r["inlineRan"], true);
  // These fields report how the page's content policy treated inline and foreign scripts; the zero
  // request count below shows the foreign one was never fetched.
  EXPECT_EQ(r["foreignScript"], "blocked");
  EXPECT_EQ(r["evilRan"], false);
  EXPECT_GE(r["violations"].get<int>(), 1);
  EXPECT_EQ(seen_.evil_script_requests, 0) << "the policy must stop the request itself";
  // The stub launcher saw these in this order; the refused file URL never reached it.
  EXPECT_THAT(launched_.list(), ElementsAre("https://example.org/docs", "https://example.org/from-link",
                                            "mailto:someone@example.org"));
}

}  // namespace
}  // namespace zentarix::shell
