// Processes through /proc and signals.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Result<std::vector<ProcessEntry>> process_snapshot() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail(os_error(errno));
  std::vector<ProcessEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name(entry->d_name);
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size()) entries.push_back(ProcessEntry{pid});
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(proc);
  if (read_error != 0) return fail(os_error(read_error));
  return entries;
}

Result<std::filesystem::path> process_image_path(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, PATH_MAX + 1> buffer{};
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length < 0) return fail(os_error(errno));
  if (static_cast<std::size_t>(length) >= buffer.size()) return fail(os_error(ENAMETOOLONG));
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

// Linux has no exit code for a killed process: `exit_code` has no effect and
// the process ends by SIGKILL (a waiting parent sees the signal). Like
// TerminateProcess, this returns without waiting for the process to go.
Status terminate_process(std::uint32_t pid, std::uint32_t /*exit_code*/) {
  // Never signal a process group or every process by accident.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return fail(os_error(ESRCH));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(os_error(errno));
  return {};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace zentarix::platform
