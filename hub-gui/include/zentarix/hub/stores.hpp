#pragma once
// The hub data folder and its three files: "hub-session.json",
// "hub-installed.json", "hub-telemetry.json".
//
// Loads never fail: a missing or malformed file gives no session, an empty
// database, or the default telemetry setting, silently. Saves replace a file
// atomically (a temporary file in the same folder, flushed to disk, renamed
// over the target), so a failed or interrupted save leaves the old content.
// The data folder is created owner-only (it holds the bearer token) and the
// session file is readable by its owner alone.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "zentarix/common/error.hpp"
#include "zentarix/hub/records.hpp"
#include "zentarix/hub/state.hpp"

namespace zentarix::hub {

// "Zentarix" inside the local application-data folder, else the roaming one,
// else the temporary folder. Not created here.
std::filesystem::path hub_data_dir();
std::filesystem::path session_file_path();
std::filesystem::path installed_db_file_path();
std::filesystem::path telemetry_file_path();

// Start-up only.
std::optional<StoredSession> load_stored_session();
InstalledDb load_installed_db();

// Writes "hub-session.json" first and replaces state.session only after the
// write succeeded. Error: "write session to {path}" with the OS error as cause.
Result<SessionSummary> save_session(AppState& state, SessionResponse response,
                                    std::string api_base);

// The caller holds state.installed's lock. Error: the OS error text alone.
Status save_installed_db(const InstalledDb& db);

// Read anew on every use; the default when missing or unreadable.
TelemetryConfig load_telemetry_config();
// Error: the OS error text alone.
Status save_telemetry_config(const TelemetryConfig& config);

// Load, change, save under one process-wide mutex, so two writers that each
// change one field (the opt-in setting, the heartbeat's last_sent_at) never
// lose each other's change. Returns the saved setting.
Result<TelemetryConfig> update_telemetry_config(
    const std::function<void(TelemetryConfig&)>& change);

}  // namespace zentarix::hub
