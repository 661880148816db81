// Whole-file writes: a temporary file beside the target, synced and renamed
// over it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

// rename(2) replaces a target that others hold open, so nothing is retried.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             FileAccess access, std::span<const std::chrono::milliseconds>) {
  // Unique within the process and across processes; never an existing file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const mode_t mode = access == FileAccess::owner_only_program ? 0700
                      : access == FileAccess::owner_only       ? 0600
                                                                : 0644;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error(errno));
  Status written;
  if (const int e = write_all(fd, content)) written = fail(os_error(e));
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Make the rename itself durable; the new content is in place either way.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace zentarix::platform
