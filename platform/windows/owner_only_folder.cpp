// Owner-only folders: a folder under the user's profile inherits an access
// list that keeps other users out, so there is nothing to change.

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Status create_owner_only_folder(const std::filesystem::path& folder) {
  const std::wstring path = long_path(folder);
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD code = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return fail(os_error(static_cast<int>(code)));
}

Result<OwnerOnlyFolder> make_folder_owner_only(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return OwnerOnlyFolder::missing;
    return fail(os_error(static_cast<int>(code)));
  }
  return OwnerOnlyFolder::already;
}

}  // namespace zentarix::platform
