// The Windows window under the WebView2 stand-in (a test-only runtime, see
// webview_standin/): the window from the configuration, the command bridge
// with its origin, frame and ACL checks, new-window links, the navigation
// rule, the policy header on the front end's documents, the page relay in
// place before the first page, and the message when no runtime is installed.
// Every run also fails on a breach of the runtime's rules that the stand-in
// saw (an object used off the window's thread or outside its COM apartment,
// a handler that failed). Also: work on the window's thread that throws, a
// page whose answer cannot be made, a window closed before its web view
// arrives, an answer left from an earlier run, and a bound on each death
// test.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../window_test_config.hpp"
#include "window/app_core.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/shell/builder.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/shell/win_webview.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

// While `refusing_thread` names a thread, its allocations of kRefusedSize
// bytes or more fail as they do when memory runs out (the C++ runtime is
// linked into this program, so all of its own allocations come here; the
// stand-in DLL has a runtime of its own).
namespace {
constexpr std::size_t kRefusedSize = std::size_t{4} << 20;
std::atomic<DWORD> refusing_thread{0};
}  // namespace

void* operator new(std::size_t size) {
  if (size >= kRefusedSize && refusing_thread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace zentarix::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

using window_test::kPolicy;
constexpr char kPage[] = "<!doctype html><title>front end</title><p>the page</p>";
// A page larger than the window thread may allocate while refusing.
constexpr char kLargePage[] = "/large.html";

// The stand-in's exports, from the same DLL the window loads.
struct StandIn {
  HMODULE module = LoadLibraryW(std::filesystem::path(ZENTARIX_WEBVIEW_STANDIN).c_str());
  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  void (*post_from_page)(const char*, const char*) = get<void (*)(const char*, const char*)>("ZentarixStandIn_PostFromPage");
  void (*navigate)(const char*) = get<void (*)(const char*)>("ZentarixStandIn_Navigate");
  void (*request_new_window)(const char*) = get<void (*)(const char*)>("ZentarixStandIn_RequestNewWindow");
  void (*set_runtime_installed)(int) = get<void (*)(int)>("ZentarixStandIn_SetRuntimeInstalled");
  void (*set_script_result)(HRESULT) = get<void (*)(HRESULT)>("ZentarixStandIn_SetScriptResult");
  const char* (*log)() = get<const char* (*)()>("ZentarixStandIn_Log");
  void (*reset)() = get<void (*)()>("ZentarixStandIn_Reset");
  void (*on_loaded)(void (*)(void*), void*) = get<void (*)(void (*)(void*), void*)>("ZentarixStandIn_OnLoaded");

  static StandIn& get() {
    static StandIn loaded;
    return loaded;
  }
};

std::string call_text(int id, const std::string& command, Json args = Json::object()) {
  return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump();
}

// Ends a run that never ends by itself (the loop quits with code 99).
struct TimeLimit {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool expired = false;
  std::thread watcher;
  explicit TimeLimit(DWORD main_thread) {
    watcher = std::thread([this, main_thread] {
      std::unique_lock lock(mutex);
      if (!done_cv.wait_for(lock, std::chrono::seconds(120), [this] { return done; })) {
        expired = true;
        PostThreadMessageW(main_thread, WM_QUIT, 99, 0);
      }
    });
  }
  ~TimeLimit() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
    watcher.join();
  }
};

struct PageRun {
  int exit_code = -1;
  std::vector<Json> log;
  std::vector<std::string> launched;
  std::vector<std::string> app_commands;

  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> found;
    for (const auto& entry : log) {
      if (entry.value("event", "") == kind) found.push_back(entry);
    }
    return found;
  }
  // The answers the window posted to the page, by call id.
  std::map<int, Json> answers() const {
    std::map<int, Json> found;
    for (const auto& entry : events("posted")) {
      Json message = Json::parse(entry["text"].get<std::string>());
      if (message.value("kind", "") == "answer") found[message["id"].get<int>()] = message;
    }
    return found;
  }
};

class WinWindow : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::ScopedUserFolders folders{temp.path()};
  testing::HttpServer server;

  void SetUp() override {
    ASSERT_NE(StandIn::get().module, nullptr) << "the WebView2 stand-in cannot be loaded";
    server.server().Get("/(.*)", [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("Content-Security-Policy", "default-src *");
      response.set_content(request.path == kLargePage ? std::string(kRefusedSize, 'x') : std::string(kPage),
                           "text/html");
    });
    server.start();
  }
  void TearDown() override {
    set_webview_loader_for_tests(std::nullopt);
    set_uri_launcher({});
  }

  GeneratedAppConfig config() const {
    return window_test::test_config(static_cast<std::uint16_t>(server.port()), "index.html",
                                    {"plugin:window|title", "plugin:window|inner_size",
                                     "plugin:process|exit", "plugin:opener|open_url"});
  }

  // Runs the window until the page asks to exit; `on_page` runs (on the
  // window's thread) once the first page has loaded, `on_next_page` after
  // each later load.
  PageRun run_page(std::function<void()> on_page, GeneratedAppConfig settings,
                   std::function<void()> on_next_page = {}) {
    StandIn& stand_in = StandIn::get();
    stand_in.reset();
    static std::function<void()> page_actions;
    page_actions = [first = std::make_shared<bool>(true), on_page, on_next_page] {
      if (std::exchange(*first, false)) {
        on_page();
      } else if (on_next_page) {
        on_next_page();
      }
    };
    stand_in.on_loaded([](void*) { page_actions(); }, nullptr);
    set_webview_loader_for_tests(std::filesystem::path(ZENTARIX_WEBVIEW_STANDIN));
    PageRun result;
    set_uri_launcher([&result](const std::string& uri) -> Status {
      result.launched.push_back(uri);
      return {};
    });
    AppBuilder builder = make_builder();
    register_component(builder, Component::opener);
    register_component(builder, Component::process);
    set_command_handler(builder, [this, &result](Invocation call) {
      result.app_commands.push_back(call.command);
      if (call.command == "hold") {
        held_calls.push_back(std::move(call));
        return true;
      }
      if (call.command != "ping") return false;
      call.resolve("\"pong\"");
      return true;
    });
    {
      TimeLimit limit(GetCurrentThreadId());
      auto code = run(std::move(builder), std::move(settings));
      EXPECT_TRUE(code.has_value());
      if (code) result.exit_code = *code;
      EXPECT_FALSE(limit.expired) << "the window did not finish in time";
    }
    std::istringstream lines(stand_in.log());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) result.log.push_back(Json::parse(line));
    }
    // The runtime's rules, which the stand-in keeps track of in every run.
    for (const Json& entry : result.log) {
      if (entry.value("breach", false)) ADD_FAILURE() << "the stand-in saw " << entry.dump();
    }
    return result;
  }

  static void exit_from_page(int code) {
    StandIn::get().post_from_page(nullptr, call_text(999, "plugin:process|exit", {{"code", code}}).c_str());
  }

  // The calls of the command "hold", taken and not answered.
  std::vector<Invocation> held_calls;
};

// The shell's ERROR lines ("message: name=value ..."), for as long as it
// lives.
struct ErrorLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  ErrorLines() {
    log::set_capture_hook([this](const log::Event& event) {
      if (event.level != log::Level::error) return;
      std::string line = event.message + ":";
      for (const auto& field : event.fields) line += " " + field.name + "=" + field.value;
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    });
  }
  ~ErrorLines() { log::set_capture_hook({}); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// This process's window (other test programs may show theirs on the same
// display at the same time).
HWND own_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring(name) != L"ZentarixHubWindow") return TRUE;
        *reinterpret_cast<HWND*>(data) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

struct WindowFacts {
  bool found = false;
  RECT client{};
  RECT after_shrink{};
  UINT dpi = 96;
  LONG style = 0;
  bool has_icon = false;
  std::string title;
};

TEST_F(WinWindow, OpensFromTheConfigurationWithThePageUnderThePolicy) {
  WindowFacts facts;
  const PageRun run = run_page(
      [&facts] {
        HWND hwnd = own_window();
        facts.found = hwnd != nullptr;
        if (hwnd == nullptr) return exit_from_page(1);
        facts.dpi = GetDpiForWindow(hwnd);
        char title[64] = {};
        GetWindowTextA(hwnd, title, sizeof title);
        facts.title = title;
        GetClientRect(hwnd, &facts.client);
        facts.style = GetWindowLongW(hwnd, GWL_STYLE);
        facts.has_icon = SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0;
        SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(hwnd, &facts.after_shrink);
        exit_from_page(0);
      },
      config());

  EXPECT_EQ(run.exit_code, 0);
  ASSERT_TRUE(facts.found);
  EXPECT_EQ(facts.title, "Shell Test Window");
  const auto scaled = [&facts](int logical) { return MulDiv(logical, static_cast<int>(facts.dpi), 96); };
  EXPECT_EQ(facts.client.right, scaled(1100));
  EXPECT_EQ(facts.client.bottom, scaled(720));
  EXPECT_EQ(facts.after_shrink.right, scaled(800)) << "the minimum width holds";
  EXPECT_EQ(facts.after_shrink.bottom, scaled(520)) << "the minimum height holds";
  EXPECT_NE(facts.style & WS_THICKFRAME, 0);
  EXPECT_NE(facts.style & WS_MAXIMIZEBOX, 0);
  EXPECT_TRUE(facts.has_icon);

  const auto environment = run.events("environment");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0]["browser_folder"], "") << "the installed runtime, never a private one";
  EXPECT_EQ(std::filesystem::path(environment[0]["user_data_folder"].get<std::string>()),
            folders.local_app_data() / "com.zentarix.shelltest" / "EBWebView");
  const auto scripts = run.events("script-added");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0]["script"].get<std::string>(), HasSubstr("__ZENTARIX__"));
  EXPECT_EQ(scripts[0]["with_handler"], true);
  const auto filters = run.events("filter");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["uri"], server.base_url() + "/*");
  EXPECT_EQ(filters[0]["context"], 1);

  const auto responses = run.events("response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["uri"], server.url("/index.html"));
  EXPECT_EQ(responses[0]["status"], 200);
  EXPECT_EQ(responses[0]["body"], kPage);
  const std::string headers = responses[0]["headers"];
  EXPECT_THAT(headers, HasSubstr(std::string("Content-Security-Policy: ") + kPolicy + "\r\n"));
  EXPECT_THAT(headers, Not(HasSubstr("default-src *"))) << "the server's own policy is replaced";
  EXPECT_THAT(headers, HasSubstr("Content-Type: text/html"));
  const auto navigated = run.events("navigated");
  ASSERT_FALSE(navigated.empty());
  EXPECT_EQ(navigated[0]["uri"], server.url("/index.html"));
  EXPECT_EQ(navigated[0]["scripts"], 1) << "the first page starts once the page relay is in place";
}

TEST_F(WinWindow, AnswersCommandsAndRefusesWhatTheAclDoesNotGrant) {
  const PageRun run = run_page(
      [] {
        StandIn& page = StandIn::get();
        page.post_from_page(nullptr, call_text(1, "ping").c_str());
        page.post_from_page(nullptr, call_text(2, "plugin:window|title").c_str());
        page.post_from_page(nullptr, call_text(3, "plugin:window|set_title", {{"title", "other"}}).c_str());
        page.post_from_page(nullptr, call_text(4, "no_such_command").c_str());
        page.post_from_page(nullptr, "not a call");
        exit_from_page(7);
      },
      config());

  EXPECT_EQ(run.exit_code, 7);
  const auto answers = run.answers();
  ASSERT_TRUE(answers.contains(1));
  EXPECT_EQ(answers.at(1)["ok"], true);
  EXPECT_EQ(answers.at(1)["json"], "\"pong\"");
  ASSERT_TRUE(answers.contains(2));
  EXPECT_EQ(answers.at(2)["json"], "\"Shell Test Window\"");
  ASSERT_TRUE(answers.contains(3));
  EXPECT_EQ(answers.at(3)["ok"], false);
  EXPECT_EQ(answers.at(3)["error"], "Command plugin:window|set_title not allowed by ACL");
  ASSERT_TRUE(answers.contains(4));
  EXPECT_EQ(answers.at(4)["error"], "command no_such_command not found");
  EXPECT_TRUE(answers.contains(999)) << "the exit call is answered before the loop ends";
  EXPECT_THAT(run.app_commands, ElementsAre("ping", "no_such_command"));
}

// The web view fills the window's client area, so its size is the window's
// inner size and its position the client area's corner.
TEST_F(WinWindow, WebViewQueriesAnswerFromTheViewFillingTheWindow) {
  const PageRun run = run_page(
      [] {
        StandIn& page = StandIn::get();
        page.post_from_page(nullptr, call_text(1, "plugin:window|inner_size").c_str());
        page.post_from_page(nullptr, call_text(2, "plugin:webview|webview_size").c_str());
        page.post_from_page(nullptr, call_text(3, "plugin:webview|webview_position").c_str());
        page.post_from_page(nullptr, call_text(4, "plugin:webview|get_all_webviews").c_str());
        exit_from_page(0);
      },
      window_test::test_config(static_cast<std::uint16_t>(server.port()), "index.html",
                               {"plugin:window|inner_size", "plugin:webview|webview_size",
                                "plugin:webview|webview_position", "plugin:webview|get_all_webviews",
                                "plugin:process|exit"}));

  const auto answers = run.answers();
  for (int id : {1, 2, 3, 4}) {
    ASSERT_TRUE(answers.contains(id)) << id;
    ASSERT_EQ(answers.at(id)["ok"], true) << answers.at(id);
  }
  const Json inner = Json::parse(answers.at(1)["json"].get<std::string>());
  EXPECT_GT(inner["width"].get<int>(), 0);
  EXPECT_EQ(Json::parse(answers.at(2)["json"].get<std::string>()), inner);
  EXPECT_EQ(Json::parse(answers.at(3)["json"].get<std::string>()), (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(Json::parse(answers.at(4)["json"].get<std::string>()),
            (Json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
}

TEST_F(WinWindow, MessagesFromFramesAndForeignDocumentsAreDropped) {
  const std::string frame = server.url("/frame.html");
  const PageRun run = run_page(
      [frame] {
        StandIn& page = StandIn::get();
        page.post_from_page("https://evil.example/", call_text(1, "ping").c_str());
        page.post_from_page(frame.c_str(), call_text(2, "ping").c_str());
        page.post_from_page("https://evil.example/", call_text(3, "plugin:window|title").c_str());
        exit_from_page(0);
      },
      config());

  EXPECT_EQ(run.exit_code, 0);
  const auto answers = run.answers();
  EXPECT_FALSE(answers.contains(1));
  EXPECT_FALSE(answers.contains(2));
  EXPECT_FALSE(answers.contains(3));
  EXPECT_TRUE(run.app_commands.empty());
}

TEST_F(WinWindow, NewWindowLinksGoToTheOpenerWithinItsScope) {
  const PageRun run = run_page(
      [] {
        StandIn& page = StandIn::get();
        page.request_new_window("https://www.zentarix.example/help");
        page.request_new_window("file:///C:/Windows/win.ini");
        page.request_new_window("mailto:support@zentarix.example");
        exit_from_page(0);
      },
      config());

  EXPECT_THAT(run.launched, ElementsAre("https://www.zentarix.example/help", "mailto:support@zentarix.example"));
  const auto requests = run.events("new-window");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request["handled"], true) << request.dump();
}

TEST_F(WinWindow, TheWindowStaysOnTheFrontEndOrigin) {
  const std::string other_page = server.url("/other.html");
  const PageRun run = run_page(
      [other_page] {
        StandIn& page = StandIn::get();
        page.navigate("https://evil.example/");
        page.navigate("http://127.0.0.2:1/");
        page.navigate(other_page.c_str());
      },
      config(), [] { exit_from_page(0); });

  std::vector<std::string> cancelled;
  for (const auto& entry : run.events("navigation-cancelled")) cancelled.push_back(entry["uri"]);
  EXPECT_THAT(cancelled, ElementsAre("https://evil.example/", "http://127.0.0.2:1/"));
  // The stand-in reports each navigation as a link the user followed: those
  // leaving the front end go to the system's handler instead.
  EXPECT_THAT(run.launched, ElementsAre("https://evil.example/", "http://127.0.0.2:1/"));
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> navigated;
  for (const auto& entry : run.events("navigated")) navigated.push_back(entry["uri"]);
  EXPECT_THAT(navigated, ElementsAre(server.url("/index.html"), other_page));
}

// ---- The window thread's rules ---------------------------------------------

// Work queued to the window's thread runs inside the system's message
// dispatch: an exception from it is logged at ERROR and the loop goes on.
TEST_F(WinWindow, QueuedWorkThatThrowsIsLoggedAndTheLoopGoesOn) {
  ErrorLines errors;
  const PageRun run = run_page(
      [] {
        on_main_thread([] { throw std::runtime_error("the answer cannot be made"); });
        exit_from_page(5);
      },
      config());

  EXPECT_EQ(run.exit_code, 5) << "the page's exit call, queued after the failed work, still ends the run";
  EXPECT_THAT(errors.taken(), ElementsAre("queued work failed: reason=the answer cannot be made"));
}

// A page whose answer the window cannot make (here: too large to copy while
// allocations fail) still gets an answer, a short error text, and the page
// goes on; it is never left waiting for a deferral that is not completed.
TEST_F(WinWindow, APageWhoseAnswerCannotBeMadeGetsAnErrorText) {
  ErrorLines errors;
  PageRun run;
  {
    refusing_thread = GetCurrentThreadId();
    struct Refusing {
      ~Refusing() { refusing_thread = 0; }
    } const refusing;
    run = run_page([] { exit_from_page(0); },
                   window_test::test_config(static_cast<std::uint16_t>(server.port()), kLargePage + 1,
                                            {"plugin:process|exit"}));
  }

  EXPECT_EQ(run.exit_code, 0) << "the page loaded and asked to exit";
  const auto responses = run.events("response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["uri"], server.url(kLargePage));
  EXPECT_EQ(responses[0]["status"], 500);
  EXPECT_EQ(responses[0]["body"], "The page cannot be shown: the window could not make its answer.");
  EXPECT_THAT(responses[0]["headers"].get<std::string>(), HasSubstr("Content-Security-Policy: default-src 'none'\r\n"));
  EXPECT_THAT(errors.taken(), ElementsAre("queued work failed: reason=std::bad_alloc"));
}

// A window closed before its web view arrives: the web view is closed as it
// arrives and nothing of it is kept past the run's COM apartment (the
// stand-in records a use after CoUninitialize as "outside-apartment").
TEST_F(WinWindow, AWindowClosedBeforeItsWebViewArrivesLetsItGoInTheApartment) {
  // At the window's creation a hook of this thread's queues work that queues
  // the closing: it runs after the environment's answer, which asks for the
  // web view, and before the web view arrives.
  const HHOOK hook = SetWindowsHookExW(
      WH_CBT,
      [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
        const HWND created = reinterpret_cast<HWND>(wparam);
        wchar_t name[64] = {};
        if (code == HCBT_CREATEWND && GetClassNameW(created, name, 64) > 0 &&
            std::wstring(name) == L"ZentarixHubWindow") {
          on_main_thread([created] { on_main_thread([created] { SendMessageW(created, WM_CLOSE, 0, 0); }); });
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  const PageRun run = run_page([] { exit_from_page(1); }, config());
  UnhookWindowsHookEx(hook);

  EXPECT_EQ(run.exit_code, 0) << "closing the last window ends the run";
  EXPECT_EQ(run.events("controller").size(), 1u) << "the web view was asked for before the window closed";
  EXPECT_EQ(run.events("closed").size(), 1u) << "the web view of the closed window is closed";
  EXPECT_TRUE(run.events("navigated").empty()) << "a closed window gets no page";
}

// An answer given after its run has ended never reaches the next run's page,
// though that run's application may sit at the same address (both runs are
// started from the same place here).
TEST_F(WinWindow, AnAnswerFromAnEndedRunNeverReachesTheNextRun) {
  const PageRun first = run_page(
      [] {
        StandIn::get().post_from_page(nullptr, call_text(1, "hold").c_str());
        exit_from_page(0);
      },
      config());
  ASSERT_EQ(held_calls.size(), 1u);

  const PageRun second = run_page(
      [this] {
        held_calls[0].resolve("\"from the ended run\"");
        exit_from_page(0);
      },
      config());

  const auto answers = second.answers();
  EXPECT_FALSE(answers.contains(1)) << "the second run's page made no call 1, yet got " << answers.at(1);
  EXPECT_TRUE(answers.contains(999));
  EXPECT_EQ(second.exit_code, 0);
}

// ---- No runtime ------------------------------------------------------------

// The message the user would see, written where the death test can read it.
void print_message(std::string_view title, std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  std::fprintf(stderr, "MESSAGE BOX %.*s: %s\n", static_cast<int>(title.size()), title.data(), line.c_str());
  std::fflush(stderr);
}

class WinWindowDeathTest : public WinWindow {};

// How long a death test's program may take to end: its start-up ends in a
// fraction of a second, and far longer on a machine under heavy load, but a
// program that no longer ends fails the test in this time, not at ctest's
// limit.
constexpr std::chrono::seconds kDeathLimit{30};

// First in a death test's statement (in the program that is to die): ends
// that program with a message of its own, which the expected one does not
// match, once it has run kDeathLimit.
void end_when_not_dead_in_time() {
  std::thread([] {
    std::this_thread::sleep_for(kDeathLimit);
    std::fprintf(stderr, "the program did not end within %lld s\n", static_cast<long long>(kDeathLimit.count()));
    std::fflush(stderr);
    std::abort();
  }).detach();
}

TEST_F(WinWindowDeathTest, WithoutLoaderOrRuntimeTheUserIsToldWhatToInstall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path absent = temp.path() / "WebView2Loader.dll";
  EXPECT_DEATH(
      {
        end_when_not_dead_in_time();
        set_webview_loader_for_tests(absent);
        set_runtime_message_sink_for_tests(print_message);
        (void)run(make_builder(), config());
      },
      "MESSAGE BOX Zentarix Test: Zentarix Test needs the Microsoft Edge WebView2 Runtime, which is not installed");
}

TEST_F(WinWindowDeathTest, ALoaderThatFindsNoRuntimeEndsTheProgramTheSameWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        end_when_not_dead_in_time();
        StandIn::get().set_runtime_installed(0);
        set_webview_loader_for_tests(std::filesystem::path(ZENTARIX_WEBVIEW_STANDIN));
        set_runtime_message_sink_for_tests(print_message);
        (void)run(make_builder(), config());
      },
      "Install the WebView2 Runtime .Evergreen. from https://developer.microsoft.com/microsoft-edge/webview2/");
}

// The page relay is part of the start-up: without it the page could not call
// the hub, so a runtime that refuses it ends the program.
TEST_F(WinWindowDeathTest, APageRelayTheRuntimeRefusesEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        end_when_not_dead_in_time();
        StandIn::get().set_script_result(E_ACCESSDENIED);
        set_webview_loader_for_tests(std::filesystem::path(ZENTARIX_WEBVIEW_STANDIN));
        (void)run(make_builder(), config());
      },
      "cannot set up the web view of window main: page relay .HRESULT 0x80070005.");
}

}  // namespace
}  // namespace zentarix::shell
