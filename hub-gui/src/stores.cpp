/*
 * Finds the hub data folder and reads and writes its three JSON stores: the session, the installed
 * database and the telemetry config. The folder is local app data, else roaming app data, else the
 * temp folder, with "Zentarix" added. Loads treat a missing or unparsable file as empty or
 * default. Each write first creates the folder, then replaces the file atomically, and the session
 * is written owner-only. Telemetry reads and writes are serialised by one process-wide mutex, and
 * update_telemetry_config does its whole read-change-write under it.
 */
#include "zentarix/hub/stores.hpp"

#include <mutex>

#include <fmt/format.h>

#include "zentarix/common/file_read.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::hub {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataFolderName = "Zentarix";

// Serialises every writer of "hub-telemetry.json" in this process.
std::mutex telemetry_mutex;

// The data folder and its ancestors; failures are left for the write to
// report. The folder itself is created owner-only because it holds the
// bearer token.
void create_data_folder(const fs::path& folder) {
  // Errors are dropped on purpose; if the folder is missing, the atomic write fails and reports
  // it.
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  (void)platform::create_owner_only_folder(folder);
}

// Replaces the file whole (see stores.hpp); `access` keeps the session's
// token to its owner.
Status write_store_file(const fs::path& path, std::string_view content,
                        platform::FileAccess access) {
  // The folder is created on every write, so a store can be saved even if the folder was deleted
  // while the hub was running.
  create_data_folder(path.parent_path());
  return platform::write_file_atomically(path, content, access);
}

Status save_telemetry_config_locked(const TelemetryConfig& config) {
  return write_store_file(telemetry_file_path(), json::write_pretty(config),
                          platform::FileAccess::normal);
}

// Callers must hold telemetry_mutex. A missing file and malformed JSON both yield default
// settings.
TelemetryConfig load_telemetry_config_locked() {
  auto text = read_whole_file(telemetry_file_path());
  if (!text) return TelemetryConfig{};
  auto config = json::read<TelemetryConfig>(*text);
  return config ? *config : TelemetryConfig{};
}

}  // namespace

fs::path hub_data_dir() {
  auto base = platform::known_folder(platform::KnownFolder::local_app_data);
  if (!base) base = platform::known_folder(platform::KnownFolder::roaming_app_data);
  // The temp folder is used only when neither app-data folder can be resolved.
  fs::path root = base ? *base : platform::temp_folder();
  return platform::join_path(root, kDataFolderName);
}

fs::path session_file_path() { return hub_data_dir() / "hub-session.json"; }
fs::path installed_db_file_path() { return hub_data_dir() / "hub-installed.json"; }
fs::path telemetry_file_path() { return hub_data_dir() / "hub-telemetry.json"; }

// A missing or unparsable file counts as signed out.
std::optional<StoredSession> load_stored_session() {
  auto text = read_whole_file(session_file_path());
  if (!text) return std::nullopt;
  auto session = json::read<StoredSession>(*text);
  if (!session) return std::nullopt;
  return std::move(*session);
}

InstalledDb load_installed_db() {
  auto text = read_whole_file(installed_db_file_path());
  if (!text) return {};
  auto db = json::read<InstalledDb>(*text);
  if (!db) return {};
  return std::move(*db);
}

// The in-memory session is replaced only after the file write succeeds, so a failed write leaves
// both the state and the file as they were.
Result<SessionSummary> save_session(AppState& state, SessionResponse response,
                                    std::string api_base) {
  StoredSession session{std::move(response.token),       response.expires_at,
                        std::move(response.end_user_id), std::move(response.email),
                        std::move(response.display_name), std::move(api_base)};
  const fs::path path = session_file_path();
  if (auto written =
          write_store_file(path, json::write_pretty(session), platform::FileAccess::owner_only);
      !written) {
    // The error starts with "write session to <path>" and keeps the write failure as its cause.
    return fail(make_error(fmt::format("write session to {}", platform::path_to_text(path)),
                           written.error()));
  }
  // The summary is taken before `session` is moved into the state.
  SessionSummary summary = session_summary(session);
  state.session.set(std::move(session));
  return summary;
}

Status save_installed_db(const InstalledDb& db) {
  return write_store_file(installed_db_file_path(), json::write_pretty(db),
                          platform::FileAccess::normal);
}

TelemetryConfig load_telemetry_config() {
  std::lock_guard guard(telemetry_mutex);
  return load_telemetry_config_locked();
}

Status save_telemetry_config(const TelemetryConfig& config) {
  std::lock_guard guard(telemetry_mutex);
  return save_telemetry_config_locked(config);
}

// Because the load, the change and the save happen under one lock, two concurrent updates cannot
// overwrite each other. If the file is unreadable, the change is applied to default settings.
Result<TelemetryConfig> update_telemetry_config(
    const std::function<void(TelemetryConfig&)>& change) {
  std::lock_guard guard(telemetry_mutex);
  TelemetryConfig config = load_telemetry_config_locked();
  change(config);
  // On a failed save, the error is returned and the changed copy is dropped.
  if (auto saved = save_telemetry_config_locked(config); !saved) return fail(saved.error());
  return config;
}

}  // namespace zentarix::hub
