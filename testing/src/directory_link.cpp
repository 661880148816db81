/*
 * Creates and removes links to directories for tests. Elsewhere than Windows this is a symbolic
 * link made through std::filesystem. On Windows proper it is a junction: a reparse buffer is built
 * by hand and set on an empty folder. Under Wine the host's ln and rm are run through their Z:
 * paths. Because their exit codes cannot be relied on there, success is judged by polling the
 * link's file attributes.
 */
#include "zentarix/testing/directory_link.hpp"

#include <system_error>

#include "zentarix/platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#endif

namespace zentarix::testing {
namespace fs = std::filesystem;

#ifndef _WIN32

// Only Windows builds can be running under Wine.
bool running_under_wine() { return false; }

Status make_directory_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  // The error_code overload turns a failure into a Status instead of an exception.
  if (ec) return fail("create link " + link.string() + ": " + ec.message());
  return {};
}

Status remove_directory_link(const fs::path& link) {
  std::error_code ec;
  // fs::remove does not follow a symbolic link, so this removes the link and leaves the target
  // alone.
  fs::remove(link, ec);
  if (ec) return fail("remove link " + link.string() + ": " + ec.message());
  return {};
}

#else

namespace {

// Reads GetLastError at the moment it is called, so it must come straight after the failing API
// call.
std::string error_text(const std::string& what) {
  return what + " (error " + std::to_string(GetLastError()) + ")";
}

// The host system's path of a Windows path under Wine: that of its folder
// (which exists) with the name appended.
Result<std::string> unix_path(const fs::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  // Looked up at run time because this export exists only under Wine; everywhere else the lookup
  // gives null.
  const auto to_unix = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return fail("wine_get_unix_file_name is missing");
  // The parent folder is converted rather than the full path, because the last component, the
  // link, usually does not exist yet.
  char* folder = to_unix(path.parent_path().c_str());
  if (folder == nullptr) return fail("no host path for " + platform::path_to_text(path.parent_path()));
  std::string text = std::string(folder) + "/" + platform::path_to_text(path.filename());
  // The string Wine returns lives on the process heap and is freed here once it has been copied.
  HeapFree(GetProcessHeap(), 0, folder);
  return text;
}

// Runs a program of the host system (Wine starts host executables given by
// their Z: path) and waits until `done` holds. Wine does not hand back a
// host program's exit code reliably (ln reports 1 after creating its link),
// so the outcome is what tells, within a few seconds of the program's end.
Status run_host_program(const std::wstring& program, const std::vector<std::string>& args,
                        const std::function<bool()>& done) {
  // The program and every argument are quoted, so paths with spaces stay one argument each.
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : args) line += L" \"" + platform::path_from_text(arg).native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail(error_text("start " + platform::path_to_text(fs::path(program))));
  }
  // Only the process handle is needed for the wait, so the thread handle is closed at once.
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  // Up to 500 polls, 10 ms apart, give the effect about five seconds to show after the program
  // ends.
  for (int poll = 0; poll < 500; ++poll) {
    if (done()) return {};
    Sleep(10);
  }
  return fail("no effect of " + platform::path_to_text(fs::path(line)));
}

// True only when both the directory bit and the reparse-point bit are set, as for a junction or a
// Wine symbolic link to a folder.
bool is_directory_link(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & link) == link;
}

// A junction: an empty folder with a mount-point reparse point naming the
// target in the NT form "\??\C:\..." and, for display, as it stands.
Status make_junction(const fs::path& target, const fs::path& link) {
  std::wstring absolute = fs::absolute(target).wstring();
  if (absolute.starts_with(L"\\\\?\\")) absolute.erase(0, 4);
  const std::wstring substitute = L"\\??\\" + absolute;
  const std::wstring& print = absolute;
  const auto substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const auto print_bytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  // Tag, data length, reserved; then four offsets and lengths; then both
  // names, each followed by a terminating zero.
  const WORD data_length = static_cast<WORD>(4 * sizeof(WORD) + substitute_bytes + sizeof(wchar_t) +
                                             print_bytes + sizeof(wchar_t));
  // The 8-byte header holds the DWORD tag, the WORD data length and a reserved WORD. The zero fill
  // also supplies the reserved word and both terminating zeros.
  std::vector<BYTE> buffer(8 + data_length, 0);
  auto put_word = [&buffer](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, sizeof value); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put_word(4, data_length);
  // Name offsets are counted from the path buffer at byte 16, so the substitute name starts at
  // offset 0.
  put_word(8, 0);
  put_word(10, substitute_bytes);
  // The print name starts after the substitute name and its terminating zero.
  put_word(12, static_cast<WORD>(substitute_bytes + sizeof(wchar_t)));
  put_word(14, print_bytes);
  // Byte 16 is the 8-byte header plus the four offset and length words.
  std::memcpy(&buffer[16], substitute.data(), substitute_bytes);
  std::memcpy(&buffer[16 + substitute_bytes + sizeof(wchar_t)], print.data(), print_bytes);

  // A mount point can only be set on an existing empty directory.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return fail(error_text("create " + platform::path_to_text(link)));
  // BACKUP_SEMANTICS is required to open a directory. OPEN_REPARSE_POINT opens the link itself
  // rather than what it points to.
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const std::string why = error_text("open " + platform::path_to_text(link));
    // Removes the empty folder again so a failure leaves nothing behind.
    RemoveDirectoryW(link.c_str());
    return fail(why);
  }
  DWORD returned = 0;
  const BOOL set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  // The error text is taken before CloseHandle, which could overwrite the last error.
  const std::string why = set ? "" : error_text("FSCTL_SET_REPARSE_POINT on " + platform::path_to_text(link));
  CloseHandle(handle);
  if (!set) {
    RemoveDirectoryW(link.c_str());
    return fail(why);
  }
  return {};
}

}  // namespace

bool running_under_wine() {
  // ntdll exports wine_get_version only when running under Wine.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

Status make_directory_link(const fs::path& target, const fs::path& link) {
  if (!running_under_wine()) return make_junction(target, link);
  auto unix_target = unix_path(target);
  if (!unix_target) return fail(unix_target.error());
  auto unix_link = unix_path(link);
  if (!unix_link) return fail(unix_link.error());
  // The link counts as made once the Windows side sees a directory reparse point at `link`.
  return run_host_program(L"Z:\\bin\\ln", {"-s", *unix_target, *unix_link},
                          [&link] { return is_directory_link(link); });
}

Status remove_directory_link(const fs::path& link) {
  if (!running_under_wine()) {
    // Removing a junction leaves the target folder and its contents untouched.
    if (!RemoveDirectoryW(link.c_str())) return fail(error_text("remove " + platform::path_to_text(link)));
    return {};
  }
  auto unix_link = unix_path(link);
  if (!unix_link) return fail(unix_link.error());
  // Done once the attribute lookup fails, meaning the link is gone.
  return run_host_program(L"Z:\\bin\\rm", {"-f", *unix_link}, [&link] {
    return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES;
  });
}

#endif

}  // namespace zentarix::testing
