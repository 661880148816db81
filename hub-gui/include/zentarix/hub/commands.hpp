#pragma once
// The bodies of the page's commands. Each answers once: with the JSON text
// the page's promise resolves with, or with the text it rejects with.
// Synchronous commands run on the calling thread (the window's main thread);
// asynchronous ones are tasks on the shell's runtime whose web-API calls run
// as blocking jobs. dispatch.hpp matches names and reads arguments.

#include "zentarix/common/version.hpp"
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/json.hpp"
#include "zentarix/hub/records.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/shell/app_handle.hpp"
#include "zentarix/shell/runtime.hpp"

namespace zentarix::hub {

// What hub_info and check_for_update report about this program.
inline constexpr std::string_view kReportedVersion = kVersion;
inline constexpr std::string_view kReportedPlatform = kPlatform;

struct HubInfo {
  std::string version;
  std::string api_base;
  std::string platform;
  std::string core_version;
  std::uint64_t installed_count = 0;
};
ZENTARIX_JSON_RECORD(HubInfo, version, api_base, platform, core_version, installed_count)

struct UpdateCheckResult {
  bool update_available = false;
  std::optional<std::string> latest_version;
  std::string current_version;
  std::optional<std::string> error;
};
ZENTARIX_JSON_RECORD(UpdateCheckResult, update_available, latest_version, current_version, error)

// Resolved: compact JSON text. Rejected: the error text.
using CommandAnswer = std::expected<std::string, std::string>;

// "task join: {}" — how a blocking job that did not run to its end is reported.
std::string join_error_text(const shell::JoinError& error);

// ---- Synchronous -----------------------------------------------------------------

CommandAnswer hub_info(const AppState& state);
// SessionSummary, or null when signed out.
CommandAnswer auth_get_session(const AppState& state);
CommandAnswer telemetry_get_opt_in();
// Changes opt_in only; last_sent_at stays as stored.
CommandAnswer telemetry_set_opt_in(bool opt_in);

// ---- Asynchronous: account ---------------------------------------------------------

shell::Task<CommandAnswer> auth_login(AppState& state, std::string email, std::string password);
shell::Task<CommandAnswer> auth_register(AppState& state, std::string email, std::string password,
                                         std::optional<std::string> display_name);
// Always resolves with null; the local sign-out happens whatever the web API says.
shell::Task<CommandAnswer> auth_logout(AppState& state);
shell::Task<CommandAnswer> auth_whoami(AppState& state);

// ---- Asynchronous: library and update ----------------------------------------------

shell::Task<CommandAnswer> library_list(AppState& state);
// Local install data (installed_version, install_dir) overrides the web
// API's for the apps installed here; nothing else changes, nothing is added.
std::vector<LibraryEntry> merge_installed_into_library(const AppState& state,
                                                       std::vector<LibraryEntry> licenses);

shell::Task<UpdateCheckResult> check_for_update_result(shell::AppHandle app);
// Always resolves, with UpdateCheckResult.
shell::Task<CommandAnswer> check_for_update(shell::AppHandle app);

}  // namespace zentarix::hub
