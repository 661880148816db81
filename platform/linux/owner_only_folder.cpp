// Owner-only folders through the permission bits.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

// Creates the folder as 0700; the umask can only remove bits from that. A name that already exists
// and is a folder, or a link to one since stat follows it, counts as success even with wider
// permissions.
Status create_owner_only_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), S_IRWXU) == 0) return {};
  // Saved at once, because the stat below may overwrite errno.
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
  return fail(os_error(error));
}

// The checks run in order: missing, then not a folder (ENOTDIR), then already without group and
// other bits (even if someone else owns it), then not owned. Only a folder owned by the effective
// user is changed; e.g. 0755 becomes 0700.
Result<OwnerOnlyFolder> make_folder_owner_only(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return OwnerOnlyFolder::missing;
    return fail(os_error(errno));
  }
  if (!S_ISDIR(status.st_mode)) return fail(os_error(ENOTDIR));
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return OwnerOnlyFolder::already;
  if (status.st_uid != ::geteuid()) return OwnerOnlyFolder::not_owned;
  // Sets exactly 0700, which also clears any setgid or sticky bit the folder had.
  if (::chmod(folder.c_str(), S_IRWXU) != 0) return fail(os_error(errno));
  return OwnerOnlyFolder::made;
}

}  // namespace zentarix::platform
