// Creating and renaming files without ever replacing or following what is
// already there.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return EntryKind::missing;
    return fail(os_error(errno));
  }
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  if (S_ISREG(info.st_mode)) return EntryKind::regular_file;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd source{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return fail(os_error(errno));
  struct stat info {};
  if (::fstat(source.fd, &info) != 0) return fail(os_error(errno));
  // O_EXCL never follows a link at the last component: an existing name fails.
  Fd target{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   info.st_mode & 0777)};
  if (target.fd < 0) return fail(os_error(errno));
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    error = write_all(target.fd, std::string_view(buffer, static_cast<std::size_t>(got)));
    if (error != 0) break;
  }
  if (error == 0) {
    const int closed = ::close(target.fd);
    target.fd = -1;
    if (closed != 0) error = errno;
  }
  if (error == 0) return {};
  ::unlink(to.c_str());  // our own half-written file
  return fail(os_error(error));
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return fail(os_error(errno));
  // A file system without the flag: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
  ::unlink(from.c_str());
  return {};
}

}  // namespace zentarix::platform
