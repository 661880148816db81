#pragma once
// Removing an app the installer put on disk, given only its install directory:
// hand over to a copy in the temp folder when running from inside it, read
// "install-manifest.json" (the proof the directory is ours), stop processes
// running from it, remove the registry entry and the shortcuts, and delete the
// directory with back-off, scheduling leftovers for deletion at restart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/core/manifest.hpp"

namespace zentarix::core {

inline constexpr std::string_view kUninstallLogTarget = "zentarix_installer_core::uninstall";
inline constexpr std::string_view kRelocatedMarkerVariable = "ZENTARIX_UNINSTALL_RELOCATED";
inline constexpr std::string_view kUninstallSwitch = "--uninstall";
inline constexpr int kRemoveAttempts = 5;

using RemoveTree = std::function<Status(const std::filesystem::path&)>;
using ScheduleDelete = std::function<Status(const std::filesystem::path&)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

// Recursive delete (platform::remove_tree): links and junctions are removed
// themselves and never entered.
Status remove_tree(const std::filesystem::path& dir);

// Waits and the steps that touch the machine; the defaults are the real ones,
// tests pass short waits and their own steps.
struct UninstallTimings {
  std::chrono::milliseconds first_backoff{100};  // doubled after each failed attempt
  std::chrono::milliseconds after_kill{250};
  Pause pause;              // empty: sleep on this thread
  RemoveTree remove;        // empty: remove_tree
  ScheduleDelete schedule;  // empty: platform::schedule_delete_at_restart
};

Status uninstall_app(const std::filesystem::path& install_dir,
                     const UninstallTimings& timings = {});

// Whether ZENTARIX_UNINSTALL_RELOCATED is set to valid Unicode (any value).
bool relocation_marker_present();

// Step 1: when the running executable lies inside install_dir (and the marker
// is absent), copies it to the temp folder, starts the copy with
// "--uninstall" and install_dir and gives true: the caller has nothing left to do.
Result<bool> relocate_uninstaller(const std::filesystem::path& install_dir);

// Canonical form for containment tests; the path unchanged when it has none.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The text an executable's path must begin with to lie inside `dir_text`:
// case-folded by the platform's rule, ending in one separator.
std::string containment_prefix(std::string_view dir_text);
bool path_text_inside(std::string_view path_text, std::string_view prefix);

// Stops every process (but this one) whose executable lies inside the
// directory; gives the number stopped.
std::uint64_t terminate_processes_in_dir(const std::filesystem::path& install_dir,
                                         const UninstallTimings& timings = {});

void remove_uninstall_entry(const AppInfo& app);
void remove_shortcuts(const AppInfo& app);
Status remove_install_dir(const std::filesystem::path& install_dir,
                          const UninstallTimings& timings = {});

// Clears the read-only attribute of every entry below `dir` (children before
// their parent, the root last). Links and junctions are not entered.
void clear_readonly_recursive(const std::filesystem::path& dir);

// Requests deletion at restart of every entry below `dir`, contents before
// their directory, links as themselves; adds the accepted requests to `counter`.
void schedule_delete_on_reboot(const std::filesystem::path& dir, std::uint64_t& counter,
                               const ScheduleDelete& request = {});

}  // namespace zentarix::core
