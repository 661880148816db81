// Folder listing and tree removal. std::filesystem already treats symbolic
// links as entries of their own (lstat), never as their targets.

#include <system_error>

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace fs = std::filesystem;

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_error(ec));
  std::vector<FolderEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec) continue;  // gone since it was listed
    FolderEntry entry;
    entry.path = it->path();
    entry.is_directory_to_descend = fs::is_directory(status);
    // A link has no write bit of its own (see is_readonly).
    entry.readonly = !fs::is_symlink(status) &&
                     (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

}  // namespace zentarix::platform
