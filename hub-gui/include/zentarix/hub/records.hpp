#pragma once
// The hub's records: what it stores in its files and what it exchanges with
// the vendor's web API. Each is declared once; reading and writing follow
// the declaration (field order = key order in files and answers).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zentarix/common/json.hpp"
#include "zentarix/common/time.hpp"

namespace zentarix::hub {

// ---- Sign-in / registration answer -------------------------------------------

struct SessionResponse {
  std::string token;
  Timestamp expires_at;
  std::string end_user_id;
  std::string email;
  std::optional<std::string> display_name;
};
ZENTARIX_JSON_RECORD(SessionResponse, token, expires_at, end_user_id, email, display_name)

// ---- Stored in the hub data folder --------------------------------------------

// "hub-session.json". expires_at is never compared with the clock; api_base
// is kept for reference only.
struct StoredSession {
  std::string token;
  Timestamp expires_at;
  std::string end_user_id;
  std::string email;
  std::optional<std::string> display_name;
  std::string api_base;
};
ZENTARIX_JSON_RECORD(StoredSession, token, expires_at, end_user_id, email, display_name, api_base)

// One app installed by the hub.
struct InstalledEntry {
  std::string license_id;
  std::string app_id;
  std::string app_name;
  std::string publisher;
  std::string install_dir;
  Timestamp installed_at;
  std::string installed_version;
};
ZENTARIX_JSON_RECORD(InstalledEntry, license_id, app_id, app_name, publisher, install_dir,
                     installed_at, installed_version)

// "hub-installed.json": licence identifier -> entry. Iteration order is
// unspecified, and so is the order of the members in the file.
struct InstalledDb {
  std::unordered_map<std::string, InstalledEntry> entries;
};
ZENTARIX_JSON_RECORD(InstalledDb, entries)

// "hub-telemetry.json". The default (no file, or a file that does not read)
// is opt-in with nothing sent yet.
struct TelemetryConfig {
  bool opt_in = true;
  std::optional<Timestamp> last_sent_at;
};
ZENTARIX_JSON_RECORD(TelemetryConfig, opt_in, last_sent_at)

// ---- What the page sees of a session: never the token or the API base ----------

struct SessionSummary {
  std::string end_user_id;
  std::string email;
  std::optional<std::string> display_name;
  Timestamp expires_at;
};
ZENTARIX_JSON_RECORD(SessionSummary, end_user_id, email, display_name, expires_at)

// ---- Web-API answers and requests ----------------------------------------------

struct MeResponse {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::string status;
  Timestamp created_at;
  std::optional<Timestamp> last_login_at;
};
ZENTARIX_JSON_RECORD(MeResponse, id, email, display_name, status, created_at, last_login_at)

struct LibraryEntry {
  std::string license_id;
  std::string license_key_prefix;
  std::string app_id;
  std::string app_name;
  std::string publisher;
  std::string status;
  Timestamp created_at;
  std::uint32_t downloads_used = 0;
  std::uint32_t download_limit_total = 0;
  // Filled from the local install data when the app is installed here.
  std::optional<std::string> installed_version;
  std::optional<std::string> install_dir;
};
ZENTARIX_JSON_RECORD(LibraryEntry, license_id, license_key_prefix, app_id, app_name, publisher,
                     status, created_at, downloads_used, download_limit_total, installed_version,
                     install_dir)

struct LibraryResponse {
  std::vector<LibraryEntry> licenses;
};
ZENTARIX_JSON_RECORD(LibraryResponse, licenses)

struct HeartbeatItem {
  std::string license_id;
  std::optional<std::string> installed_build_id;
  std::optional<std::string> installed_version_string;
};
ZENTARIX_JSON_RECORD(HeartbeatItem, license_id, installed_build_id, installed_version_string)

struct HeartbeatRequest {
  std::vector<HeartbeatItem> installed;
  std::string client_version;
};
ZENTARIX_JSON_RECORD(HeartbeatRequest, installed, client_version)

struct HeartbeatResponseDto {
  std::uint32_t accepted = 0;
  std::uint32_t rejected_unclaimed = 0;
  std::uint32_t rejected_bad_build = 0;
};
ZENTARIX_JSON_RECORD(HeartbeatResponseDto, accepted, rejected_unclaimed, rejected_bad_build)

}  // namespace zentarix::hub
