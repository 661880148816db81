// Restarting the program: a fresh copy with the same arguments.

#include "zentarix/shell/process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
extern char** environ;
#endif

namespace zentarix::shell {

namespace {

std::mutex relauncher_mutex;
SelfRelauncher relauncher_hook;

#ifdef _WIN32
Status relaunch_with_same_arguments() {
  // The running program's own file with this process's command line.
  std::wstring program(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  if (length == 0 || length >= program.size()) {
    return fail(make_error("restart", fmt::format("Windows error {}", GetLastError())));
  }
  program.resize(length);
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return fail(make_error("restart", fmt::format("Windows error {}", GetLastError())));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}
#else
Status relaunch_with_same_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < cmdline.size();) {
    const auto end = cmdline.find('\0', start);
    arguments.push_back(cmdline.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (arguments.empty()) return fail("restart: the program's arguments cannot be read");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The running program's own file, even if it was started through a link.
  const int failed = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (failed != 0) return fail(make_error("restart", std::strerror(failed)));
  return {};
}
#endif

}  // namespace

void set_self_relauncher(SelfRelauncher relauncher) {
  std::lock_guard lock(relauncher_mutex);
  relauncher_hook = std::move(relauncher);
}

Status relaunch_self() {
  SelfRelauncher relauncher;
  {
    std::lock_guard lock(relauncher_mutex);
    relauncher = relauncher_hook;
  }
  return relauncher ? relauncher() : relaunch_with_same_arguments();
}

}  // namespace zentarix::shell
