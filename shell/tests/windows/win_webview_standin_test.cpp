// The WebView2 stand-in (webview_standin/) keeps the runtime's documented
// rules and records each breach. Each rule is shown here catching the calls
// the window once made: its objects used from a worker thread, a first page
// asked for before the page relay was ready, a handler that failed.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler.hpp"
#include "webview2.hpp"
#include "window/app_core.hpp"
#include "zentarix/common/log.hpp"

namespace zentarix::shell::win {
namespace {

using namespace webview2;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;

using EnvironmentDone = ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone = ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ResourceHandler = ComHandler<ICoreWebView2WebResourceRequestedEventHandler, IID_WebResourceRequestedEventHandler,
                                   ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationHandler = ComHandler<ICoreWebView2NavigationStartingEventHandler, IID_NavigationStartingEventHandler,
                                     ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using ScriptAddedHandler = ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                      IID_ScriptAddedCompletedHandler, HRESULT, LPCWSTR>;

// The host matches the filter the first test registers for document requests, so navigating here
// raises WebResourceRequested for it.
constexpr wchar_t kPage[] = L"http://page.test/index.html";

// Members are initialised in declaration order, so module is loaded before the export lookups
// below use it; if the library is not found, module and every export are null, which SetUp checks
// before anything else is called.
struct StandIn {
  HMODULE module = LoadLibraryW(std::filesystem::path(ZENTARIX_WEBVIEW_STANDIN).c_str());
  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  CreateEnvironmentWithOptions create_environment = get<CreateEnvironmentWithOptions>(kCreateEnvironmentExport);
  const char* (*log)() = get<const char* (*)()>("ZentarixStandIn_Log");
  void (*reset)() = get<void (*)()>("ZentarixStandIn_Reset");

  // Loaded on first use and shared by every test in the process; tests call reset to clear what
  // earlier tests recorded.
  static StandIn& get() {
    static StandIn loaded;
    return loaded;
  }

  // The recorded lines of one kind.
  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> found;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      Json entry = Json::parse(line);
      if (entry.value("event", "") == kind) found.push_back(std::move(entry));
    }
    return found;
  }
};

// Runs this thread's messages (the stand-in answers from them) until `done`;
// false when it is not done within 20 s.
bool pump_until(const std::function<bool()>& done) {
  // A fixed deadline, so a condition that never comes true fails the test instead of hanging it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    MSG message;
    // One message is dispatched per turn and done is checked again after it, so an answer
    // delivered by that message ends the wait at once; with no message queued, the thread sleeps
    // up to 50 ms or until input arrives instead of spinning.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

// "object call" of each thread breach recorded.
std::vector<std::string> breaches() {
  // Only the "wrong-thread" entries recorded since the last reset count.
  std::vector<std::string> found;
  for (const Json& entry : StandIn::get().events("wrong-thread")) {
    found.push_back(entry["object"].get<std::string>() + " " + entry["call"].get<std::string>());
  }
  return found;
}

// SetUp runs reset, then makes the parent window, then the environment, all on the test's thread,
// which the tests treat as the views' own thread.
class WebViewStandIn : public ::testing::Test {
 protected:
  HWND parent = nullptr;
  ComRef<ICoreWebView2Environment> environment;
  std::vector<ComRef<ICoreWebView2Controller>> controllers;

  void SetUp() override {
    StandIn& stand_in = StandIn::get();
    ASSERT_NE(stand_in.module, nullptr) << "the WebView2 stand-in cannot be loaded";
    stand_in.reset();
    parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    // The environment handler runs only from messages pumped on this thread, so environment stays
    // empty until pump_until dispatches the answer.
    auto made = make_handler<EnvironmentDone>("environment", [this](HRESULT, ICoreWebView2Environment* created) {
      environment = ComRef<ICoreWebView2Environment>::share(created);
      return S_OK;
    });
    ASSERT_EQ(stand_in.create_environment(nullptr, L"", nullptr, made.get()), S_OK);
    ASSERT_TRUE(pump_until([this] { return static_cast<bool>(environment); }));
  }

  // Every controller is closed before the environment reference is dropped, and the parent window
  // goes last.
  void TearDown() override {
    for (auto& controller : controllers) controller->Close();
    controllers.clear();
    environment.reset();
    if (parent != nullptr) DestroyWindow(parent);
  }

  // A new view in `parent`.
  ComRef<ICoreWebView2> open_view() {
    // Uses EXPECT rather than ASSERT because it returns a value; on failure the returned view is
    // empty, and each caller asserts on it.
    ComRef<ICoreWebView2Controller> controller;
    auto made = make_handler<ControllerDone>("controller", [&controller](HRESULT, ICoreWebView2Controller* created) {
      controller = ComRef<ICoreWebView2Controller>::share(created);
      return S_OK;
    });
    EXPECT_EQ(environment->CreateCoreWebView2Controller(parent, made.get()), S_OK);
    EXPECT_TRUE(pump_until([&controller] { return static_cast<bool>(controller); }));
    ComRef<ICoreWebView2> view;
    if (controller) controller->get_CoreWebView2(view.out());
    // Kept so TearDown can close it.
    if (controller) controllers.push_back(controller);
    return view;
  }
};

// A front-end document request, as the window keeps it while the page is
// fetched.
struct Request {
  ComRef<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComRef<ICoreWebView2Deferral> deferral;
};

TEST_F(WebViewStandIn, AnObjectUsedOffItsThreadIsReported) {
  ComRef<ICoreWebView2> view = open_view();
  ASSERT_TRUE(view);
  Request request;
  auto on_request = make_handler<ResourceHandler>(
      "page responses", [&request](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        request.args = ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
        // Taking the deferral inside the handler delays the response, and setting request.deferral
        // is what the pump below waits for.
        return args->GetDeferral(request.deferral.out());
      });
  EventToken token{};
  ASSERT_EQ(view->add_WebResourceRequested(on_request.get(), &token), S_OK);
  ASSERT_EQ(view->AddWebResourceRequestedFilter(L"http://page.test/*", kWebResourceContextDocument), S_OK);
  ASSERT_EQ(view->Navigate(kPage), S_OK);
  ASSERT_TRUE(pump_until([&request] { return static_cast<bool>(request.deferral); }));

  struct Case {
    const char* what;
    std::function<void()> on_worker;
    std::vector<std::string> reported;
  };
  // Each reported list is the exact order of wrong-thread entries. In the first case, copying a
  // Request adds a reference to args and then deferral, in member order, and destruction releases
  // them in reverse. In the second case the deferral is moved into the capture, so only its
  // release is seen.
  const Case cases[] = {
      {"the request copied into work and let go by a worker, as the window's document fetch once did",
       [&request] { const Request copy = request; },
       {"ICoreWebView2WebResourceRequestedEventArgs AddRef", "ICoreWebView2Deferral AddRef",
        "ICoreWebView2Deferral Release", "ICoreWebView2WebResourceRequestedEventArgs Release"}},
      {"a reference handed to main-thread work that is dropped where it was queued (no loop is running)",
       [&request] {
         // Made on the window's thread below; only its release is the worker's.
         on_main_thread([held = std::move(request.deferral)] {});
       },
       {"ICoreWebView2Deferral Release"}},
      {"a method of the view called from a worker",
       [&view] {
         LPWSTR source = nullptr;
         view->get_Source(&source);
         CoTaskMemFree(source);
       },
       {"ICoreWebView2 get_Source"}},
  };
  // Resetting before each worker starts means only that worker's calls are recorded; the reference
  // kept above is taken before the reset, and the join below makes sure every call the worker made
  // is in the log before breaches reads it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComRef<ICoreWebView2Deferral> kept = request.deferral;  // the second case's reference
    StandIn::get().reset();
    std::thread(c.on_worker).join();
    EXPECT_EQ(breaches(), c.reported);
    request.deferral = std::move(kept);
  }

  // The same calls on the view's own thread are no breach.
  StandIn::get().reset();
  {
    // The same copy, release and view call as the cases, made on the view's own thread.
    const Request copy = request;
    LPWSTR source = nullptr;
    view->get_Source(&source);
    CoTaskMemFree(source);
  }
  EXPECT_THAT(breaches(), IsEmpty());
  // The page loads before the next test starts.
  request.deferral->Complete();
  // Both references are let go only after Complete, and the pump waits for the load so no
  // navigation is left pending for the next test.
  request = {};
  EXPECT_TRUE(pump_until([] { return !StandIn::get().events("navigated").empty(); }));
}

// A script added for new documents is in place for a navigation only once
// its completed handler has run, later, on the view's thread.
TEST_F(WebViewStandIn, TheScriptIsReadyWhenItsCompletedHandlerRuns) {
  struct Case {
    const char* what;
    bool navigate_from_handler;
    int scripts_of_the_page;
  };
  const Case cases[] = {
      {"navigation asked for right after the call, as the window once did", false, 0},
      {"navigation asked for from the completed handler", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn::get().reset();
    ComRef<ICoreWebView2> view = open_view();
    ASSERT_TRUE(view);
    bool answered = false;
    DWORD answered_on = 0;
    HRESULT result = E_PENDING;
    std::wstring id;
    // The handler's return value is Navigate's result in the second case, so a refused navigation
    // shows as a handler failure.
    auto added = make_handler<ScriptAddedHandler>("test script", [&](HRESULT outcome, LPCWSTR script_id) {
      answered = true;
      answered_on = GetCurrentThreadId();
      result = outcome;
      // A null id becomes empty, so the check below fails instead of the copy crashing.
      id = script_id != nullptr ? script_id : L"";
      return c.navigate_from_handler ? view->Navigate(kPage) : S_OK;
    });
    ASSERT_EQ(view->AddScriptToExecuteOnDocumentCreated(L"window.marked = true;", added.get()), S_OK);
    EXPECT_FALSE(answered) << "the handler runs later, never inside the call";
    if (!c.navigate_from_handler) {
      ASSERT_EQ(view->Navigate(kPage), S_OK);
    }
    ASSERT_TRUE(pump_until([] { return !StandIn::get().events("navigated").empty(); }));
    // In the second case the navigation starts only inside the handler, so answered is already
    // true by the time this pump runs.
    ASSERT_TRUE(pump_until([&answered] { return answered; }));

    EXPECT_EQ(answered_on, GetCurrentThreadId());
    EXPECT_EQ(result, S_OK);
    EXPECT_FALSE(id.empty());
    const auto navigated = StandIn::get().events("navigated");
    // One navigation per case, since the reset at the top of each case clears the earlier case's
    // entries.
    ASSERT_EQ(navigated.size(), 1u);
    EXPECT_EQ(navigated[0]["scripts"], c.scripts_of_the_page);
  }
}

// A navigation handler without ComHandler's boundary: what its body throws
// leaves its Invoke, as it would from a host that forgot the boundary.
struct UnguardedNavigationHandler final : ICoreWebView2NavigationStartingEventHandler {
  // Starts at 1 for the reference new hands out; the Release that brings it to 0 deletes the
  // object.
  std::atomic<ULONG> references{1};
  std::function<HRESULT()> body;

  explicit UnguardedNavigationHandler(std::function<HRESULT()> function) : body(std::move(function)) {}
  // Answers IUnknown and the handler interface with the same pointer, adding a reference; for any
  // other interface it clears the out pointer and returns E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
    if (!IsEqualIID(wanted, IID_IUnknown) && !IsEqualIID(wanted, IID_NavigationStartingEventHandler)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<ICoreWebView2NavigationStartingEventHandler*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  // No try here, so an exception from body leaves Invoke and reaches whatever called it.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) override {
    return body();
  }
};

// A handler that fails is recorded: one that returns a failed result, one
// whose exception became that result at ComHandler's boundary, and one whose
// exception left its Invoke (the stand-in stops it there: the runtime's own
// frames are C, never to be unwound).
TEST_F(WebViewStandIn, AHandlerThatFailsIsRecorded) {
  // The shell's ERROR lines, for as long as the test runs.
  struct ErrorLines {
    // The mutex guards events because the hook may be called from a thread other than the test's;
    // the destructor clears the hook, so nothing calls into this object once it is gone.
    std::mutex mutex;
    std::vector<log::Event> events;
    ErrorLines() {
      log::set_capture_hook([this](const log::Event& event) {
        std::lock_guard lock(mutex);
        if (event.level == log::Level::error) events.push_back(event);
      });
    }
    ~ErrorLines() { log::set_capture_hook({}); }
  } errors;
  struct Case {
    const char* what;
    bool guarded;  // a ComHandler, or a handler whose Invoke lets exceptions out
    std::function<HRESULT()> body;
    Json recorded;
    const char* error_logged;  // the reason in the shell's ERROR line; null: none
  };
  // The same message is expected both in the guarded case's ERROR line and in the unguarded case's
  // "exception" field.
  const auto throws = []() -> HRESULT { throw std::runtime_error("the rule list is unreadable"); };
  // The first case records the failed result the body returned, the second the result ComHandler
  // made from the exception, and the third the exception text itself, since no result ever came
  // back from Invoke.
  const Case cases[] = {
      {"a handler that returns a failure", true, [] { return E_ACCESSDENIED; },
       {{"event", "handler-failed"}, {"handler", "NavigationStarting"}, {"hresult", "0x80070005"}, {"breach", true}}, nullptr},
      {"a handler whose body throws", true, throws,
       {{"event", "handler-failed"}, {"handler", "NavigationStarting"}, {"hresult", "0x80004005"}, {"breach", true}},
       "the rule list is unreadable"},
      {"a handler whose Invoke lets the exception out", false, throws,
       {{"event", "handler-failed"}, {"handler", "NavigationStarting"}, {"exception", "the rule list is unreadable"}, {"breach", true}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn::get().reset();
    // Cleared under the lock because the hook may be writing to it at the same time.
    std::vector<log::Event>& logged = errors.events;
    {
      std::lock_guard lock(errors.mutex);
      logged.clear();
    }
    ComRef<ICoreWebView2> view = open_view();
    ASSERT_TRUE(view);
    ComRef<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    // Either way on_navigation is the one reference registered with the view below.
    if (c.guarded) {
      auto guarded = make_handler<NavigationHandler>(
          "navigation rule", [&c](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) { return c.body(); });
      on_navigation = ComRef<ICoreWebView2NavigationStartingEventHandler>::share(guarded.get());
    } else {
      on_navigation = ComRef<ICoreWebView2NavigationStartingEventHandler>::adopt(new UnguardedNavigationHandler(c.body));
    }
    EventToken token{};
    ASSERT_EQ(view->add_NavigationStarting(on_navigation.get(), &token), S_OK);
    ASSERT_EQ(view->Navigate(kPage), S_OK);
    ASSERT_TRUE(pump_until([] { return !StandIn::get().events("navigated").empty(); }));

    // ElementsAre with one matcher requires exactly one handler-failed entry per case.
    EXPECT_THAT(StandIn::get().events("handler-failed"), ElementsAre(c.recorded));
    std::lock_guard lock(errors.mutex);
    // Neither a handler that returns a failure nor an exception that bypasses ComHandler produces
    // an ERROR line in the shell; only the guarded throw does.
    if (c.error_logged == nullptr) {
      EXPECT_THAT(logged, IsEmpty());
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "web-view handler failed");
    std::vector<std::string> fields;
    // Fields are flattened to name=value in the order logged; the handler name is the label passed
    // to make_handler.
    for (const auto& field : logged[0].fields) fields.push_back(field.name + "=" + field.value);
    EXPECT_THAT(fields, ElementsAre("handler=navigation rule", std::string("reason=") + c.error_logged));
  }
}

}  // namespace
}  // namespace zentarix::shell::win
