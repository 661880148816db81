// app_install and app_uninstall: the hub's side of installing. The installer
// core does the work on a blocking thread; the command records the outcome in
// the installed-apps map and rewrites "hub-installed.json" under the
// `installed` lock.

#include "zentarix/hub/install_commands.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/common/uuid.hpp"
#include "zentarix/core/download.hpp"
#include "zentarix/core/install.hpp"
#include "zentarix/core/manifest.hpp"
#include "zentarix/core/uninstall.hpp"
#include "zentarix/hub/api_client.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::hub {

namespace fs = std::filesystem;

namespace {

// ---- One operation per licence identifier at a time ------------------------------

// Licence identifiers with an install or uninstall running in this process.
// Its mutex is held only to test-and-insert or to erase, never across a wait,
// and never together with one of AppState's locks.
struct BusyLicenses {
  std::mutex mutex;
  std::set<std::string> ids;
};

BusyLicenses& busy_licenses() {
  static BusyLicenses busy;
  return busy;
}

// Marks one licence identifier busy for as long as it lives, so the mark is
// dropped however the operation ends (answer, error, abandoned task).
struct LicenseClaim {
  explicit LicenseClaim(std::string license_id) : id(std::move(license_id)) {}
  LicenseClaim(const LicenseClaim&) = delete;
  LicenseClaim& operator=(const LicenseClaim&) = delete;
  ~LicenseClaim() {
    BusyLicenses& busy = busy_licenses();
    std::lock_guard guard(busy.mutex);
    busy.ids.erase(id);
  }
  std::string id;
};

// None when the identifier is already busy.
std::unique_ptr<LicenseClaim> claim_license(const std::string& license_id) {
  BusyLicenses& busy = busy_licenses();
  std::lock_guard guard(busy.mutex);
  if (!busy.ids.insert(license_id).second) return nullptr;
  return std::make_unique<LicenseClaim>(license_id);
}

std::string busy_text(std::string_view license_id) {
  return fmt::format("license {} is already being installed or uninstalled", license_id);
}

template <class T>
std::unexpected<std::string> reject(const Result<T>& failed) {
  return std::unexpected(failed.error().full_text());
}

}  // namespace

// ---- Arguments ------------------------------------------------------------------------

Result<InstallArgs> read_install_args(const json::Value& value) {
  if (value.is_array()) {
    // platformOverride may be left off the end of the array form.
    if (value.size() == 2) {
      json::Value padded = value;
      padded.push_back(nullptr);
      return json::from_value<InstallArgs>(padded);
    }
    if (value.size() != 3) {
      return fail(fmt::format("invalid length {}, expected struct InstallArgs with 2 or 3 elements",
                              value.size()));
    }
  }
  return json::from_value<InstallArgs>(value);
}

Result<UninstallArgs> read_uninstall_args(const json::Value& value) {
  return json::from_value<UninstallArgs>(value);
}

std::string install_platform(const InstallArgs& args) {
  return args.platform_override.value_or(std::string(kReportedPlatform));
}

std::string manifest_request_body(std::string_view license_id, std::string_view session_id,
                                  std::string_view platform) {
  JsonBody body;
  body.emplace("installer_version", std::string(kReportedVersion));
  body.emplace("license_id", std::string(license_id));
  body.emplace("platform", std::string(platform));
  body.emplace("session_id", std::string(session_id));
  return json::write_compact(json::Value(body));
}

fs::path payload_folder() {
  return platform::join_path(platform::temp_folder(), kPayloadFolderName);
}

// ---- Blocking jobs ------------------------------------------------------------------

Result<InstallJobOutcome> install_job(std::string license_id, std::string session_id,
                                      std::string platform, std::string api_base) {
  // The manifest endpoint is public: the licence and session identify the
  // request, so no bearer token is sent.
  const std::string body = manifest_request_body(license_id, session_id, platform);
  auto answer = api_request("POST", api_base, kManifestPath, body, std::nullopt);
  if (!answer) return fail(answer.error());
  auto envelope = json::read<core::ManifestEnvelope>(*answer);
  if (!envelope) return fail(envelope.error());
  auto manifest = core::verify_manifest(envelope->manifest_b64, envelope->signature_b64,
                                        core::trusted_manifest_keys());
  if (!manifest) return fail(manifest.error());

  const fs::path folder = payload_folder();
  std::error_code ignored;
  fs::create_directories(folder, ignored);  // a failure shows up in the download
  // A fresh name per install, so concurrent installs never share a file.
  const fs::path payload = platform::join_path(folder, fmt::format("payload-{}.bin", uuid_v4()));
  const core::DownloadRequest request{.dest = payload,
                                      .expected_size = manifest->payload.size_bytes,
                                      .expected_sha256 = manifest->payload.sha256_hex,
                                      .user_agent = std::nullopt};
  if (auto downloaded = core::download_payload(manifest->payload.download_url, request);
      !downloaded) {
    return fail(downloaded.error());
  }
  // On failure the payload stays where it is, for a look at what was refused.
  auto installed = core::install_app(*manifest, payload);
  if (!installed) return fail(installed.error());
  fs::remove(payload, ignored);

  const std::string install_dir = platform::path_to_text(installed->install_dir);
  const core::AppInfo& app = manifest->app;
  InstallJobOutcome outcome;
  outcome.result = InstallResult{.license_id = license_id,
                                 .install_dir = install_dir,
                                 .executable = platform::path_to_text(installed->exe_path),
                                 .installed_version = app.version};
  outcome.entry = InstalledEntry{.license_id = std::move(license_id),
                                 .app_id = app.id,
                                 .app_name = app.name,
                                 .publisher = app.publisher,
                                 .install_dir = install_dir,
                                 .installed_at = now_utc(),
                                 .installed_version = app.version};
  return outcome;
}

Status uninstall_job(std::string install_dir) {
  return core::uninstall_app(platform::path_from_text(install_dir));
}

// ---- Commands -------------------------------------------------------------------------

shell::Task<CommandAnswer> app_install(AppState& state, InstallArgs args) {
  std::string api_base = current_api_base(state);
  // The token is only a sign-in check here; the manifest request goes without it.
  if (!current_token(state)) co_return std::unexpected(std::string("Not signed in"));
  const auto claim = claim_license(args.license_id);
  if (!claim) co_return std::unexpected(busy_text(args.license_id));

  auto job = [license_id = args.license_id, session_id = std::move(args.session_id),
              platform = install_platform(args), api_base = std::move(api_base)]() mutable {
    return install_job(std::move(license_id), std::move(session_id), std::move(platform),
                       std::move(api_base));
  };
  auto joined = co_await shell::run_blocking(std::move(job));
  if (!joined) co_return std::unexpected(join_error_text(joined.error()));
  if (!*joined) co_return reject(*joined);
  const InstallJobOutcome& outcome = **joined;

  state.installed.with([&outcome](InstalledDb& db) {
    db.entries.insert_or_assign(outcome.entry.license_id, outcome.entry);
    // The install itself succeeded: the map keeps the entry and the next
    // successful save writes it out.
    if (auto saved = save_installed_db(db); !saved) {
      log::emit(log::Level::warn, kHubLogTarget,
                fmt::format("save installed db failed: {}", saved.error().plain_text()));
    }
  });
  co_return json::write_compact(outcome.result);
}

shell::Task<CommandAnswer> app_uninstall(AppState& state, UninstallArgs args) {
  const auto claim = claim_license(args.license_id);
  if (!claim) co_return std::unexpected(busy_text(args.license_id));
  const std::string& license_id = args.license_id;
  std::optional<std::string> install_dir =
      state.installed.with([&license_id](const InstalledDb& db) -> std::optional<std::string> {
        auto found = db.entries.find(license_id);
        if (found == db.entries.end()) return std::nullopt;
        return found->second.install_dir;
      });
  if (!install_dir) {
    co_return std::unexpected(fmt::format("license {} is not installed locally", license_id));
  }

  auto job = [install_dir = std::move(*install_dir)]() mutable {
    return uninstall_job(std::move(install_dir));
  };
  auto joined = co_await shell::run_blocking(std::move(job));
  if (!joined) co_return std::unexpected(join_error_text(joined.error()));
  if (!*joined) co_return reject(*joined);

  state.installed.with([&license_id](InstalledDb& db) {
    db.entries.erase(license_id);
    if (auto saved = save_installed_db(db); !saved) {
      log::emit(log::Level::warn, kHubLogTarget,
                fmt::format("save installed db (after uninstall) failed: {}",
                            saved.error().plain_text()));
    }
  });
  co_return std::string("null");
}

}  // namespace zentarix::hub
