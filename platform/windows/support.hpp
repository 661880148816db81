#pragma once
// Helpers shared by the Win32 implementations of the platform seam.

#include <windows.h>

#include <filesystem>
#include <expected>
#include <map>
#include <optional>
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

// The long-path form of a path for the file calls: the full path with the
// "\\?\" prefix ("\\?\UNC\server\share\..." for a share), which lifts the
// 260-character limit; a path short enough for every call keeps its plain
// (full) form. A path already in the prefixed form is kept as it is.
std::wstring long_path(const std::filesystem::path& path);

// The path with 8.3 short names (C:\\PROGRA~1) expanded to the long ones,
// so that two names of one folder compare equal; as it stands when it does
// not exist.
std::filesystem::path expand_short_names(const std::filesystem::path& path);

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

// What CreateProcessW is given for one child, so that tests can see the
// flags each kind of start asks for.
struct SpawnRecord {
  std::wstring application;  // the program file, never searched for
  std::wstring command_line;
  DWORD creation_flags = 0;
  std::optional<std::wstring> environment;  // a Unicode block; none: this process's own
};
// A captured child (run_captured): the program looked up as run_captured
// says, CREATE_NO_WINDOW so that a GUI caller opens no console window for it.
Result<SpawnRecord> captured_spawn(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env_overrides);
// A detached child (spawn_detached): DETACHED_PROCESS and
// CREATE_BREAKAWAY_FROM_JOB, with a Unicode environment block.
SpawnRecord detached_spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env_overrides);

// CreateProcessW with the record and these three standard handles, which the
// child inherits (and no other handle); the system error code on failure.
using StartResult = std::expected<PROCESS_INFORMATION, DWORD>;
StartResult start(const SpawnRecord& record, HANDLE input, HANDLE output, HANDLE error);
// start(), and once more without CREATE_BREAKAWAY_FROM_JOB when a job that
// forbids breaking away refuses it (access denied).
StartResult start_detached(const SpawnRecord& record, HANDLE input, HANDLE output, HANDLE error);

// This process's environment with `overrides` applied, as a Unicode
// environment block (entries separated by one zero, ended by two).
std::wstring environment_block(const std::map<std::string, std::string>& overrides);

}  // namespace zentarix::platform
