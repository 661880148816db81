#pragma once
// What keeps an install or an uninstall to the app's own folder: folders
// shared with other data are refused, and an existing folder counts as the
// app's only when its "install-manifest.json" names the same app.

#include <filesystem>
#include <optional>
#include <string>

#include "zentarix/common/error.hpp"
#include "zentarix/core/manifest.hpp"

namespace zentarix::core {

// Refuses a directory that is, or lies above, a folder shared with other
// data: a file-system root, the profile folder, a known folder, the
// temporary folder or the hub's data folder. Installing there, or
// uninstalling it, would stop, overwrite or delete what is not the app's.
// Compared in canonical form (links resolved, the platform's case rule).
Status refuse_shared_folder(const std::filesystem::path& dir);

// Refuses an existing, non-empty directory unless an earlier install of the
// same app id left its record there. A directory whose last component ends
// in ".app" never gets a record, so it must be absent or empty.
Status refuse_foreign_folder(const std::filesystem::path& dir, const Manifest& manifest);

// The record an earlier install left in `dir`: "install-manifest.json" read
// as a regular file, never through a link. None when it is missing, a link,
// unreadable or not a manifest.
std::optional<Manifest> earlier_install_record(const std::filesystem::path& dir);

// Canonical text for comparing folders: the deepest existing ancestor
// resolved by the platform, the rest appended as written, no trailing
// separator, case folded by the platform's rule.
std::string comparable_folder_text(const std::filesystem::path& path);

}  // namespace zentarix::core
