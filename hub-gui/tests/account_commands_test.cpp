// Sign-in, registration, sign-out and the account query, run the way the
// page runs them, against the vendor web-API double.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/time.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Endpoint;
using testing::ScopedKnownFolder;
using testing::TempDir;

// The login arguments several tests share; they match the account the fixture adds to the double.
constexpr const char* kLogin = R"({"email":"ann@example.test","password":"pw"})";

// Stands for a session signed in earlier. The double does not accept its token, as
// WhoamiWithARejectedTokenGivesTheApiError shows.
StoredSession previous_session() {
  return StoredSession{.token = "previous-token",
                       .expires_at = parse_rfc3339("2031-01-01T00:00:00Z").value(),
                       .end_user_id = "user-old",
                       .email = "old@example.test",
                       .display_name = "Old",
                       .api_base = "http://127.0.0.1:1"};
}

// Its own hub data folder and a vendor double with one account.
class AccountCommands : public ::testing::Test {
 protected:
  // The constructor body runs after every member is built, so `api` can already answer here.
  AccountCommands() {
    api.add_account({.email = "ann@example.test", .password = "pw", .display_name = "Ann"});
    use_api_base(api.base_url());
  }
  // Rebuilds the state with an empty installed database and makes a new driver, so later calls run
  // against the new state.
  void use_api_base(const std::string& api_base, std::optional<StoredSession> session = std::nullopt) {
    state = std::make_shared<AppState>(build_app_state(api_base, std::move(session), {}));
    driver = testing::make_command_driver(state);
  }
  // Puts a session the double issued straight into the state, without a login command and without
  // writing a file.
  void sign_in_directly() {
    state->session.set(testing::signed_in_session(api, "ann@example.test"));
  }
  testing::Answer call(const std::string& command, const std::string& args = "{}") {
    return testing::call(driver, command, args);
  }
  // Matches hub_data_dir under the redirected local app data: temp/data, then "Zentarix", then the
  // file name.
  fs::path session_file() const { return temp.path() / "data" / "Zentarix" / "hub-session.json"; }
  void put_session_file(const std::string& content) const {
    fs::create_directories(session_file().parent_path());
    testing::write_file(session_file(), content);
  }
  // Returns a copy, so later commands do not change a value a test already holds.
  std::optional<StoredSession> session() const { return state->session.copy(); }

  // Declaration order matters: `temp` must exist before `data_home` uses its path, and `api` must
  // exist before the constructor reads its base URL.
  TempDir temp;
  // Redirects local app data into the temp folder for the fixture's lifetime, so session writes
  // land in `session_file()`.
  ScopedKnownFolder data_home{platform::KnownFolder::local_app_data, temp.path() / "data"};
  testing::VendorDouble api;
  std::shared_ptr<AppState> state;
  testing::CommandDriver driver;
};

TEST_F(AccountCommands, LoginStoresTheSessionAndAnswersWithItsSummary) {
  auto answer = call("auth_login", kLogin);
  ASSERT_TRUE(answer.resolved) << answer.payload;
  auto sent = api.requests_to("/v1/end-user/login");
  ASSERT_EQ(sent.size(), 1u);
  // The page's arguments reach the API as compact JSON with keys ascending.
  EXPECT_EQ(sent[0].body, R"({"email":"ann@example.test","password":"pw"})");

  ASSERT_TRUE(session().has_value());
  const StoredSession stored = *session();
  EXPECT_EQ(stored.email, "ann@example.test");
  EXPECT_EQ(stored.api_base, api.base_url());
  EXPECT_EQ(answer.payload, write_session_summary(session_summary(stored)));
  // The summary's first field is end_user_id.
  EXPECT_THAT(answer.payload, StartsWith(R"({"end_user_id":")"));
  // The token is kept in the file but never appears in the answer to the page.
  EXPECT_THAT(answer.payload, Not(HasSubstr(stored.token)));
  EXPECT_THAT(testing::read_file(session_file()), HasSubstr(stored.token));
}

// A missing displayName and a null one both send null. An empty string and padded values are sent
// unchanged, with no trimming, under the key "display_name".
TEST_F(AccountCommands, RegistrationBodyCarriesTheDisplayNameOrNull) {
  struct Case {
    std::string args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {R"({"email":"b1@example.test","password":"pw"})",
       R"({"display_name":null,"email":"b1@example.test","password":"pw"})"},
      {R"({"email":"b2@example.test","password":"pw","displayName":null})",
       R"({"display_name":null,"email":"b2@example.test","password":"pw"})"},
      {R"({"email":"b3@example.test","password":"pw","displayName":""})",
       R"({"display_name":"","email":"b3@example.test","password":"pw"})"},
      {R"({"email":" b4@example.test ","password":" p w ","displayName":" Bea "})",
       R"({"display_name":" Bea ","email":" b4@example.test ","password":" p w "})"},
  };
  for (const Case& c : cases) {
    // Clearing the recorded requests before each case leaves exactly one register request to
    // check.
    api.clear_requests();
    auto answer = call("auth_register", c.args);
    EXPECT_TRUE(answer.resolved) << c.args << ": " << answer.payload;
    auto sent = api.requests_to("/v1/end-user/register");
    ASSERT_EQ(sent.size(), 1u) << c.args;
    EXPECT_EQ(sent[0].body, c.body);
  }
  // The last registration's session is the one in effect.
  ASSERT_TRUE(session().has_value());
  // Each registration replaces the session, so the padded email and name of the last case are what
  // remain.
  EXPECT_EQ(session()->email, " b4@example.test ");
  EXPECT_EQ(session()->display_name, " Bea ");
}

TEST_F(AccountCommands, RefusedLoginRejectsWithTheStatusPathAndBody) {
  auto answer = call("auth_login", R"({"email":"ann@example.test","password":"wrong"})");
  EXPECT_FALSE(answer.resolved);
  // A refusal rejects with "HTTP <status> <path>: <body>" and stores nothing.
  EXPECT_EQ(answer.payload, R"(HTTP 401 /v1/end-user/login: {"error":"invalid email or password"})");
  EXPECT_FALSE(session().has_value());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountCommands, UnwritableSessionFileLeavesTheSessionAsItWas) {
  // Local app data is redirected to a regular file, so the Zentarix folder cannot be created under
  // it and the session write fails.
  testing::write_file(temp.path() / "not-a-folder", "");
  ScopedKnownFolder blocked(platform::KnownFolder::local_app_data, temp.path() / "not-a-folder");
  // Runs once signed out and once with an earlier session, to show neither is disturbed.
  for (std::optional<StoredSession> before : {std::optional<StoredSession>(), std::optional(previous_session())}) {
    use_api_base(api.base_url(), before);
    auto answer = call("auth_login", kLogin);
    EXPECT_FALSE(answer.resolved);
    EXPECT_THAT(answer.payload,
                StartsWith("write session to " + (temp.path() / "not-a-folder" / "Zentarix" /
                                                  "hub-session.json").string() + ": "));
    // The state keeps exactly what it had before the failed login.
    ASSERT_EQ(session().has_value(), before.has_value());
    if (before) {
      EXPECT_EQ(session()->token, "previous-token");
    }
    // The page's session query agrees with the state.
    EXPECT_EQ(call("auth_get_session").payload,
              before ? write_session_summary(session_summary(*before)) : std::string("null"));
  }
}

TEST_F(AccountCommands, LogoutSignsOutHereEvenWhenTheApiCannotBeReached) {
  std::string closed_base;
  {
    // The server is destroyed at the end of this scope, so its base URL no longer accepts
    // connections.
    testing::HttpServer gone;
    gone.start();
    closed_base = gone.base_url();
  }
  use_api_base(closed_base, previous_session());
  // The file's content does not matter; logout removes it anyway.
  put_session_file("{}");
  auto answer = call("auth_logout");
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.payload, "null");
  EXPECT_FALSE(session().has_value());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountCommands, LogoutTellsTheApiWithTheTokenThenForgetsTheSession) {
  ASSERT_TRUE(call("auth_login", kLogin).resolved);
  const std::string token = session()->token;
  ASSERT_TRUE(fs::exists(session_file()));
  auto answer = call("auth_logout");
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.payload, "null");
  auto sent = api.requests_to("/v1/end-user/logout");
  ASSERT_EQ(sent.size(), 1u);
  // The logout request carries the session's token as a bearer token, with an empty JSON object as
  // its body.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_FALSE(session().has_value());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountCommands, LogoutRefusedByTheApiStillSignsOut) {
  sign_in_directly();
  // A 500 from logout is ignored; the local sign-out still happens.
  api.set_behaviour(Endpoint::logout, {.status = 500, .body = "down"});
  EXPECT_EQ(call("auth_logout").payload, "null");
  EXPECT_EQ(api.requests_to("/v1/end-user/logout").size(), 1u);
  EXPECT_FALSE(session().has_value());
}

TEST_F(AccountCommands, LogoutWhileSignedOutSendsNothingAndRemovesAStaleFile) {
  // With no session in the state there is no token to send, but a stale file on disk is still
  // removed.
  put_session_file(R"({"token":"stale"})");
  auto answer = call("auth_logout");
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.payload, "null");
  EXPECT_TRUE(api.requests().empty());
  EXPECT_FALSE(fs::exists(session_file()));
  // And again, with no file at all.
  EXPECT_EQ(call("auth_logout").payload, "null");
}

TEST_F(AccountCommands, WhoamiAnswersWithTheAccountInFieldOrder) {
  sign_in_directly();
  auto answer = call("auth_whoami");
  ASSERT_TRUE(answer.resolved) << answer.payload;
  // Only the prefix is checked, up to last_login_at, whose value the test leaves open; the fields
  // must come in this order.
  EXPECT_THAT(answer.payload,
              StartsWith(R"({"id":"user-0001","email":"ann@example.test","display_name":"Ann",)"
                         R"("status":"active","created_at":"2024-01-15T09:30:00Z","last_login_at":)"));
  auto sent = api.requests_to("/v1/end-user/me");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session()->token);
}

TEST_F(AccountCommands, WhoamiWithARejectedTokenGivesTheApiError) {
  use_api_base(api.base_url(), previous_session());
  auto answer = call("auth_whoami");
  EXPECT_FALSE(answer.resolved);
  // The API's refusal is passed on to the page.
  EXPECT_EQ(answer.payload, R"(HTTP 401 /v1/end-user/me: {"error":"not signed in"})");
  // A refused token is not a sign-out.
  EXPECT_TRUE(session().has_value());
}

TEST_F(AccountCommands, WhoamiWhileSignedOutMakesNoRequest) {
  auto answer = call("auth_whoami");
  EXPECT_FALSE(answer.resolved);
  // A signed-out query is rejected locally, before any request is sent.
  EXPECT_EQ(answer.payload, "Not signed in");
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace zentarix::hub
