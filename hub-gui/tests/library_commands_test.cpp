// The library command: the web API's list with this machine's install data.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/time.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

using testing::Endpoint;

// `value()` is called on the parse result, so a bad literal fails the test right where it is used
// instead of yielding a default timestamp.
Timestamp at(const char* text) { return parse_rfc3339(text).value(); }

// Builds an entry as the local install database stores it. Only the license id, version and
// directory vary, and the app, publisher and install time are the same for every entry.
InstalledEntry installed(std::string license_id, std::string version, std::string dir) {
  return InstalledEntry{.license_id = license_id,
                        .app_id = "app",
                        .app_name = "App",
                        .publisher = "Pub",
                        .install_dir = std::move(dir),
                        .installed_at = at("2026-01-02T03:04:05Z"),
                        .installed_version = std::move(version)};
}

// Builds an entry as the web API sends it. `downloads_used` is fixed at 1 so the merge test can
// show that fields other than the two install fields pass through untouched. Version and directory
// may each be absent.
LibraryEntry entry(std::string license_id, std::optional<std::string> version,
                   std::optional<std::string> dir) {
  return LibraryEntry{.license_id = std::move(license_id),
                      .license_key_prefix = "ZX",
                      .app_id = "app",
                      .app_name = "App",
                      .publisher = "Pub",
                      .status = "active",
                      .created_at = at("2026-01-01T00:00:00Z"),
                      .downloads_used = 1,
                      .download_limit_total = 3,
                      .installed_version = std::move(version),
                      .install_dir = std::move(dir)};
}

// The merge replaces `installed_version` and `install_dir` with local data whenever the installed
// database has an entry under the sent license id. Otherwise it keeps the API's values, absent
// ones included. It never appends entries that exist only locally.
TEST(MergeInstalledIntoLibrary, LocalInstallDataWinsAndNothingIsAdded) {
  InstalledDb db;
  db.entries.emplace("lic-here", installed("lic-here", "2.0.0", "/apps/here"));
  // No sent entry uses `lic-local-only`, so the size assertion below shows that it does not become
  // an extra row.
  db.entries.emplace("lic-local-only", installed("lic-local-only", "9.9.9", "/apps/gone"));
  // Stored under a key that differs from its own license_id: the key counts.
  db.entries.emplace("lic-keyed", installed("other-id", "3.0.0", "/apps/keyed"));
  // No session is given, because the merge reads only the installed database held in the state.
  AppState state = build_app_state("http://api.test", std::nullopt, db);

  struct Case {
    LibraryEntry sent;
    std::optional<std::string> version;
    std::optional<std::string> dir;
  };
  // Worked cases: `lic-here` sent with 1.0.0 and C:/elsewhere comes back as 2.0.0 and /apps/here.
  // `lic-keyed` gets 3.0.0 and /apps/keyed, which overrides the sent "X". `other-id` matches no
  // map key, only a stored entry's field, so its own 0.1 and missing directory survive.
  const std::vector<Case> cases = {
      {entry("lic-here", "1.0.0", "C:/elsewhere"), "2.0.0", "/apps/here"},
      {entry("lic-here", std::nullopt, std::nullopt), "2.0.0", "/apps/here"},
      {entry("lic-remote", "1.5.0", "D:/remote"), "1.5.0", "D:/remote"},
      {entry("lic-remote", std::nullopt, std::nullopt), std::nullopt, std::nullopt},
      {entry("lic-keyed", std::nullopt, "X"), "3.0.0", "/apps/keyed"},
      {entry("other-id", "0.1", std::nullopt), "0.1", std::nullopt},
  };
  std::vector<LibraryEntry> sent;
  for (const Case& c : cases) sent.push_back(c.sent);
  const std::vector<LibraryEntry> merged = merge_installed_into_library(state, sent);
  ASSERT_EQ(merged.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The merged list keeps the sent order, so index i of the result matches case i.
    EXPECT_EQ(merged[i].license_id, cases[i].sent.license_id) << i;  // order kept
    EXPECT_EQ(merged[i].installed_version, cases[i].version) << i;
    EXPECT_EQ(merged[i].install_dir, cases[i].dir) << i;
    // Every case keeps `downloads_used` at 1, which shows that merging leaves the non-install
    // fields alone.
    EXPECT_EQ(merged[i].downloads_used, 1u) << i;
  }
}

// Each test calls `start` once before `list`. When `signed_in` is true, `start` registers an
// account on the vendor double and opens a session for it. It then builds the shared `AppState`
// against the double's base URL and wires a command driver to that state.
class LibraryCommand : public ::testing::Test {
 protected:
  void start(bool signed_in, InstalledDb db = {}) {
    std::optional<StoredSession> session;
    if (signed_in) {
      api.add_account({.email = "ann@example.test", .password = "pw"});
      session = testing::signed_in_session(api, "ann@example.test");
    }
    state = std::make_shared<AppState>(build_app_state(api.base_url(), session, std::move(db)));
    driver = testing::make_command_driver(state);
  }
  // Invokes `library_list` through the driver. The returned answer says whether the call resolved
  // and holds the payload text.
  testing::Answer list() { return testing::call(driver, "library_list"); }

  testing::TempDir temp;
  // `temp` is declared first, so its path exists when this is initialised. Members are destroyed
  // in reverse order, so this redirection of the local app data folder ends before the temporary
  // directory goes away.
  testing::ScopedKnownFolder data_home{platform::KnownFolder::local_app_data, temp.path() / "data"};
  testing::VendorDouble api;
  std::shared_ptr<AppState> state;
  testing::CommandDriver driver;
};

// Signed out, the command rejects with "Not signed in" before any HTTP request reaches the double.
TEST_F(LibraryCommand, WhileSignedOutMakesNoRequest) {
  start(false);
  auto answer = list();
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.payload, "Not signed in");
  EXPECT_TRUE(api.requests().empty());
}

// Worked case: `lic-b` has no local install, so its API values 0.9 and D:/b pass through. `lic-a`
// is installed locally, so 1.0 and C:/old become 2.0.0 and /apps/a. `lic-c` sends neither field
// and is written out with nulls. `lic-local-only` is not added. The created_at 02:00+02:00 comes
// back as 00:00Z, and 4294967295 round-trips unchanged.
TEST_F(LibraryCommand, AnswersTheApiListMergedWithTheLocalInstalls) {
  InstalledDb db;
  db.entries.emplace("lic-a", installed("lic-a", "2.0.0", "/apps/a"));
  db.entries.emplace("lic-local-only", installed("lic-local-only", "1.0.0", "/apps/z"));
  start(true, db);
  api.set_behaviour(Endpoint::library, {.status = 200, .body = R"({"licenses":[
    {"license_id":"lic-b","license_key_prefix":"ZX-B","app_id":"b","app_name":"B","publisher":"P",
     "status":"active","created_at":"2026-01-01T02:00:00+02:00","downloads_used":0,
     "download_limit_total":5,"installed_version":"0.9","install_dir":"D:/b"},
    {"license_id":"lic-a","license_key_prefix":"ZX-A","app_id":"a","app_name":"A","publisher":"P",
     "status":"active","created_at":"2026-01-01T00:00:00Z","downloads_used":4294967295,
     "download_limit_total":5,"installed_version":"1.0","install_dir":"C:/old"},
    {"license_id":"lic-c","license_key_prefix":"ZX-C","app_id":"c","app_name":"C","publisher":"P",
     "status":"revoked","created_at":"2026-01-01T00:00:00Z","downloads_used":1,
     "download_limit_total":1}]})"});
  auto answer = list();
  ASSERT_TRUE(answer.resolved) << answer.payload;
  EXPECT_EQ(answer.payload,
            R"([{"license_id":"lic-b","license_key_prefix":"ZX-B","app_id":"b","app_name":"B",)"
            R"("publisher":"P","status":"active","created_at":"2026-01-01T00:00:00Z","downloads_used":0,)"
            R"("download_limit_total":5,"installed_version":"0.9","install_dir":"D:/b"},)"
            R"({"license_id":"lic-a","license_key_prefix":"ZX-A","app_id":"a","app_name":"A",)"
            R"("publisher":"P","status":"active","created_at":"2026-01-01T00:00:00Z",)"
            R"("downloads_used":4294967295,"download_limit_total":5,"installed_version":"2.0.0",)"
            R"("install_dir":"/apps/a"},)"
            R"({"license_id":"lic-c","license_key_prefix":"ZX-C","app_id":"c","app_name":"C",)"
            R"("publisher":"P","status":"revoked","created_at":"2026-01-01T00:00:00Z","downloads_used":1,)"
            R"("download_limit_total":1,"installed_version":null,"install_dir":null}])");
  // Exactly one request reaches the library endpoint, and it carries the session token as a bearer
  // authorization header.
  auto sent = api.requests_to("/v1/end-user/library");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + state->session.copy()->token);
}

// With no behaviour set for the library endpoint, the command still resolves, and its payload is
// the empty JSON array.
TEST_F(LibraryCommand, AnEmptyLibraryIsAnEmptyList) {
  start(true);
  auto answer = list();
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.payload, "[]");
}

// A non-success status and a success body that fails to decode both reject. The HTTP text is "HTTP
// <status> <path>: " followed by the body, which is empty here. The decode error reports the
// integer `license_id`.
TEST_F(LibraryCommand, ApiFailuresAreRejectedWithTheirText) {
  start(true);
  api.set_behaviour(Endpoint::library, {.status = 500, .body = ""});
  auto failed = list();
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.payload, "HTTP 500 /v1/end-user/library: ");

  api.set_behaviour(Endpoint::library, {.status = 200, .body = R"({"licenses":[{"license_id":1}]})"});
  auto unreadable = list();
  EXPECT_FALSE(unreadable.resolved);
  EXPECT_THAT(unreadable.payload, ::testing::StartsWith("invalid type: integer `1`, expected a string"));
}

}  // namespace
}  // namespace zentarix::hub
