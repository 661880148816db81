// The sized-stack thread on Windows: its stack reservation, its name, and
// that the caller waits for it.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "zentarix/platform/thread.hpp"

namespace zentarix::platform {
namespace {

// The body reads the stack limits, thread id and description from inside the new thread; the
// checks after the call rely on run_on_thread_with_stack waiting for that thread to finish.
TEST(WinThreadStack, RunsOnItsOwnThreadWithTheReservedStackAndName) {
  ULONG_PTR low = 0, high = 0;
  DWORD thread_id = 0;
  std::wstring name;
  const auto ran = run_on_thread_with_stack("zentarix-config", 8 * 1024 * 1024, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    thread_id = GetCurrentThreadId();
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up by name at run time so the test still runs where kernel32 does not export it; then
    // name stays empty and the name check fails.
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &description)) && description != nullptr) {
      name = description;
      LocalFree(description);
    }
  });
  ASSERT_TRUE(ran.has_value()) << ran.error().full_text();
  EXPECT_NE(thread_id, GetCurrentThreadId());
  EXPECT_GE(high - low, 8u * 1024 * 1024) << "the whole 8 MiB are reserved";
  EXPECT_EQ(name, L"zentarix-config");
}

TEST(WinThreadStack, AStackThatCannotBeReservedIsAnErrorAndTheBodyNeverRuns) {
  bool ran_body = false;
  // More address space than a process has.
  const auto ran = run_on_thread_with_stack("too-large", static_cast<std::size_t>(1) << 62, [&] { ran_body = true; });
  // The reservation failure must be reported before the body is ever called.
  ASSERT_FALSE(ran.has_value());
  EXPECT_FALSE(ran_body);
  EXPECT_FALSE(ran.error().full_text().empty());
}

}  // namespace
}  // namespace zentarix::platform
