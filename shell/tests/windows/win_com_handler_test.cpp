// The handler objects the window hands to WebView2 (src/win/handler.hpp): an
// exception from a handler's body never unwinds into the runtime; it is
// logged at ERROR with the handler's purpose and becomes a failed result.

#include <windows.h>

#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handler.hpp"
#include "webview2.hpp"
#include "zentarix/common/log.hpp"

namespace zentarix::shell::win {
namespace {

using ScriptAddedHandler = ComHandler<webview2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                      webview2::IID_ScriptAddedCompletedHandler, HRESULT, LPCWSTR>;

// One captured log event, flattened so a whole event compares with a single EXPECT_EQ; each field
// becomes "name=value" and keeps the order the event carries it in.
struct Logged {
  log::Level level;
  std::string message;
  std::vector<std::string> fields;  // "name=value"
};

TEST(ComHandler, AnExceptionFromTheBodyIsLoggedAndBecomesAFailedResult) {
  struct Case {
    const char* what;
    std::function<HRESULT()> body;
    HRESULT result;
    // When reason is set, the body throws, and exactly one event is expected whose reason field
    // holds this text.
    const char* reason;  // null: nothing logged
  };
  const Case cases[] = {
      {"a body that ends normally keeps its result", [] { return S_FALSE; }, S_FALSE, nullptr},
      {"a library error", []() -> HRESULT { throw std::runtime_error("bad page address"); }, E_FAIL,
       "bad page address"},
      {"an allocation failure", []() -> HRESULT { throw std::bad_alloc(); }, E_FAIL, "std::bad_alloc"},
      {"something that is not a std::exception", []() -> HRESULT { throw 42; }, E_FAIL,
       "an exception that is not a std::exception"},
  };
  std::mutex mutex;
  std::vector<Logged> logged;
  // The hook captures the local vector by reference, so it must be removed before the test
  // returns, as it is at the end. The mutex guards the vector because the hook and the checks
  // below both touch it.
  log::set_capture_hook([&](const log::Event& event) {
    std::lock_guard lock(mutex);
    Logged line{event.level, event.message, {}};
    for (const auto& field : event.fields) line.fields.push_back(field.name + "=" + field.value);
    logged.push_back(std::move(line));
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex);
      // Cleared for each case, so the size check counts only the events of the case being run.
      logged.clear();
    }
    // The handler ignores its arguments, so the result comes only from the case's body. It
    // captures the case by reference, which is safe because the handler is used only within this
    // iteration.
    auto handler = make_handler<ScriptAddedHandler>("page relay", [&c](HRESULT, LPCWSTR) { return c.body(); });
    HRESULT returned = S_OK;
    EXPECT_NO_THROW(returned = handler->Invoke(S_OK, L"1"));
    EXPECT_EQ(returned, c.result);
    std::lock_guard lock(mutex);
    if (c.reason == nullptr) {
      EXPECT_TRUE(logged.empty());
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::error);
    EXPECT_EQ(logged[0].message, "web-view handler failed");
    // The purpose given to make_handler comes back as the first field, followed by the reason.
    EXPECT_EQ(logged[0].fields, (std::vector<std::string>{"handler=page relay", std::string("reason=") + c.reason}));
  }
  log::set_capture_hook({});
}

}  // namespace
}  // namespace zentarix::shell::win
