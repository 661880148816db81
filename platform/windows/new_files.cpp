// Creating and renaming files without ever replacing or following what is
// already there.

#include "support.hpp"

namespace zentarix::platform {

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  // GetFileAttributesW reports a reparse point itself, never its target.
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::missing;
    return fail(last_os_error());
  }
  // Symbolic links, junctions and every other reparse point: never entered.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular_file;
}

Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // bFailIfExists: an existing name, a link included, fails and is left alone.
  if (!CopyFileW(long_path(from).c_str(), long_path(to).c_str(), TRUE)) return fail(last_os_error());
  return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move.
  if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), 0)) return fail(last_os_error());
  return {};
}

}  // namespace zentarix::platform
