// Installing and uninstalling the way the page does it: app_install and
// app_uninstall through the command handler, against the vendor web-API
// double, with the real installer core. The user's folders, the temp folder
// and the current user's registry live in a test folder of their own; the
// code-signature check is substituted.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/json.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/core/manifest.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::Endpoint;
using testing::ScopedEnv;
using testing::TempDir;

// The account registered on the double; the fixture signs in with it.
constexpr const char* kEmail = "ann@example.test";
// The content the double serves as the payload; both the installed executable and any kept payload
// file must hold exactly these bytes.
constexpr const char* kPayloadBytes = "MZ test payload";
// What replacing a folder that is not empty with a file reports.
#ifdef _WIN32
constexpr int kFolderInTheWay = 5;  // ERROR_ACCESS_DENIED
#else
// Used with os_error_text to build the expected warning text when a save of the installed file
// fails.
constexpr int kFolderInTheWay = EISDIR;
#endif

// The error_code overload turns a missing folder into an empty list instead of an exception, since
// the payload folder may not exist when a test checks it.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Events of the hub's own log target, collected from whichever thread emits them.
struct HubLog {
  std::mutex mutex;
  std::vector<log::Event> events;

  // Returns a copy taken under the lock.
  std::vector<log::Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Each test redirects the user's folders into its own temporary folder, replaces the signature
// check with a recorder, captures the hub log, and builds a signed-in state against an API double
// whose library holds lic-1 with a default manifest app. Declaration order matters: temp comes
// before folders, which uses its path, and api before state, which uses api's URL.
class InstallCommands : public ::testing::Test {
 protected:
  InstallCommands() {
    // Unsets the variable for the fixture's lifetime, since the ScopedEnv is held in env until
    // teardown.
    set_env("ZENTARIX_UNINSTALL_RELOCATED", std::nullopt);

    // The substitute records each checked path and returns whatever run is in signature at that
    // moment, so a test can change signature before installing.
    platform::set_signature_checker_for_tests(
        [this](const fs::path& exe) -> Result<platform::SignatureCheckRun> {
          // checker_mutex guards checked against calls from another thread than the test's.
          std::lock_guard lock(checker_mutex);
          checked.push_back(exe);
          return signature;
        });
    log::set_capture_hook([log = hub_log](const log::Event& event) {
      // Only the hub's own log target is kept, so the warning counts below are not disturbed by
      // other logging.
      if (event.target != kHubLogTarget) return;
      std::lock_guard lock(log->mutex);
      log->events.push_back(event);
    });

    api.add_account({.email = kEmail, .password = "pw"});
    api.set_library(kEmail, {{.license_id = "lic-1", .app_id = "app-test", .app_name = "Test App"}});
    api.set_manifest_app("lic-1", {});
    state = std::make_shared<AppState>(
        build_app_state(api.base_url(), testing::signed_in_session(api, kEmail), {}));
    driver = testing::make_command_driver(state);
  }

  // Both hooks capture this fixture, so they are cleared before its members are destroyed.
  ~InstallCommands() override {
    log::set_capture_hook({});
    platform::set_signature_checker_for_tests({});
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    // Each ScopedEnv sits behind a unique_ptr in env, so the setting lasts until the fixture is
    // destroyed.
    env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  testing::Answer call(const std::string& command, const std::string& args) {
    return testing::call(driver, command, args);
  }
  testing::Answer install(const std::string& license_id, const std::string& extra = "") {
    // extra is spliced in after sessionId inside the args object, so it must begin with a comma.
    return call("app_install", R"({"args":{"licenseId":")" + license_id +
                                   R"(","sessionId":"sess-9")" + extra + "}}");
  }
  testing::Answer uninstall(const std::string& license_id) {
    return call("app_uninstall", R"({"args":{"licenseId":")" + license_id + R"("}})");
  }

  fs::path local() const { return folders.local_app_data(); }
  fs::path tmp() const { return folders.temp(); }
  // The folder under the temp folder where downloaded payloads are kept.
  fs::path payloads() const { return tmp() / "zentarix-hub-install"; }
  // The folder the default manifest app installs into, named after its app name under Programs.
  fs::path app_dir() const { return local() / "Programs" / "Test App"; }
  fs::path installed_file() const { return local() / "Zentarix" / "hub-installed.json"; }

  // A copy of the in-memory map; file_db reads the saved copy and gives nullopt when no file
  // exists.
  InstalledDb map() const { return state->installed.copy(); }
  std::optional<InstalledDb> file_db() const {
    if (!fs::exists(installed_file())) return std::nullopt;
    auto db = json::read<InstalledDb>(testing::read_file(installed_file()));
    // An unparsable file fails the test and gives nullopt.
    EXPECT_TRUE(db) << db.error().full_text();
    return db ? std::optional<InstalledDb>(*db) : std::nullopt;
  }
  std::size_t manifest_requests() const {
    return api.requests_to("/v1/public/installer/manifest").size();
  }
  std::size_t payload_requests() const {
    std::size_t count = 0;
    // Counts every request whose path starts with /payloads/, whatever payload name it uses.
    for (const auto& r : api.requests()) count += r.path.starts_with("/payloads/") ? 1 : 0;
    return count;
  }
  // A hub-installed.json that cannot be replaced: a folder that is not empty.
  void block_installed_file() const {
    // A non-empty folder at the file's own path, so replacing it with a file fails with
    // kFolderInTheWay.
    fs::create_directories(installed_file() / "occupied");
  }

  TempDir temp;
  testing::ScopedUserFolders folders{temp.path()};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::shared_ptr<HubLog> hub_log = std::make_shared<HubLog>();
  std::mutex checker_mutex;
  std::vector<fs::path> checked;
  // A run with code 0 and no output; the first test shows installs go through with it.
  platform::SignatureCheckRun signature{0, ""};
  testing::VendorDouble api;
  std::shared_ptr<AppState> state;
  testing::CommandDriver driver;
};

// ---- Install ----------------------------------------------------------------------------

TEST_F(InstallCommands, InstallRecordsTheAppAndDeletesThePayload) {
  const Timestamp before = now_utc();
  // The install runs between two clock readings that bound the recorded installed_at.
  const testing::Answer answer = install("lic-1");
  const Timestamp after = now_utc();
  ASSERT_TRUE(answer.resolved) << answer.payload;

  const std::string dir = app_dir().string();
  const std::string executable = dir + platform::preferred_separator() + "test-app.exe";
  // json::Value(...).dump() quotes and escapes each path, so the expected text matches on systems
  // whose separator must be escaped in JSON.
  EXPECT_EQ(answer.payload, R"({"license_id":"lic-1","install_dir":)" + json::Value(dir).dump() +
                                R"(,"executable":)" + json::Value(executable).dump() +
                                R"(,"installed_version":"1.2.3"})");
  EXPECT_EQ(testing::read_file(app_dir() / "test-app.exe"), kPayloadBytes);
  // Checked under a fresh name beside the executable, before it took the executable's name.
  ASSERT_EQ(checked.size(), 1u);
  // Only one path was checked, and it lies in the app folder.
  EXPECT_EQ(checked[0].parent_path(), app_dir());

  // The payload folder exists and holds nothing of this install.
  EXPECT_TRUE(fs::is_directory(payloads()));
  // The folder exists but is empty: this install's payload file has been deleted.
  EXPECT_THAT(names_in(payloads()), IsEmpty());

  const InstalledDb db = map();
  ASSERT_EQ(db.entries.size(), 1u);
  const InstalledEntry& entry = db.entries.at("lic-1");
  EXPECT_EQ(entry.license_id, "lic-1");
  EXPECT_EQ(entry.app_id, "app-test");
  EXPECT_EQ(entry.app_name, "Test App");
  // The publisher comes from the manifest, not from the library entry.
  EXPECT_EQ(entry.publisher, "Test Publisher");
  EXPECT_EQ(entry.install_dir, dir);
  EXPECT_EQ(entry.installed_version, "1.2.3");
  EXPECT_GE(entry.installed_at, before);
  EXPECT_LE(entry.installed_at, after);

  const auto on_disk = file_db();
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->entries.size(), 1u);
  // The saved entry must equal the in-memory one in its compact JSON form.
  EXPECT_EQ(json::write_compact(on_disk->entries.at("lic-1")), json::write_compact(entry));

  // One manifest request: public (no token), the four keys in byte order.
  const auto requests = api.requests_to("/v1/public/installer/manifest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The manifest request carries no session token at all.
  EXPECT_FALSE(requests[0].header("authorization").has_value());
  // The body holds the fixed installer version and the default platform, next to the licence and
  // session ids from the arguments.
  EXPECT_EQ(requests[0].body,
            R"({"installer_version":"1.0.17","license_id":"lic-1","platform":"windows-x64","session_id":"sess-9"})");
  // The payload is fetched with the installer core's own user agent.
  const auto downloads = api.requests_to("/payloads/test-app.exe");
  ASSERT_EQ(downloads.size(), 1u);
  // The payload download identifies itself with the installer core's version text.
  EXPECT_EQ(downloads[0].header("user-agent"), "Zentarix-Installer/1.0.17");
}

TEST_F(InstallCommands, ThePlatformIsTheOverrideWhenOneIsGiven) {
  // Each case installs over the one before.
  struct Case {
    std::string args;
    std::string platform;
  };
  // A missing or null override gives the default "windows-x64", an empty string is sent as given,
  // and the array form takes licence, session and an optional platform by position.
  const std::vector<Case> cases = {
      {R"({"licenseId":"lic-1","sessionId":"s"})", "windows-x64"},
      {R"({"licenseId":"lic-1","sessionId":"s","platformOverride":null})", "windows-x64"},
      {R"({"licenseId":"lic-1","sessionId":"s","platformOverride":""})", ""},
      {R"({"licenseId":"lic-1","sessionId":"s","platformOverride":"windows-arm64"})",
       "windows-arm64"},
      {R"(["lic-1","s"])", "windows-x64"},
      {R"(["lic-1","s",null])", "windows-x64"},
      {R"(["lic-1","s","windows-arm64"])", "windows-arm64"},
  };
  for (const Case& c : cases) {
    // Only this case's requests are counted, so exactly one manifest request is expected each
    // time.
    api.clear_requests();
    const testing::Answer answer = call("app_install", R"({"args":)" + c.args + "}");
    EXPECT_TRUE(answer.resolved) << c.args << ": " << answer.payload;
    const auto requests = api.requests_to("/v1/public/installer/manifest");
    ASSERT_EQ(requests.size(), 1u) << c.args;
    const auto body = json::parse_value(requests[0].body);
    ASSERT_TRUE(body) << c.args;
    // Each case checks the platform and the session id read back from the manifest request body.
    EXPECT_EQ((*body)["platform"], c.platform) << c.args;
    EXPECT_EQ((*body)["session_id"], "s") << c.args;
  }
}

TEST_F(InstallCommands, ArgumentsAreReadBeforeAnythingIsSent) {
  struct Case {
    std::string command;
    std::string args;
    std::string refusal;
  };
  // app_install needs its fields wrapped in "args"; inside, missing fields are named in camelCase,
  // a wrong type is reported, and the array form must have 2 or 3 elements, while app_uninstall's
  // array must have exactly 1.
  const std::vector<Case> cases = {
      {"app_install", "{}", "command app_install: missing required argument `args`"},
      {"app_install", R"({"licenseId":"lic-1","sessionId":"s"})",
       "command app_install: missing required argument `args`"},
      {"app_install", R"({"args":{"licenseId":"lic-1"}})",
       "command app_install: argument `args`: missing field `sessionId`"},
      {"app_install", R"({"args":{"license_id":"lic-1","sessionId":"s"}})",
       "command app_install: argument `args`: missing field `licenseId`"},
      {"app_install", R"({"args":{"licenseId":"lic-1","sessionId":"s","platformOverride":5}})",
       "command app_install: argument `args`: invalid type: integer `5`, expected a string"},
      {"app_install", R"({"args":["lic-1"]})",
       "command app_install: argument `args`: invalid length 1, expected struct InstallArgs with 2 "
       "or 3 elements"},
      {"app_install", R"({"args":["lic-1","s","p","q"]})",
       "command app_install: argument `args`: invalid length 4, expected struct InstallArgs with 2 "
       "or 3 elements"},
      {"app_uninstall", R"({"args":null})",
       "command app_uninstall: argument `args`: invalid type: null, expected struct UninstallArgs"},
      {"app_uninstall", R"({"args":["lic-1","lic-2"]})",
       "command app_uninstall: argument `args`: invalid length 2, expected struct UninstallArgs "
       "with 1 element"},
  };
  for (const Case& c : cases) {
    const testing::Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.resolved) << c.args;
    EXPECT_EQ(answer.payload, c.refusal) << c.args;
  }
  // No refused call got as far as asking for a manifest.
  EXPECT_EQ(manifest_requests(), 0u);

  // The one-element array form names the licence.
  const testing::Answer answer = call("app_uninstall", R"({"args":["lic-9"]})");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.payload, "license lic-9 is not installed locally");
}

TEST_F(InstallCommands, InstallNeedsASessionAndSendsNothingWithout) {
  // Clears the session first.
  state->session.set(std::nullopt);
  const testing::Answer answer = install("lic-1");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.payload, "Not signed in");
  // No request is made at all, not even the public manifest request, so the session is checked
  // before anything is sent.
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(map().entries.empty());
}

// Failures before the payload is complete: the page gets the failing step's
// own text, nothing is installed or recorded, and no payload is left behind.
TEST_F(InstallCommands, RefusedManifestsAndBadPayloadsLeaveNothingBehind) {
  // refusal_start is matched as a prefix; downloaded says whether the failing step comes after the
  // payload was fetched.
  struct Case {
    std::string name;
    std::optional<testing::EndpointBehaviour> behaviour;
    std::optional<testing::ManifestApp> app;
    std::string refusal_start;
    bool downloaded;
  };
  testing::ManifestApp unknown_key;
  // A manifest signed with a key the installer does not trust.
  unknown_key.key_name = std::string(testing::kUnknownSigningKey);
  testing::ManifestApp expired;
  // A manifest whose validity ended in 2020, long before the test runs.
  expired.issued_at = "2020-01-01T00:00:00Z";
  expired.expires_at = "2020-01-01T01:00:00Z";
  testing::ManifestApp wrong_checksum;
  // 64 hex digits, the length of a SHA-256 digest, that will not match the payload's real digest.
  wrong_checksum.announced_sha256 = std::string(64, '0');
  testing::ManifestApp missing_payload;
  missing_payload.payload_name = "gone.exe";

  // An envelope that holds only the manifest field, with no signature.
  const std::string half_envelope = R"({"manifest_b64":"e30="})";
  const std::vector<Case> cases = {
      {"403", testing::EndpointBehaviour{.status = 403, .body = R"({"error":"license revoked"})"},
       std::nullopt,
       R"(HTTP 403 /v1/public/installer/manifest: {"error":"license revoked"})", false},
      {"envelope without signature", testing::EndpointBehaviour{.status = 200, .body = half_envelope},
       std::nullopt, json::read<core::ManifestEnvelope>(half_envelope).error().full_text(), false},
      {"unknown key", std::nullopt, unknown_key,
       "manifest signature did not verify against any trusted key (last error: ", false},
      {"expired", std::nullopt, expired, "manifest expired at 2020-01-01T01:00:00Z (now ", false},
      {"checksum mismatch", std::nullopt, wrong_checksum,
       "payload integrity check failed (sha256 mismatch).\nExpected: " + std::string(64, '0'), true},
  };
  for (const Case& c : cases) {
    api.clear_requests();
    // Resets requests and the endpoint's behaviour before each case; cases without their own app
    // use the default one.
    api.clear_behaviour(Endpoint::manifest);
    if (c.behaviour) api.set_behaviour(Endpoint::manifest, *c.behaviour);
    api.set_manifest_app("lic-1", c.app.value_or(testing::ManifestApp{}));

    const testing::Answer answer = install("lic-1");
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_THAT(answer.payload, StartsWith(c.refusal_start)) << c.name;
    if (c.behaviour && c.behaviour->status != 200) {
      // For an HTTP failure the payload is exactly the refusal, not merely prefixed by it.
      EXPECT_EQ(answer.payload, c.refusal_start) << c.name;
    }
    // Only the checksum case fetches the payload; the others fail while the manifest is checked.
    EXPECT_EQ(payload_requests(), c.downloaded ? 1u : 0u) << c.name;
    EXPECT_THAT(names_in(payloads()), IsEmpty()) << c.name;
    EXPECT_FALSE(fs::exists(app_dir())) << c.name;
    EXPECT_TRUE(map().entries.empty()) << c.name;
    // Nothing installed, recorded or saved, and no payload file kept, whichever step failed.
    EXPECT_FALSE(fs::exists(installed_file())) << c.name;
  }
  // The signature check is never reached in any of these cases.
  EXPECT_TRUE(checked.empty());
}

TEST_F(InstallCommands, ARefusedSignatureKeepsThePayloadAndTheMap) {
  // The substitute now reports a failed run with code 1 and this output.
  signature = platform::SignatureCheckRun{1, "status=NotSigned\n"};
  const testing::Answer answer = install("lic-1");
  EXPECT_FALSE(answer.resolved);
  EXPECT_THAT(answer.payload, StartsWith("Refusing to install \""));
  // The check's output appears in parentheses without its trailing newline.
  EXPECT_THAT(answer.payload, HasSubstr("(status=NotSigned)"));

  const auto left = names_in(payloads());
  ASSERT_EQ(left.size(), 1u);
  // The kept file is named "payload-<UUID>.bin", the UUID in lowercase version-4 form.
  const std::regex payload_name(
      "payload-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.bin");
  EXPECT_TRUE(std::regex_match(left[0], payload_name)) << left[0];
  EXPECT_EQ(testing::read_file(payloads() / left[0]), kPayloadBytes);
  EXPECT_TRUE(map().entries.empty());
  EXPECT_FALSE(fs::exists(installed_file()));

  // A second refused install leaves a second file: every install has its own.
  EXPECT_FALSE(install("lic-1").resolved);
  // A second refused install keeps a second file beside the first, so each install writes its own
  // payload name.
  EXPECT_EQ(names_in(payloads()).size(), 2u);
}

TEST_F(InstallCommands, ReinstallReplacesTheEntryAndKeepsTheOthers) {
  const InstalledEntry old_entry{.license_id = "lic-1",
                                 .app_id = "app-test",
                                 .app_name = "Test App",
                                 .publisher = "Test Publisher",
                                 .install_dir = app_dir().string(),
                                 .installed_at = parse_rfc3339("2020-05-01T00:00:00Z").value(),
                                 .installed_version = "0.9.0"};
  InstalledEntry other = old_entry;
  other.license_id = "lic-2";
  other.install_dir = (local() / "Programs" / "Other").string();
  // The map starts with lic-1 at version 0.9.0 and an unrelated lic-2 entry.
  state->installed.set(InstalledDb{{{"lic-1", old_entry}, {"lic-2", other}}});

  const testing::Answer answer = install("lic-1");
  ASSERT_TRUE(answer.resolved) << answer.payload;
  const InstalledDb db = map();
  ASSERT_EQ(db.entries.size(), 2u);
  // lic-1 is replaced with a later install time and the manifest's version 1.2.3.
  EXPECT_GT(db.entries.at("lic-1").installed_at, old_entry.installed_at);
  EXPECT_EQ(db.entries.at("lic-1").installed_version, "1.2.3");
  // lic-2 is left exactly as it was.
  EXPECT_EQ(json::write_compact(db.entries.at("lic-2")), json::write_compact(other));
  const auto on_disk = file_db();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->entries.size(), 2u);
}

TEST_F(InstallCommands, AManifestForAnotherLicenceIsRecordedUnderTheRequestedOne) {
  testing::ManifestApp app;
  // The manifest claims a different licence than the one asked for.
  app.license_id = "lic-somebody-else";
  api.set_manifest_app("lic-1", app);
  const testing::Answer answer = install("lic-1");
  ASSERT_TRUE(answer.resolved) << answer.payload;
  EXPECT_THAT(answer.payload, StartsWith(R"({"license_id":"lic-1",)"));
  const InstalledDb db = map();
  ASSERT_EQ(db.entries.count("lic-1"), 1u);
  // The entry is keyed and labelled with the requested licence, not the manifest's.
  EXPECT_EQ(db.entries.at("lic-1").license_id, "lic-1");
}

TEST_F(InstallCommands, AFailedRewriteOfTheInstalledFileStillResolves) {
  block_installed_file();
  const testing::Answer answer = install("lic-1");
  // A failed save does not reject the install: the app is installed and kept in memory.
  ASSERT_TRUE(answer.resolved) << answer.payload;
  EXPECT_EQ(map().entries.count("lic-1"), 1u);

  const auto events = hub_log->snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  // The plain form: the OS error without causes.
  EXPECT_EQ(events[0].message, "save installed db failed: " + platform::os_error_text(kFolderInTheWay));
  EXPECT_TRUE(events[0].fields.empty());

  // The next successful save writes the entry kept in memory.
  fs::remove_all(installed_file());
  testing::ManifestApp second;
  second.name = "Second App";
  second.payload_name = "second.exe";
  // A second licence with its own app name and payload name.
  api.set_manifest_app("lic-2", second);
  ASSERT_TRUE(install("lic-2").resolved);
  const auto on_disk = file_db();
  ASSERT_TRUE(on_disk);
  // The saved file now holds both entries, so lic-1, kept only in memory after the failed save, is
  // written too.
  EXPECT_EQ(on_disk->entries.size(), 2u);
}

// ---- Uninstall -------------------------------------------------------------------------

TEST_F(InstallCommands, UninstallOfAnUnknownLicenceIsRefusedAndTouchesNothing) {
  ASSERT_TRUE(install("lic-1").resolved);
  // Signing out shows the refusal does not depend on the session.
  state->session.set(std::nullopt);
  const testing::Answer answer = uninstall("lic-unknown");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.payload, "license lic-unknown is not installed locally");
  // The installed app and its entry stay.
  EXPECT_TRUE(fs::exists(app_dir() / "test-app.exe"));
  EXPECT_EQ(map().entries.size(), 1u);
}

TEST_F(InstallCommands, UninstallRemovesTheAppAndItsEntryWhileSignedOut) {
  ASSERT_TRUE(install("lic-1").resolved);
  state->session.set(std::nullopt);  // uninstalling needs no session
  const testing::Answer answer = uninstall("lic-1");
  ASSERT_TRUE(answer.resolved) << answer.payload;
  // A successful uninstall resolves with the JSON literal null.
  EXPECT_EQ(answer.payload, "null");
  EXPECT_FALSE(fs::exists(app_dir()));
  EXPECT_TRUE(map().entries.empty());
  const auto on_disk = file_db();
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(on_disk->entries.empty());
  // A successful uninstall logs nothing to the hub target.
  EXPECT_THAT(hub_log->snapshot(), IsEmpty());
}

TEST_F(InstallCommands, AFailedUninstallKeepsTheEntry) {
  ASSERT_TRUE(install("lic-1").resolved);
  // Without its record the folder is not provably ours, so it is not removed.
  fs::remove(app_dir() / "install-manifest.json");
  const testing::Answer answer = uninstall("lic-1");
  EXPECT_FALSE(answer.resolved);
  // The uninstall stops before removing anything.
  EXPECT_THAT(answer.payload, StartsWith("cannot find install-manifest.json at "));
  EXPECT_TRUE(fs::exists(app_dir() / "test-app.exe"));
  EXPECT_EQ(map().entries.count("lic-1"), 1u);
  const auto on_disk = file_db();
  ASSERT_TRUE(on_disk);
  // The entry stays both in memory and in the saved file.
  EXPECT_EQ(on_disk->entries.count("lic-1"), 1u);
}

TEST_F(InstallCommands, AFailedRewriteAfterUninstallStillResolves) {
  ASSERT_TRUE(install("lic-1").resolved);
  // The file is removed first so that the non-empty folder can take its place.
  fs::remove(installed_file());
  block_installed_file();
  const testing::Answer answer = uninstall("lic-1");
  ASSERT_TRUE(answer.resolved) << answer.payload;
  // The entry leaves the map even though the save failed.
  EXPECT_TRUE(map().entries.empty());
  const auto events = hub_log->snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  // The warning names the save after an uninstall, with the same OS error text.
  EXPECT_EQ(events[0].message,
            "save installed db (after uninstall) failed: " + platform::os_error_text(kFolderInTheWay));
}

// ---- One operation per licence at a time ------------------------------------------------

TEST_F(InstallCommands, ASecondOperationOnABusyLicenceIsRefusedAtOnce) {
  // Hold the first install's manifest answer back until the test lets it go.
  api.set_behaviour(Endpoint::manifest, {.stall_before_headers = 60s});
  // The first install runs on another thread and waits inside its manifest request.
  auto first = std::async(std::launch::async, [this] { return install("lic-1"); });
  // Polls every 5 ms, at most 2000 times (about 10 s), until the first manifest request has
  // arrived.
  for (int i = 0; i < 2000 && manifest_requests() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(manifest_requests(), 1u);

  const testing::Answer second_install = install("lic-1");
  EXPECT_FALSE(second_install.resolved);
  // A second install of the same licence is refused at once, without waiting for the first.
  EXPECT_EQ(second_install.payload, "license lic-1 is already being installed or uninstalled");
  const testing::Answer concurrent_uninstall = uninstall("lic-1");
  EXPECT_FALSE(concurrent_uninstall.resolved);
  // An uninstall of a licence being installed gets the same refusal.
  EXPECT_EQ(concurrent_uninstall.payload, "license lic-1 is already being installed or uninstalled");
  // Neither refused call sent a manifest request.
  EXPECT_EQ(manifest_requests(), 1u);

  // Clears the stall setting and lets the held answer go, so the first install completes.
  api.clear_behaviour(Endpoint::manifest);
  api.release_stalls();
  const testing::Answer first_answer = first.get();
  EXPECT_TRUE(first_answer.resolved) << first_answer.payload;
  EXPECT_EQ(map().entries.count("lic-1"), 1u);
  EXPECT_TRUE(fs::exists(app_dir() / "test-app.exe"));

  // Released once the operation ended: the next ones go ahead.
  EXPECT_TRUE(uninstall("lic-1").resolved);
  EXPECT_TRUE(install("lic-1").resolved);
}

TEST_F(InstallCommands, ALicenceIsFreeAgainAfterAFailedOperation) {
  api.set_behaviour(Endpoint::manifest, {.status = 500, .body = "down"});
  // A server error rejects the install with "HTTP <status> <path>: <body>".
  EXPECT_EQ(install("lic-1").payload, "HTTP 500 /v1/public/installer/manifest: down");
  // The licence is free again at once: the uninstall fails because nothing is installed, not
  // because the licence is busy.
  EXPECT_EQ(uninstall("lic-1").payload, "license lic-1 is not installed locally");
  api.clear_behaviour(Endpoint::manifest);
  const testing::Answer answer = install("lic-1");
  // With the server answering normally again, the same licence installs.
  EXPECT_TRUE(answer.resolved) << answer.payload;
}

}  // namespace
}  // namespace zentarix::hub
