// The sized-stack thread on Windows: CreateThread with the size taken as the
// stack's reservation (not its first commit).

#include <string>

#include <fmt/format.h>

#include "support.hpp"
#include "zentarix/platform/thread.hpp"

namespace zentarix::platform {

namespace {

struct ThreadStart {
  std::wstring name;
  const std::function<void()>* body;
};

// SetThreadDescription exists from Windows 10 1607 on; looked up so that the
// program still starts where it is missing.
void name_current_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(LPVOID raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  name_current_thread(start->name);
  (*start->body)();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                const std::function<void()>& body) {
  ThreadStart start{widen(name.substr(0, 15)), &body};
  OwnedHandle thread(CreateThread(nullptr, stack_bytes, thread_main, &start,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return fail(last_os_error());
  if (WaitForSingleObject(thread.handle, INFINITE) != WAIT_OBJECT_0) {
    fatal(fmt::format("join thread {}: {}", name, last_os_error().full_text()));
  }
  return {};
}

}  // namespace zentarix::platform
