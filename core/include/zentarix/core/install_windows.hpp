#pragma once
// The Windows part of an install, once the install directory exists: copy the
// payload, refuse it unless its code signature is valid, drop a stale per-app
// uninstaller, make the Start Menu and Desktop shortcuts and register the
// Add/Remove Programs entry that routes to the central installer.
//
// Only the copy and the signature gate fail the install; the rest logs a
// warning and goes on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/core/manifest.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::core {

struct InstallOutcome {
  std::filesystem::path install_dir;  // as handed in
  std::filesystem::path exe_path;     // install_dir joined with install_options.executable
  friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

inline constexpr std::string_view kInstallWindowsLogTarget =
    "zentarix_installer_core::install::windows";

// The hub's folder under LocalAppData, which holds the central installer.
inline constexpr std::string_view kCentralInstallerFolder = "Zentarix";

// The Add/Remove Programs web address of this build (URLInfoAbout).
std::string_view vendor_website_url();

Result<InstallOutcome> install_windows(const Manifest& manifest,
                                       const std::filesystem::path& payload_path,
                                       std::string_view install_dir);

// Step 1 of install_windows: the executable's path inside the install
// directory. Refuses a missing name and one that would leave the directory
// (absolute, drive, root or ".." component).
Result<std::filesystem::path> executable_path(const json::Value& install_options,
                                              std::string_view install_dir);

// Runs the platform's code-signature check on `copy`, the payload copied
// under another name before it takes the executable's name; messages and
// events name the executable. Success only for exit code 0; the caller
// deletes the copy on any error.
Status verify_authenticode(const std::filesystem::path& copy,
                           const std::filesystem::path& exe_path);

// LocalAppData\Zentarix\ZentarixInstaller.exe, else the running program,
// else the bare file name. Never fails.
std::filesystem::path central_installer_path();

// Writes folder\link_name as a shell link to `target`. A link_name that would
// put the link outside `folder` is refused without writing anything.
Status create_shortcut(const std::filesystem::path& folder, std::string_view link_name,
                       const std::filesystem::path& target);

// "{}.lnk" of the app's name, each character Windows refuses in a file
// name (control characters and < > : " | ? *) replaced by "_".
std::string shortcut_file_name(const AppInfo& app);
// Start Menu "Programs" folder under the given RoamingAppData folder.
std::filesystem::path start_menu_programs_folder(const std::filesystem::path& roaming_app_data);

// Whether `candidate` (lexically) lies strictly inside `folder`.
bool lies_inside_folder(const std::filesystem::path& folder,
                        const std::filesystem::path& candidate);

// Key path under HKEY_CURRENT_USER: the fixed prefix and the app id with
// every hyphen removed.
std::string uninstall_registry_key(std::string_view app_id);

// DisplayName and EstimatedSize as read from install_options.
std::string uninstall_display_name(const Manifest& manifest);
std::uint32_t estimated_size_kb(const json::Value& install_options);

}  // namespace zentarix::core
