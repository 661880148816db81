#pragma once
// Putting a verified app on disk: resolve the install directory from the
// manifest's template, create it, run the Windows steps, and last record the
// manifest as "install-manifest.json" (the mark the uninstaller looks for).

#include <filesystem>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/core/install_guard.hpp"
#include "zentarix/core/install_windows.hpp"
#include "zentarix/core/manifest.hpp"

namespace zentarix::core {

inline constexpr std::string_view kInstallLogTarget = "zentarix_installer_core::install";
inline constexpr std::string_view kInstallManifestFileName = "install-manifest.json";

Result<InstallOutcome> install_app(const Manifest& manifest,
                                   const std::filesystem::path& payload_path);

// "$LOCALAPPDATA" (tested first) or "$HOME" at the very start is replaced by
// that folder; the rest, less its leading separators, is joined onto it. Any
// other template is used as written.
Result<std::string> expand_install_dir_template(std::string_view dir_template);

// True when the last component (trailing separators ignored) has the
// extension "app" after a dot that is not its first character: such a
// directory gets no "install-manifest.json".
bool is_app_bundle_dir(std::string_view install_dir);

// The pretty JSON text of the record, "{}" when it cannot be serialised.
std::string install_manifest_text(const Manifest& manifest);

// Writes "install-manifest.json" into the directory through a temporary file
// in the same folder renamed over the target. A failure does not fail the
// install; it is logged at WARN with the path and the cause.
void write_install_manifest(const std::filesystem::path& install_dir, const Manifest& manifest);

}  // namespace zentarix::core
