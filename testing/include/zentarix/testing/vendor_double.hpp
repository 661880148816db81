#pragma once
// A stand-in for the vendor's web API, for tests and the local demo: a
// cpp-httplib server on 127.0.0.1 (a free port, its own thread) that speaks
// the seven endpoints the hub uses, signs manifests with the test keys, serves
// payloads at /payloads/<name>, and records every request it receives.
//
//   zentarix::testing::VendorDouble api;
//   api.add_account({.email = "ann@example.test", .password = "pw"});
//   api.set_library("ann@example.test", {{.license_id = "lic-1", ...}});
//   // point the hub at api.base_url()
//
// Per endpoint a test may replace the answer (status and body), make it
// malformed JSON, or stall before the headers or in the middle of the body.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"

namespace zentarix::testing {

enum class Endpoint { login, register_account, logout, me, library, heartbeat, manifest };

// The path an endpoint is served at, e.g. "/v1/end-user/login".
std::string_view endpoint_path(Endpoint endpoint);

struct EndpointBehaviour {
  // Answer with this status and `body` (as application/json) instead of the
  // normal answer.
  std::optional<int> status;
  std::string body;
  // Answer 200 with a body that is not JSON.
  bool malformed_json = false;
  // Wait this long before sending status and headers.
  std::chrono::milliseconds stall_before_headers{0};
  // Send the headers and the first half of the body, then wait this long
  // before the rest.
  std::chrono::milliseconds stall_in_body{0};
};

struct Account {
  std::string email;
  std::string password;
  std::optional<std::string> display_name;
  std::string id;  // filled in when empty
  std::string status = "active";
  // An account made through the register endpoint gets the time it was
  // registered instead.
  std::string created_at = "2024-01-15T09:30:00Z";
};

// One library entry as the double sends it. Times are sent as given, so a
// test can send any offset.
struct License {
  std::string license_id;
  std::string license_key_prefix = "ZX-TEST";
  std::string app_id;
  std::string app_name;
  std::string publisher = "Test Publisher";
  std::string status = "active";
  std::string created_at = "2024-02-01T12:00:00Z";
  std::uint32_t downloads_used = 0;
  std::uint32_t download_limit_total = 5;
};

inline constexpr std::string_view kUnknownSigningKey = "unknown";

// What the manifest endpoint issues for one licence identifier.
struct ManifestApp {
  std::string app_id = "app-test";
  std::string name = "Test App";
  std::string publisher = "Test Publisher";
  std::string version = "1.2.3";
  std::string platform = "windows-x64";
  // Served at /payloads/<payload_name>; its SHA-256 and size go into the
  // manifest.
  std::string payload_name = "test-app.exe";
  std::string payload_bytes = "MZ test payload";
  // Announced instead of the double's own address of the payload, for a
  // download host of the test's own.
  std::optional<std::string> download_url;
  bool include_sha256 = true;
  // Announced instead of the payload's real SHA-256 (when include_sha256).
  std::optional<std::string> announced_sha256;
  std::string artifact_type = "exe";
  // Default: default_install_dir_template "$LOCALAPPDATA/Programs/<name>" (with
  // backslashes on Windows),
  // executable = payload_name, no shortcuts.
  std::optional<json::Value> install_options;
  // The manifest's own license_id; default: the one requested.
  std::optional<std::string> license_id;
  // Default: issued now, expires in one hour. Sent as given.
  std::optional<std::string> issued_at;
  std::optional<std::string> expires_at;
  std::uint32_t schema_version = 1;
  // Test key that signs ("manifest-primary" or "manifest-secondary"), or
  // kUnknownSigningKey: a fresh key that no build trusts.
  std::string key_name = "manifest-primary";
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of the first header with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct HeartbeatTally {
  std::uint32_t accepted = 0;
  std::uint32_t rejected_unclaimed = 0;
};

class VendorDouble {
 public:
  // Starts serving at once on `port` (0: a free one); a port that cannot be
  // bound is a fatal error of the test set-up.
  explicit VendorDouble(int port = 0);
  ~VendorDouble();
  VendorDouble(const VendorDouble&) = delete;
  VendorDouble& operator=(const VendorDouble&) = delete;

  // "http://127.0.0.1:<port>", no trailing slash.
  std::string base_url() const;
  int port() const;

  // Returns the account's id.
  std::string add_account(Account account);
  void set_library(const std::string& email, std::vector<License> licenses);
  // Signs the account in directly and returns a valid bearer token.
  std::string issue_token(const std::string& email);
  void set_manifest_app(const std::string& license_id, ManifestApp app);
  // The answer of the last accepted heartbeat (per account, not summed).
  HeartbeatTally last_heartbeat() const;

  void set_behaviour(Endpoint endpoint, EndpointBehaviour behaviour);
  void clear_behaviour(Endpoint endpoint);
  // Ends every stall in progress now (later stalls wait as configured), so a
  // test can hold an answer back exactly until it has done its part.
  void release_stalls();

  // Keeps the accounts and their sign-in sessions in `file` from now on, as
  // a real vendor keeps them across its restarts: takes them from the file
  // when it exists (over accounts of the same email added before), then
  // rewrites it after every change. A file that cannot be read is an error,
  // and the double goes on without one.
  Status keep_state_in(const std::filesystem::path& file);

  // Every request so far, in arrival order (payload downloads included).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

  // Stops serving; called by the destructor. Stalled answers are cut short.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentarix::testing
