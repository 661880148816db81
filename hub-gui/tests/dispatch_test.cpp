/*
 * Exercises the hub's command dispatcher through the test command driver: which names it takes,
 * how each command answers (resolved or rejected, always with a text payload), how bad arguments
 * are refused before a command runs, and how the telemetry setting moves through its file. Each
 * Dispatch test redirects the local app-data folder into its own temporary folder and builds an
 * AppState whose API base nothing listens on, so commands either stay local or fail at the
 * network. use_state rebuilds the state and the driver together and has to run before any command
 * is invoked.
 */
#include "zentarix/hub/dispatch.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/time.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CommandDriver;
using testing::ScopedKnownFolder;
using testing::TempDir;

Timestamp at(const char* text) { return parse_rfc3339(text).value(); }

// Every field but publisher, time and version is built from the licence id, so entries made from
// different ids differ; "lic-1" gives app "app-lic-1" in "/apps/lic-1".
InstalledEntry installed_entry(std::string license_id) {
  return InstalledEntry{.license_id = license_id,
                        .app_id = "app-" + license_id,
                        .app_name = "App " + license_id,
                        .publisher = "Pub",
                        .install_dir = "/apps/" + license_id,
                        .installed_at = at("2026-01-02T03:04:05Z"),
                        .installed_version = "1.0.0"};
}

// The expiry lies in the past and carries a +02:00 offset: 2020-01-01T00:00:00+02:00 is
// 2019-12-31T22:00:00Z, the form the session summary is expected to show.
StoredSession expired_session() {
  return StoredSession{.token = "secret-token-1",
                       .expires_at = at("2020-01-01T00:00:00+02:00"),
                       .end_user_id = "user-7",
                       .email = "ann@example.test",
                       .display_name = std::nullopt,
                       .api_base = "https://old.example.test"};
}

// A hub data folder of its own, and an API base that nothing listens on:
// these commands either never reach the network or must fail to.
class Dispatch : public ::testing::Test {
 protected:
  // The driver is made from the state, so both are replaced together.
  void use_state(std::optional<StoredSession> session, InstalledDb installed = {}) {
    state = std::make_shared<AppState>(
        build_app_state("http://127.0.0.1:9", std::move(session), std::move(installed)));
    driver = testing::make_command_driver(state);
  }
  fs::path data_dir() const { return temp.path() / "data" / "Zentarix"; }
  fs::path telemetry_file() const { return data_dir() / "hub-telemetry.json"; }

  TempDir temp;
  ScopedKnownFolder data_home{platform::KnownFolder::local_app_data, temp.path() / "data"};
  std::shared_ptr<AppState> state;
  CommandDriver driver;
};

TEST_F(Dispatch, NamesThatAreNotExactlyACommandAreNotTaken) {
  use_state(std::nullopt);
  // Each name differs from a real command only by case, a leading or trailing space or newline, a
  // hyphen, a prefix or suffix, or a plural; the empty name is refused too.
  for (const char* name : {"Hub_info", "HUB_INFO", "hub_info ", " hub_info", "hub-info", "hub_info\n",
                           "auth_login2", "plugin:hub_info", "", "App_install", "app_uninstall ",
                           "telemetry_send_heartbeats"}) {
    auto outcome = testing::invoke(driver, name);
    // Not taken means the dispatcher leaves the call alone and gives no answer at all.
    EXPECT_FALSE(outcome.taken) << '"' << name << '"';
    EXPECT_FALSE(outcome.answer.has_value()) << '"' << name << '"';
  }
}

TEST_F(Dispatch, TakesEachOfItsCommandsAndAnswersOnce) {
  use_state(std::nullopt);
  // payload_start is matched as a prefix; when it is empty, the payload only has to be non-empty,
  // since the HTTP client's text is not pinned down.
  struct Case {
    std::string name;
    std::string args;
    bool resolved;
    // None: the HTTP client's own text (nothing listens on the API base).
    std::optional<std::string> payload_start;
  };
  // Signed out, auth_logout still resolves, the commands that need a session reject with "Not
  // signed in", app_uninstall rejects because nothing is installed, and the update check and
  // heartbeat resolve with their failure inside the payload.
  const std::vector<Case> cases = {
      {"hub_info", "{}", true, R"({"version":"1.0.17","api_base":"http://127.0.0.1:9",)"},
      {"auth_get_session", "{}", true, "null"},
      {"telemetry_get_opt_in", "{}", true, R"({"opt_in":true,"last_sent_at":null})"},
      {"telemetry_set_opt_in", R"({"optIn":true})", true, "null"},
      {"auth_login", R"({"email":"a@b.test","password":"pw"})", false, std::nullopt},
      {"auth_register", R"({"email":"a@b.test","password":"pw"})", false, std::nullopt},
      {"auth_logout", "{}", true, "null"},
      {"auth_whoami", "{}", false, "Not signed in"},
      {"library_list", "{}", false, "Not signed in"},
      {"check_for_update", "{}", true,
       R"({"update_available":false,"latest_version":null,"current_version":"1.0.17","error":"updater init: )"},
      {"app_install", R"({"args":{"licenseId":"lic-1","sessionId":"s"}})", false, "Not signed in"},
      {"app_uninstall", R"({"args":{"licenseId":"lic-1"}})", false,
       "license lic-1 is not installed locally"},
      {"telemetry_send_heartbeat", "{}", true,
       R"({"accepted":0,"rejected_unclaimed":0,"rejected_bad_build":0,"error":"not signed in"})"},
  };
  for (const Case& c : cases) {
    auto outcome = testing::invoke(driver, c.name, c.args);
    ASSERT_TRUE(outcome.taken) << c.name;
    ASSERT_TRUE(outcome.answer.has_value()) << c.name;
    EXPECT_EQ(outcome.answer->resolved, c.resolved) << c.name << ": " << outcome.answer->payload;
    if (c.payload_start) {
      // substr(0, n) on a shorter payload returns the whole payload, so a too-short answer fails
      // the comparison instead of throwing.
      EXPECT_EQ(outcome.answer->payload.substr(0, c.payload_start->size()), *c.payload_start) << c.name;
    } else {
      EXPECT_FALSE(outcome.answer->payload.empty()) << c.name;
    }
  }
}

TEST_F(Dispatch, ArgumentsAreCheckedBeforeTheCommandRuns) {
  use_state(std::nullopt);
  testing::VendorDouble api;
  // A live API double replaces the unreachable base so the test can prove no request is sent.
  state = std::make_shared<AppState>(build_app_state(api.base_url(), std::nullopt, {}));
  driver = testing::make_command_driver(state);
  struct Case {
    // Events from the log capture hook; the mutex guards the list so the hook and logged() can run
    // on different threads.
    std::string name;
    std::string args;
    std::string refusal;
  };
  // Refusals read "command <name>: ..." and name the argument in its camelCase spelling; a
  // snake_case "opt_in" or a null argument object counts as the argument missing, and a wrong JSON
  // type is reported together with the expected type.
  const std::vector<Case> cases = {
      {"telemetry_set_opt_in", R"({"optIn":"no"})",
       R"(command telemetry_set_opt_in: argument `optIn`: invalid type: string "no", expected a boolean)"},
      {"telemetry_set_opt_in", R"({"optIn":null})",
       "command telemetry_set_opt_in: argument `optIn`: invalid type: null, expected a boolean"},
      {"telemetry_set_opt_in", R"({"opt_in":false})",
       "command telemetry_set_opt_in: missing required argument `optIn`"},
      {"telemetry_set_opt_in", "null", "command telemetry_set_opt_in: missing required argument `optIn`"},
      {"auth_login", "{}", "command auth_login: missing required argument `email`"},
      {"auth_login", R"({"password":"pw"})", "command auth_login: missing required argument `email`"},
      {"auth_login", R"({"email":"a@b.test"})", "command auth_login: missing required argument `password`"},
      {"auth_login", R"({"email":5,"password":"pw"})",
       "command auth_login: argument `email`: invalid type: integer `5`, expected a string"},
      {"auth_register", R"({"email":"a@b.test","password":["pw"]})",
       "command auth_register: argument `password`: invalid type: sequence, expected a string"},
      {"auth_register", R"({"email":"a@b.test","password":"pw","displayName":false})",
       "command auth_register: argument `displayName`: invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : cases) {
    auto outcome = testing::invoke(driver, c.name, c.args);
    // The command must be both taken and answered before its refusal text is checked.
    ASSERT_TRUE(outcome.taken && outcome.answer) << c.name << " " << c.args;
    EXPECT_FALSE(outcome.answer->resolved) << c.name << " " << c.args;
    EXPECT_EQ(outcome.answer->payload, c.refusal) << c.args;
  }
  // A refused opt-in never reaches the telemetry file, and no refused login or register reaches
  // the API.
  EXPECT_FALSE(fs::exists(telemetry_file()));
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(Dispatch, HubInfoReportsTheConstantsTheApiBaseAndTheInstalledCount) {
  use_state(std::nullopt);
  // The platform and both version texts are fixed, so this exact payload is expected on every
  // system; installed_count is 0 for an empty InstalledDb.
  EXPECT_EQ(testing::invoke(driver, "hub_info").answer->payload,
            R"({"version":"1.0.17","api_base":"http://127.0.0.1:9","platform":"windows-x64",)"
            R"("core_version":"1.0.17","installed_count":0})");
  InstalledDb two;
  two.entries.emplace("lic-1", installed_entry("lic-1"));
  two.entries.emplace("lic-2", installed_entry("lic-2"));
  // Two entries in the InstalledDb give installed_count 2.
  use_state(std::nullopt, two);
  EXPECT_THAT(testing::invoke(driver, "hub_info").answer->payload, HasSubstr(R"("installed_count":2})"));
}

TEST_F(Dispatch, SessionQueryGivesNullOrTheSummaryWithoutTheToken) {
  use_state(std::nullopt);
  auto signed_out = testing::invoke(driver, "auth_get_session");
  ASSERT_TRUE(signed_out.answer);
  EXPECT_TRUE(signed_out.answer->resolved);
  // Signed out, the query resolves with the JSON literal null rather than rejecting.
  EXPECT_EQ(signed_out.answer->payload, "null");

  use_state(expired_session());
  auto expired = testing::invoke(driver, "auth_get_session");
  ASSERT_TRUE(expired.answer);
  EXPECT_TRUE(expired.answer->resolved);
  // An expired session is still reported: the summary carries the identity and the expiry in UTC,
  // and never the token.
  EXPECT_EQ(expired.answer->payload,
            R"({"end_user_id":"user-7","email":"ann@example.test","display_name":null,)"
            R"("expires_at":"2019-12-31T22:00:00Z"})");
  EXPECT_THAT(expired.answer->payload, Not(HasSubstr("secret-token-1")));
}

TEST_F(Dispatch, TelemetrySettingIsReadAndWrittenThroughItsFile) {
  use_state(std::nullopt);
  // With no file yet, setting opt-in creates the file.
  auto unset = testing::invoke(driver, "telemetry_set_opt_in", R"({"optIn":false})");
  ASSERT_TRUE(unset.answer);
  EXPECT_TRUE(unset.answer->resolved);
  EXPECT_EQ(unset.answer->payload, "null");
  // The file is written indented by two spaces with no trailing newline, while the command answers
  // in compact JSON.
  EXPECT_EQ(testing::read_file(telemetry_file()),
            "{\n  \"opt_in\": false,\n  \"last_sent_at\": null\n}");
  EXPECT_EQ(testing::invoke(driver, "telemetry_get_opt_in").answer->payload,
            R"({"opt_in":false,"last_sent_at":null})");

  // The heartbeat's record of its last success survives a change of opt-in.
  testing::write_file(telemetry_file(),
                      R"({"opt_in": false, "last_sent_at": "2026-03-01T10:00:00+01:00"})");
  // Only opt_in changes; the last_sent_at already in the file is kept.
  EXPECT_TRUE(testing::invoke(driver, "telemetry_set_opt_in", R"({"optIn":true})").answer->resolved);
  // The kept time is reported in UTC: 10:00 at +01:00 becomes 09:00Z.
  EXPECT_EQ(testing::invoke(driver, "telemetry_get_opt_in").answer->payload,
            R"({"opt_in":true,"last_sent_at":"2026-03-01T09:00:00Z"})");

  testing::write_file(telemetry_file(), "not json");
  // An unparsable file reads as the default: opt-in on and no last send.
  EXPECT_EQ(testing::invoke(driver, "telemetry_get_opt_in").answer->payload,
            R"({"opt_in":true,"last_sent_at":null})");
}

TEST_F(Dispatch, TelemetrySaveFailureIsRejectedWithTheOsError) {
  use_state(std::nullopt);
  // A regular file takes the place where the local app-data folder should be.
  testing::write_file(temp.path() / "not-a-folder", "");
  // Overrides the fixture's redirection for the rest of this test; the driver made earlier follows
  // it, so the data folder is resolved when a command runs.
  ScopedKnownFolder blocked(platform::KnownFolder::local_app_data, temp.path() / "not-a-folder");
  auto outcome = testing::invoke(driver, "telemetry_set_opt_in", R"({"optIn":false})");
  ASSERT_TRUE(outcome.answer);
  // The failed save rejects the command, with the system's error text as the payload.
  EXPECT_FALSE(outcome.answer->resolved);
#ifdef _WIN32
  EXPECT_EQ(outcome.answer->payload, platform::os_error_text(3));  // ERROR_PATH_NOT_FOUND
#else
  EXPECT_EQ(outcome.answer->payload, "Not a directory (os error 20)");
#endif
}

// A folder in place of "hub-telemetry.json": reading gives the default, and
// saving fails with the system's error; the process goes on either way.
TEST_F(Dispatch, TelemetryCommandsLiveWithAFolderInPlaceOfTheirFile) {
  use_state(std::nullopt);
  // create_directories makes a folder at the telemetry file's own path.
  fs::create_directories(telemetry_file());
  auto read = testing::invoke(driver, "telemetry_get_opt_in");
  ASSERT_TRUE(read.answer);
  EXPECT_TRUE(read.answer->resolved);
  // A folder where the file should be reads as the default setting.
  EXPECT_EQ(read.answer->payload, R"({"opt_in":true,"last_sent_at":null})");
  auto write = testing::invoke(driver, "telemetry_set_opt_in", R"({"optIn":false})");
  ASSERT_TRUE(write.answer);
  EXPECT_FALSE(write.answer->resolved);
  EXPECT_THAT(write.answer->payload, HasSubstr("(os error "));
  // The failed save leaves the folder where it was.
  EXPECT_TRUE(fs::is_directory(telemetry_file()));
}

TEST(JoinErrorText, IsTheRuntimesDescriptionAfterThePrefix) {
  // join_error_text puts "task join: " before the runtime's description and changes nothing else.
  EXPECT_EQ(join_error_text(shell::JoinError{"the blocking job threw an exception: boom"}),
            "task join: the blocking job threw an exception: boom");
}

}  // namespace
}  // namespace zentarix::hub
