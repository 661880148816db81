/*
 * Linux helpers for keeping per-user state on disk: finding the state folder, taking `flock` locks
 * on lock files, writing a whole buffer and reading a file whose absence is not an error.
 * `lock_file` creates the lock file's parent folder first, so callers may lock a path whose folder
 * does not exist yet. The returned `FileLock` owns the descriptor, and the lock lasts exactly as
 * long as that object does.
 */
#include "support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "zentarix/common/file_read.hpp"
#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {
namespace {

Status create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

}  // namespace

Result<std::filesystem::path> user_state_folder() {
  return xdg_folder("XDG_STATE_HOME", ".local/state");
}

FileLock::~FileLock() {
  if (fd >= 0) ::close(fd);  // closing the descriptor releases the lock
}

Result<FileLock> lock_file(const std::filesystem::path& lock_path, bool exclusive) {
  if (auto made = create_folder(lock_path.parent_path()); !made) return fail(made.error());
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  // Wrapped before `flock` is tried, so the descriptor is closed on the failing return as well.
  FileLock lock(fd);
  // `flock` blocks until the lock is granted; a signal that interrupts the wait only restarts it.
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return lock;
}

int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write resumes after the bytes taken: 10 bytes with 3 written leaves 7 for the next
    // pass.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (content) return std::optional<std::string>(std::move(*content));
  // Only a missing file maps to an empty optional; any other read error is passed on.
  if (content.error().value() == ENOENT) return std::optional<std::string>();
  return fail(os_error(content.error()));
}

}  // namespace zentarix::platform
