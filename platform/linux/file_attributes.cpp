// The read-only attribute as the owner's write bit. Links are never followed:
// a symbolic link has no such attribute of its own.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Result<bool> is_readonly(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error(errno));
  if (S_ISLNK(info.st_mode)) return false;
  return (info.st_mode & S_IWUSR) == 0;
}

Status set_readonly(const std::filesystem::path& path, bool readonly) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error(errno));
  if (S_ISLNK(info.st_mode)) return {};
  const mode_t permissions = info.st_mode & 07777;
  const mode_t wanted = readonly ? (permissions & ~S_IWUSR) : (permissions | S_IWUSR);
  if (wanted == permissions) return {};
  // AT_SYMLINK_NOFOLLOW: should the path turn into a link after lstat, the
  // call fails instead of changing the link's target.
  if (::fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(os_error(errno));
  }
  return {};
}

}  // namespace zentarix::platform
