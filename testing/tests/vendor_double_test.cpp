/*
 * Tests of the VendorDouble, a loopback HTTP double of the vendor web API. The fixture starts one
 * double and an httplib client on its port. Each test sets the double up through direct calls
 * (add_account, issue_token, set_library, set_manifest_app, set_behaviour), then drives the
 * endpoints over HTTP and checks both the answers and what the double recorded. The state tests
 * run two instances in turn on one file through keep_state_in, so that the second instance sees
 * what the first wrote.
 */
#include "zentarix/testing/vendor_double.hpp"

#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/testing/signing.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kEmail = "ann@example.test";

// Checks an Ed25519 signature over the whole message with the public key that test_public_key
// gives for key_name. Ed25519 is one-shot, so the init takes no digest and EVP_DigestVerify gets
// the message at once. Returns false when the key or context cannot be made or the signature does
// not match.
bool verifies(std::string_view key_name, const std::vector<std::uint8_t>& message,
              const std::vector<std::uint8_t>& signature) {
  const auto key_bytes = test_public_key(key_name);
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes.data(), key_bytes.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Hex of the SHA-256 of bytes, for comparing against the digest the manifest announces; size comes
// back as 32 for SHA-256.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return zentarix::hex_encode(std::span<const std::uint8_t>(digest, size));
}

class VendorDoubleTest : public ::testing::Test {
 protected:
  // A request the double never answers fails after five seconds instead of holding the test.
  VendorDoubleTest() { client_.set_read_timeout(5, 0); }

  // An empty token sends no Authorization header at all, which is how the tests reach the
  // unauthenticated path.
  httplib::Result post(const std::string& path, const Json& body,
                       const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client_.Post(path, headers, body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client_.Get(path, headers);
  }

  // Declared before client_ so it is constructed first; client_ needs its port already bound.
  VendorDouble api_;
  httplib::Client client_{"127.0.0.1", api_.port()};
};

TEST_F(VendorDoubleTest, ServesOnLoopback) {
  EXPECT_GT(api_.port(), 0);
  EXPECT_EQ(api_.base_url(), "http://127.0.0.1:" + std::to_string(api_.port()));
}

TEST_F(VendorDoubleTest, RegisterLoginAndBearerTokens) {
  // A null display_name is accepted and echoed back as null in the session.
  auto reg = post("/v1/end-user/register",
                  {{"display_name", nullptr}, {"email", kEmail}, {"password", "pw"}});
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->status, 200);
  Json session = Json::parse(reg->body);
  EXPECT_EQ(session["email"], kEmail);
  EXPECT_TRUE(session["display_name"].is_null());
  EXPECT_TRUE(parse_rfc3339(session["expires_at"].get<std::string>()).has_value());

  // A second registration of the same email is refused with 409 whatever the password; unknown
  // emails and wrong passwords both give 401.
  EXPECT_EQ(post("/v1/end-user/register", {{"email", kEmail}, {"password", "x"}})->status, 409);
  EXPECT_EQ(post("/v1/end-user/login", {{"email", kEmail}, {"password", "wrong"}})->status, 401);
  EXPECT_EQ(post("/v1/end-user/login", {{"email", "nobody@x"}, {"password", "pw"}})->status, 401);
  auto login = post("/v1/end-user/login", {{"email", kEmail}, {"password", "pw"}});
  ASSERT_EQ(login->status, 200);
  const std::string token = Json::parse(login->body)["token"];
  // Registering already signs the user in, and a later login gets a fresh token rather than the
  // same one.
  EXPECT_NE(token, session["token"].get<std::string>()) << "each sign-in has its own token";

  // A missing header and an unknown token are both 401; the id of /me matches the end_user_id from
  // registration.
  EXPECT_EQ(get("/v1/end-user/me")->status, 401);
  EXPECT_EQ(get("/v1/end-user/me", "bogus")->status, 401);
  auto me = get("/v1/end-user/me", token);
  ASSERT_EQ(me->status, 200);
  EXPECT_EQ(Json::parse(me->body)["id"], session["end_user_id"]);

  // After logout the token is dead for every endpoint, including a second logout.
  EXPECT_EQ(post("/v1/end-user/logout", Json::object(), token)->status, 200);
  EXPECT_EQ(get("/v1/end-user/me", token)->status, 401);
  EXPECT_EQ(post("/v1/end-user/logout", Json::object(), token)->status, 401);
}

TEST_F(VendorDoubleTest, LibraryAndHeartbeatPerAccount) {
  // Accounts and tokens are made directly, skipping the HTTP sign-in; only ann gets a library.
  api_.add_account({.email = kEmail, .password = "pw"});
  api_.add_account({.email = "bob@example.test", .password = "pw"});
  api_.set_library(kEmail, {{.license_id = "lic-1", .app_id = "a1", .app_name = "One",
                             .downloads_used = 2}});
  const std::string ann = api_.issue_token(kEmail);
  const std::string bob = api_.issue_token("bob@example.test");

  Json library = Json::parse(get("/v1/end-user/library", ann)->body);
  ASSERT_EQ(library["licenses"].size(), 1u);
  EXPECT_EQ(library["licenses"][0]["license_id"], "lic-1");
  EXPECT_EQ(library["licenses"][0]["downloads_used"], 2);
  EXPECT_TRUE(Json::parse(get("/v1/end-user/library", bob)->body)["licenses"].empty());

  // One license ann owns and one nobody gave her. lic-1 counts as accepted and lic-9 as
  // rejected_unclaimed, and last_heartbeat holds the same counts as the answer.
  Json beat{{"installed", {{{"license_id", "lic-1"}}, {{"license_id", "lic-9"}}}},
            {"client_version", "1.0.17"}};
  auto answer = post("/v1/end-user/heartbeat", beat, ann);
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(Json::parse(answer->body),
            (Json{{"accepted", 1}, {"rejected_unclaimed", 1}, {"rejected_bad_build", 0}}));
  EXPECT_EQ(api_.last_heartbeat().accepted, 1u);
  EXPECT_EQ(api_.last_heartbeat().rejected_unclaimed, 1u);

  // Bob owns nothing: both are unclaimed for him.
  ASSERT_EQ(post("/v1/end-user/heartbeat", beat, bob)->status, 200);
  EXPECT_EQ(api_.last_heartbeat().accepted, 0u);
  EXPECT_EQ(api_.last_heartbeat().rejected_unclaimed, 2u);
  // Without a token the heartbeat is refused.
  EXPECT_EQ(post("/v1/end-user/heartbeat", beat)->status, 401);
}

TEST_F(VendorDoubleTest, ManifestIsSignedAndPointsAtItsPayload) {
  // key_name chooses which test key signs; verifying with the other key must fail, which shows the
  // choice is honoured.
  api_.set_manifest_app("lic-1", ManifestApp{.name = "Paint", .version = "3.1.0",
                                             .payload_name = "paint.exe",
                                             .payload_bytes = "MZ paint bytes",
                                             .expires_at = "2031-01-01T00:00:00+02:00",
                                             .key_name = "manifest-secondary"});
  auto answer = post("/v1/public/installer/manifest", {{"installer_version", "1.0.17"},
                                                      {"license_id", "lic-1"},
                                                      {"platform", "windows-x64"},
                                                      {"session_id", "s"}});
  ASSERT_EQ(answer->status, 200);
  Json envelope = Json::parse(answer->body);
  // The envelope carries the manifest bytes and their signature in base64; the signature covers
  // exactly those decoded bytes, so the manifest is parsed from them too.
  auto manifest_bytes = base64_decode(envelope["manifest_b64"].get<std::string>());
  auto signature = base64_decode(envelope["signature_b64"].get<std::string>());
  ASSERT_TRUE(manifest_bytes && signature);
  EXPECT_TRUE(verifies("manifest-secondary", *manifest_bytes, *signature));
  EXPECT_FALSE(verifies("manifest-primary", *manifest_bytes, *signature));

  Json manifest = Json::parse(manifest_bytes->begin(), manifest_bytes->end());
  EXPECT_EQ(manifest["v"], 1);
  EXPECT_EQ(manifest["license_id"], "lic-1");
  EXPECT_EQ(manifest["expires_at"], "2031-01-01T00:00:00+02:00");
  auto issued = parse_rfc3339(manifest["issued_at"].get<std::string>());
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(manifest["app"]["name"], "Paint");
  EXPECT_EQ(manifest["app"]["version"], "3.1.0");
  const Json& options = manifest["install_options"];
  EXPECT_TRUE(options["default_install_dir_template"].get<std::string>().starts_with(
      "$LOCALAPPDATA"));
  EXPECT_EQ(options["executable"], "paint.exe");

  const Json& payload = manifest["payload"];
  // The URL is base_url plus "/payloads/" plus payload_name, and the same path serves the bytes.
  EXPECT_EQ(payload["download_url"], api_.base_url() + "/payloads/paint.exe");
  // "MZ paint bytes" is 2 + 1 + 5 + 1 + 5 = 14 bytes.
  EXPECT_EQ(payload["size_bytes"], 14);
  EXPECT_EQ(payload["filename"], "paint.exe");
  auto download = get("/payloads/paint.exe");
  ASSERT_EQ(download->status, 200);
  EXPECT_EQ(download->body, "MZ paint bytes");
  EXPECT_EQ(payload["sha256_hex"], sha256_hex(download->body));

  // An unknown license is 404, as is a payload name nobody set.
  EXPECT_EQ(post("/v1/public/installer/manifest", {{"license_id", "lic-unknown"}})->status, 404);
  EXPECT_EQ(get("/payloads/missing.exe")->status, 404);
}

TEST_F(VendorDoubleTest, ManifestOverrides) {
  // Each override replaces the value the double would compute. It sends a foreign download URL and
  // a null sha256_hex. It writes a license_id other than the one asked for, and uses "v" 2. The
  // request itself needs only license_id.
  api_.set_manifest_app("lic-1", ManifestApp{.download_url = "http://127.0.0.1:9/elsewhere.exe",
                                             .include_sha256 = false,
                                             .install_options = Json{{"executable", "x.exe"}},
                                             .license_id = "lic-other",
                                             .schema_version = 2});
  auto answer = post("/v1/public/installer/manifest", {{"license_id", "lic-1"}});
  ASSERT_EQ(answer->status, 200);
  auto bytes = base64_decode(Json::parse(answer->body)["manifest_b64"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  Json manifest = Json::parse(bytes->begin(), bytes->end());
  EXPECT_EQ(manifest["v"], 2);
  EXPECT_EQ(manifest["license_id"], "lic-other");
  EXPECT_EQ(manifest["payload"]["download_url"], "http://127.0.0.1:9/elsewhere.exe");
  EXPECT_TRUE(manifest["payload"]["sha256_hex"].is_null());
  EXPECT_EQ(manifest["install_options"], (Json{{"executable", "x.exe"}}));
}

TEST_F(VendorDoubleTest, BehavioursReplaceTheAnswer) {
  api_.add_account({.email = kEmail, .password = "pw"});
  // The behaviour replaces the answer even though the credentials are right.
  api_.set_behaviour(Endpoint::login, EndpointBehaviour{.status = 503, .body = "busy"});
  auto replaced = post("/v1/end-user/login", {{"email", kEmail}, {"password", "pw"}});
  EXPECT_EQ(replaced->status, 503);
  EXPECT_EQ(replaced->body, "busy");

  // Keeps status 200 but sends a body that is not valid JSON.
  api_.set_behaviour(Endpoint::login, EndpointBehaviour{.malformed_json = true});
  auto malformed = post("/v1/end-user/login", {{"email", kEmail}, {"password", "pw"}});
  EXPECT_EQ(malformed->status, 200);
  EXPECT_FALSE(Json::accept(malformed->body));

  // A body stall still delivers the whole body once the pause is over.
  api_.set_behaviour(Endpoint::login,
                     EndpointBehaviour{.stall_in_body = std::chrono::milliseconds(20)});
  auto stalled = post("/v1/end-user/login", {{"email", kEmail}, {"password", "pw"}});
  ASSERT_EQ(stalled->status, 200);
  EXPECT_TRUE(Json::parse(stalled->body).contains("token"));

  // Clearing restores the normal login.
  api_.clear_behaviour(Endpoint::login);
  EXPECT_EQ(post("/v1/end-user/login", {{"email", kEmail}, {"password", "pw"}})->status, 200);
}

TEST_F(VendorDoubleTest, RecordsEveryRequest) {
  // Recorded whatever the answer; no account "x" exists here.
  post("/v1/end-user/login", {{"email", "x"}, {"password", "y"}}, "tok");
  get("/v1/end-user/library");
  auto all = api_.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].path, "/v1/end-user/login");
  // The body is kept byte for byte as sent: nlohmann's compact dump with keys in sorted order.
  EXPECT_EQ(all[0].body, R"({"email":"x","password":"y"})");
  EXPECT_EQ(all[0].header("Authorization"), "Bearer tok");
  // The header is looked up in lowercase while httplib sends "Content-Type", so the lookup must
  // ignore case.
  EXPECT_EQ(all[0].header("content-type"), "application/json");
  EXPECT_EQ(all[1].method, "GET");
  // requests_to filters the record by path alone.
  EXPECT_EQ(api_.requests_to("/v1/end-user/library").size(), 1u);
  api_.clear_requests();
  EXPECT_TRUE(api_.requests().empty());
}

// What a restarted double (a fresh instance, on another port) keeps from the
// state file: accounts, registered ones included, and the sessions still
// signed in; a signed-out token stays refused.
TEST(VendorDoubleState, AccountsAndSessionsOutliveARestart) {
  TempDir folder;
  const auto file = folder.path() / "vendor-double-state.json";
  std::string kept_token;
  std::string ended_token;
  std::string registered_id;
  {
    VendorDouble first;
    first.add_account({.email = kEmail, .password = "pw", .display_name = "Ann"});
    // The state file does not exist yet and that is accepted; the instance ends at the closing
    // brace, before the second one opens the file.
    ASSERT_TRUE(first.keep_state_in(file).has_value());
    httplib::Client client("127.0.0.1", first.port());
    auto reg = client.Post("/v1/end-user/register",
                           Json{{"email", "new@example.test"}, {"password", "pw2"}}.dump(),
                           "application/json");
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->status, 200);
    registered_id = Json::parse(reg->body)["end_user_id"];
    // Two tokens for one account: one stays signed in, the other is signed out over HTTP so its
    // end must reach the file.
    kept_token = first.issue_token(kEmail);
    ended_token = first.issue_token(kEmail);
    auto logout = client.Post("/v1/end-user/logout", {{"Authorization", "Bearer " + ended_token}},
                              "{}", "application/json");
    ASSERT_TRUE(logout);
    ASSERT_EQ(logout->status, 200);
  }

  // A fresh instance that starts without kEmail and sees the account only through the file.
  VendorDouble second;
  ASSERT_TRUE(second.keep_state_in(file).has_value());
  httplib::Client client("127.0.0.1", second.port());
  auto me = client.Get("/v1/end-user/me", {{"Authorization", "Bearer " + kept_token}});
  ASSERT_TRUE(me);
  ASSERT_EQ(me->status, 200);
  const Json who = Json::parse(me->body);
  EXPECT_EQ(who["email"], kEmail);
  EXPECT_EQ(who["display_name"], "Ann");
  // kEmail was signed in only through issue_token, yet a last_login_at survived the restart.
  EXPECT_FALSE(who["last_login_at"].is_null());
  EXPECT_EQ(client.Get("/v1/end-user/me", {{"Authorization", "Bearer " + ended_token}})->status, 401);

  auto login = client.Post("/v1/end-user/login",
                           Json{{"email", "new@example.test"}, {"password", "pw2"}}.dump(),
                           "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  // The registered account keeps its id across the restart.
  EXPECT_EQ(Json::parse(login->body)["end_user_id"], registered_id);
  // A later account never takes an id handed out before the restart.
  EXPECT_NE(second.add_account({.email = "later@example.test", .password = "pw"}), registered_id);
}

// The account's created_at as the "me" endpoint tells it; empty when it does not answer.
std::string created_at_of(VendorDouble& api, const std::string& email) {
  // Issues a fresh token on every call. It returns "" on a failed request or a missing field, so a
  // mismatch fails an EXPECT_EQ instead of throwing.
  httplib::Client client("127.0.0.1", api.port());
  auto me = client.Get("/v1/end-user/me", {{"Authorization", "Bearer " + api.issue_token(email)}});
  if (!me || me->status != 200) return "";
  return Json::parse(me->body).value("created_at", "");
}

// An account made through the register endpoint is dated when it registered;
// the state file keeps that date, and an account already in the file keeps
// its own over the same account added again at start (as the demo adds its
// account).
TEST(VendorDoubleState, ARegisteredAccountIsDatedWhenItRegisteredAndKeepsThatDate) {
  TempDir folder;
  const auto file = folder.path() / "vendor-double-state.json";
  // A fixed past date that cannot be mistaken for the moment of the test.
  constexpr const char* kOlder = "2021-06-30T23:59:59Z";
  std::string registered_at;
  {
    VendorDouble first;
    first.add_account({.email = kEmail, .password = "pw", .created_at = kOlder});
    ASSERT_TRUE(first.keep_state_in(file).has_value());
    httplib::Client client("127.0.0.1", first.port());
    // before and after bracket the registration in whole seconds; the stamp must fall between
    // them.
    const std::int64_t before = now_utc().unix_seconds;
    auto reg = client.Post("/v1/end-user/register",
                           Json{{"email", "new@example.test"}, {"password", "pw2"}}.dump(),
                           "application/json");
    const std::int64_t after = now_utc().unix_seconds;
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->status, 200);
    registered_at = created_at_of(first, "new@example.test");
    const auto stamp = parse_rfc3339(registered_at);
    ASSERT_TRUE(stamp.has_value()) << registered_at;
    // UTC in whole seconds, as the double writes its other times.
    EXPECT_EQ(format_whole_seconds(*stamp), registered_at);
    EXPECT_GE(stamp->unix_seconds, before) << registered_at;
    EXPECT_LE(stamp->unix_seconds, after) << registered_at;
  }

  VendorDouble second;
  // kEmail is added again without a date before loading; the date from the file must win, as the
  // check of kOlder shows.
  second.add_account({.email = kEmail, .password = "pw"});
  ASSERT_TRUE(second.keep_state_in(file).has_value());
  EXPECT_EQ(created_at_of(second, "new@example.test"), registered_at);
  EXPECT_EQ(created_at_of(second, kEmail), kOlder);
}

TEST(VendorDoubleState, AFileThatIsNoStateIsRefusedAndLeftAlone) {
  TempDir folder;
  const auto file = folder.path() / "state.json";
  // Not JSON, an object whose account email is a number, and an array instead of an object; each
  // gets a fresh instance.
  for (const std::string text : {"not json", R"({"accounts": [{"email": 1}]})", "[]"}) {
    write_file(file, text);
    VendorDouble api;
    const auto kept = api.keep_state_in(file);
    ASSERT_FALSE(kept.has_value()) << text;
    EXPECT_NE(kept.error().full_text().find("is not a state of the vendor double"),
              std::string::npos)
        << kept.error().full_text();
    // A refused file is left unchanged rather than overwritten with the instance's own state.
    EXPECT_EQ(read_file(file), text);
  }
}

}  // namespace
}  // namespace zentarix::testing
