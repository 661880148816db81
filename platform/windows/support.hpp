#pragma once
// Helpers shared by the Win32 implementations of the platform seam.

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// True when `path` names an existing file (not a folder).
bool is_existing_file(const std::wstring& path);

// Windows error codes (GetLastError, LSTATUS) in the program's error type.
Error last_os_error();
// An HRESULT: the system's text for it when it has one.
Error hresult_error(HRESULT result);

// Closes a kernel handle when it goes out of scope.
struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
  }
  bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// One argument quoted for a command line as the C runtime splits it again.
std::wstring quote_argument(std::wstring_view argument);
// The program followed by its arguments, each quoted where needed.
std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args);

// run_captured with extra environment entries for the child (a name that
// matches an existing one without regard to case replaces it).
Result<ChildOutput> run_captured_with_env(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env_overrides);

// This process's environment with `overrides` applied, as a Unicode
// environment block (entries separated by one zero, ended by two).
std::wstring environment_block(const std::map<std::string, std::string>& overrides);

}  // namespace zentarix::platform
