// Owner-only folders: a folder under the user's profile inherits an access
// list that keeps other users out, so there is nothing to change.

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Result<OwnerOnlyFolder> make_folder_owner_only(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return OwnerOnlyFolder::missing;
    return fail(os_error(static_cast<int>(code)));
  }
  return OwnerOnlyFolder::already;
}

}  // namespace zentarix::platform
