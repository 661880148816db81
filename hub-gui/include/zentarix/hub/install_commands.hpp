#pragma once
// Installing and uninstalling an app from the page: the blocking jobs that
// drive the installer core, and the two commands that run them and keep the
// installed-apps map and "hub-installed.json" in step with the disk.
//
//   install_job:   manifest request -> verify -> download -> install -> delete payload
//   uninstall_job: uninstall_app on the recorded install directory
//
// The jobs block and run on the runtime's blocking pool; the commands are
// tasks that never hold the `installed` lock while a job runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/records.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/shell/runtime.hpp"

namespace zentarix::hub {

// Log target of the hub's own events.
inline constexpr std::string_view kHubLogTarget = "zentarix_hub_gui";
// Sub-folder of the system temporary folder that receives downloaded payloads.
inline constexpr std::string_view kPayloadFolderName = "zentarix-hub-install";

// The page's `args` of app_install. May also arrive as an array of two or
// three values in this order.
struct InstallArgs {
  std::string license_id;
  std::string session_id;
  // Absent or null: the default platform; any text, even empty, is sent as is.
  std::optional<std::string> platform_override;
};
ZENTARIX_JSON_RECORD(InstallArgs, (license_id, "licenseId"), (session_id, "sessionId"),
                     (platform_override, "platformOverride"))

// The page's `args` of app_uninstall. May also arrive as a one-element array.
struct UninstallArgs {
  std::string license_id;
};
ZENTARIX_JSON_RECORD(UninstallArgs, (license_id, "licenseId"))

// What app_install resolves with.
struct InstallResult {
  std::string license_id;
  std::string install_dir;
  std::string executable;
  std::string installed_version;
};
ZENTARIX_JSON_RECORD(InstallResult, license_id, install_dir, executable, installed_version)

// What a successful install_job hands back: the reply and the entry to record.
struct InstallJobOutcome {
  InstallResult result;
  InstalledEntry entry;
};

// Argument readers (the object form, or the array form described above).
// Errors carry no position and no command name; the dispatcher adds those.
Result<InstallArgs> read_install_args(const json::Value& value);
Result<UninstallArgs> read_uninstall_args(const json::Value& value);

// The platform asked for: the override when given, else "windows-x64".
std::string install_platform(const InstallArgs& args);

// Compact body, keys ascending: installer_version, license_id, platform, session_id.
std::string manifest_request_body(std::string_view license_id, std::string_view session_id,
                                  std::string_view platform);

// temp folder / "zentarix-hub-install".
std::filesystem::path payload_folder();

// Blocking. Errors of each step are returned unchanged, without added context.
Result<InstallJobOutcome> install_job(std::string license_id, std::string session_id,
                                      std::string platform, std::string api_base);
// Blocking: uninstall_app on `install_dir`, its result unchanged.
Status uninstall_job(std::string install_dir);

// The commands. Both refuse at once, with "license {} is already being
// installed or uninstalled", while another install or uninstall of the same
// licence identifier is running in this process: two of them would write
// into the same install directory together.
shell::Task<CommandAnswer> app_install(AppState& state, InstallArgs args);
shell::Task<CommandAnswer> app_uninstall(AppState& state, UninstallArgs args);

}  // namespace zentarix::hub
