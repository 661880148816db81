/*
 * Tests the API client's request functions against the vendor double, and in the second fixture
 * against a plain loopback HTTP server. Request bodies are compact JSON with keys ascending. Any
 * status outside 200–299 becomes an "HTTP <status> <path>: <body>" error, while malformed answers
 * become parse errors that name a line. Counts accept only plain unsigned 32-bit integers, and
 * times are converted to UTC. The header timeout and the body timeout run separately. Successful
 * answers are capped at kMaxAnswerBytes, and a failed answer's body is quoted only up to
 * kErrorBodyQuoteBytes.
 */
#include "zentarix/hub/api_client.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "zentarix/common/time.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

using namespace std::chrono_literals;
using testing::Endpoint;
using testing::EndpointBehaviour;
using testing::VendorDouble;

constexpr const char* kEmail = "ann@example.test";
// The password contains a space, so the request body must carry it verbatim.
constexpr const char* kPassword = "correct horse";

// The default arguments are the fixture account's credentials; other arguments let a test send
// wrong ones.
JsonBody login_body(std::string email = kEmail, std::string password = kPassword) {
  // Inserted out of order on purpose: the body is written with keys ascending.
  JsonBody body;
  body["password"] = password;
  body["email"] = email;
  return body;
}

// Each test gets its own double with one account, and that account owns two licences.
class ApiClientTest : public ::testing::Test {
 protected:
  ApiClientTest() {
    api_.add_account({.email = kEmail, .password = kPassword, .display_name = "Ann"});
    api_.set_library(kEmail, {{.license_id = "lic-1", .app_id = "app-1", .app_name = "One"},
                              {.license_id = "lic-2", .app_id = "app-2", .app_name = "Two"}});
  }
  // Answers `endpoint` with 200 and `body`.
  void answer(Endpoint endpoint, std::string body, int status = 200) {
    // This replaces the double's own handling of the endpoint until another call replaces it or
    // clear_behaviour restores it.
    api_.set_behaviour(endpoint, EndpointBehaviour{.status = status, .body = std::move(body)});
  }
  // A valid bearer token for the fixture account, issued by the double.
  std::string token() { return api_.issue_token(kEmail); }

  VendorDouble api_;
  // Initialised from `api_`, which must therefore be declared first.
  std::string base_ = api_.base_url();
};

TEST_F(ApiClientTest, LoginSendsCompactSortedBodyAndReadsTheSession) {
  auto session = api_login(base_, login_body());
  ASSERT_TRUE(session.has_value()) << session.error().full_text();
  EXPECT_FALSE(session->token.empty());
  EXPECT_EQ(session->email, kEmail);
  EXPECT_EQ(session->display_name, "Ann");

  auto sent = api_.requests_to("/v1/end-user/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Sorted output puts "email" before "password", even though login_body inserts them the other
  // way round.
  EXPECT_EQ(sent[0].body, R"({"email":"ann@example.test","password":"correct horse"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("user-agent"), "Zentarix-Hub/1.0.17 (Zentarix Shell)");
  // Sign-in requests carry no authorization header.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
}

TEST_F(ApiClientTest, RegisterBodyHoldsNullDisplayName) {
  // The null display_name is sent as null, not dropped, and comes first under ascending key order.
  JsonBody body{{"password", "pw"}, {"email", "bob@example.test"}, {"display_name", nullptr}};
  auto session = api_register(base_, body);
  ASSERT_TRUE(session.has_value()) << session.error().full_text();
  EXPECT_EQ(session->display_name, std::nullopt);
  auto sent = api_.requests_to("/v1/end-user/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"display_name":null,"email":"bob@example.test","password":"pw"})");
}

TEST_F(ApiClientTest, StatusOutsideTwoHundredsIsHttpError) {
  struct Case {
    Endpoint endpoint;
    int status;
    std::string body;
    std::string expected;
  };
  // Redirects (302) and other 3xx statuses fail like 4xx and 5xx. The body is quoted as sent,
  // including a newline, or nothing when it is empty.
  const Case cases[] = {
      {Endpoint::me, 401, "token expired\nsign in again", "HTTP 401 /v1/end-user/me: token expired\nsign in again"},
      {Endpoint::library, 500, "", "HTTP 500 /v1/end-user/library: "},
      {Endpoint::heartbeat, 302, "moved", "HTTP 302 /v1/end-user/heartbeat: moved"},
      {Endpoint::logout, 404, "early", "HTTP 404 /v1/end-user/logout: early"},
      {Endpoint::login, 300, "{}", "HTTP 300 /v1/end-user/login: {}"},
  };
  const std::string tok = token();
  for (const Case& c : cases) {
    answer(c.endpoint, c.body, c.status);
    Error error;
    // The switch maps each endpoint to its client call; `default` covers the login case.
    switch (c.endpoint) {
      case Endpoint::me: error = api_me(base_, tok).error(); break;
      case Endpoint::library: error = api_library(base_, tok).error(); break;
      case Endpoint::heartbeat: error = api_heartbeat(base_, tok, {}).error(); break;
      case Endpoint::logout: error = api_logout(base_, tok).error(); break;
      default: error = api_login(base_, login_body()).error(); break;
    }
    EXPECT_EQ(error.message, c.expected);
    // No causes: the whole explanation is in the message itself.
    EXPECT_TRUE(error.causes.empty());
  }
}

TEST_F(ApiClientTest, WrongPasswordGives401WithTheServersText) {
  auto session = api_login(base_, login_body(kEmail, "wrong"));
  ASSERT_FALSE(session.has_value());
  // The server's JSON error body is quoted as it was sent, not parsed.
  EXPECT_EQ(session.error().full_text(),
            R"(HTTP 401 /v1/end-user/login: {"error":"invalid email or password"})");
}

TEST_F(ApiClientTest, MalformedSignInAnswersAreParseErrors) {
  // The 2xx cases must still fail to parse: an empty 204 body, a missing token, a second value or
  // trailing text after the object, a four-element array, and a duplicated key.
  const std::pair<int, std::string> cases[] = {
      {204, ""},
      {200, R"({"expires_at":"2030-01-01T00:00:00Z","end_user_id":"u","email":"e"})"},
      {200, R"({"token":"t","expires_at":"2030-01-01T00:00:00Z","end_user_id":"u","email":"e"} {})"},
      {200, R"({"token":"t","expires_at":"2030-01-01T00:00:00Z","end_user_id":"u","email":"e"}x)"},
      {200, R"(["t","2030-01-01T00:00:00Z","u","e"])"},
      {201, R"({"token":"t","token":"t","expires_at":"2030-01-01T00:00:00Z","end_user_id":"u","email":"e"})"},
  };
  for (const auto& [status, body] : cases) {
    answer(Endpoint::login, body, status);
    auto session = api_login(base_, login_body());
    ASSERT_FALSE(session.has_value()) << body;
    // These are parse failures, not HTTP failures, and each message gives a position containing "
    // at line ".
    EXPECT_FALSE(session.error().message.starts_with("HTTP ")) << session.error().message;
    EXPECT_NE(session.error().message.find(" at line "), std::string::npos)
        << session.error().message;
  }
  // The double's own malformed-JSON mode is refused as well.
  api_.set_behaviour(Endpoint::login, EndpointBehaviour{.malformed_json = true});
  EXPECT_FALSE(api_login(base_, login_body()).has_value());
}

TEST_F(ApiClientTest, SignInAnswerForms) {
  // A 201 is accepted, unknown fields such as "extra" are ignored, and an absent display_name
  // becomes nullopt.
  answer(Endpoint::login,
         R"({"token":"t","expires_at":"2030-01-01T02:00:00+02:00","end_user_id":"u","email":"e","extra":{"a":[1]}})",
         201);
  auto session = api_login(base_, login_body());
  ASSERT_TRUE(session.has_value()) << session.error().full_text();
  EXPECT_EQ(session->display_name, std::nullopt);
  // 02:00 at +02:00 is 00:00 UTC.
  EXPECT_EQ(format_rfc3339(session->expires_at), "2030-01-01T00:00:00Z");

  // The positional array form is accepted when it has five elements, the last one being the
  // display name.
  answer(Endpoint::login, R"(["t","2030-01-01T00:00:00Z","u","e",null])");
  session = api_login(base_, login_body());
  ASSERT_TRUE(session.has_value()) << session.error().full_text();
  EXPECT_EQ(session->token, "t");
}

TEST_F(ApiClientTest, LibraryCountsAcceptOnlyPlainU32) {
  const auto library_with = [](std::string downloads_used) {
    return R"({"licenses":[{"license_id":"l","license_key_prefix":"p","app_id":"a","app_name":"n",)"
           R"("publisher":"pub","status":"active","created_at":"2024-01-01T00:00:00Z",)"
           R"("downloads_used":)" + downloads_used + R"(,"download_limit_total":3}]})";
  };
  // In turn these are: 2^32 (one past the limit), a negative value, a fraction, an exponent,
  // negative zero, null and a quoted number.
  for (const char* bad : {"4294967296", "-1", "2.0", "1e0", "-0", "null", "\"1\""}) {
    answer(Endpoint::library, library_with(bad));
    EXPECT_FALSE(api_library(base_, token()).has_value()) << bad;
  }
  // 4294967295, the largest 32-bit unsigned value, is accepted.
  answer(Endpoint::library, library_with("4294967295"));
  auto library = api_library(base_, token());
  ASSERT_TRUE(library.has_value()) << library.error().full_text();
  ASSERT_EQ(library->licenses.size(), 1u);
  EXPECT_EQ(library->licenses[0].downloads_used, 4294967295u);
  // Fields the answer does not carry are left empty.
  EXPECT_EQ(library->licenses[0].installed_version, std::nullopt);
  EXPECT_EQ(library->licenses[0].install_dir, std::nullopt);
}

TEST_F(ApiClientTest, LibraryFromTheDouble) {
  const std::string tok = token();
  auto library = api_library(base_, tok);
  ASSERT_TRUE(library.has_value()) << library.error().full_text();
  ASSERT_EQ(library->licenses.size(), 2u);
  EXPECT_EQ(library->licenses[1].license_id, "lic-2");
  EXPECT_EQ(library->licenses[1].app_name, "Two");

  auto sent = api_.requests_to("/v1/end-user/library");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + tok);
  // A GET sends the bearer token and no body.
  EXPECT_EQ(sent[0].body, "");

  // The 34 characters compared are "HTTP 401 " (9), the path (20), ": " (2) and the first three
  // characters of the body.
  EXPECT_EQ(api_library(base_, "not-a-token").error().message.substr(0, 34),
            "HTTP 401 /v1/end-user/library: {\"e");
}

TEST_F(ApiClientTest, MeConvertsTimesToUtc) {
  answer(Endpoint::me,
         R"({"id":"u","email":"e","status":"active","created_at":"2024-03-01T00:30:00+02:00"})");
  auto me = api_me(base_, token());
  ASSERT_TRUE(me.has_value()) << me.error().full_text();
  // 00:30 at +02:00 on 1 March 2024 is 22:30 UTC the day before, 29 February, since 2024 is a leap
  // year.
  EXPECT_EQ(format_rfc3339(me->created_at), "2024-02-29T22:30:00Z");
  EXPECT_EQ(me->display_name, std::nullopt);
  EXPECT_EQ(me->last_login_at, std::nullopt);

  // Restoring the double's own answer gives the fixture account's real fields.
  api_.clear_behaviour(Endpoint::me);
  me = api_me(base_, token());
  ASSERT_TRUE(me.has_value()) << me.error().full_text();
  EXPECT_EQ(me->email, kEmail);
  EXPECT_EQ(me->display_name, "Ann");
}

TEST_F(ApiClientTest, LogoutPostsEmptyObjectAndReturnsAnyValue) {
  const std::string tok = token();
  auto value = api_logout(base_, tok);
  ASSERT_TRUE(value.has_value()) << value.error().full_text();
  // Logout returns whatever JSON value it receives; the double's normal answer has "ok" set to
  // true.
  EXPECT_EQ((*value)["ok"], true);
  auto sent = api_.requests_to("/v1/end-user/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + tok);
  // The token is revoked.
  EXPECT_TRUE(api_me(base_, tok).error().message.starts_with("HTTP 401 "));

  // Any single JSON value is accepted, but an empty body or two values in a row is refused.
  answer(Endpoint::logout, "[1, \"two\", null]");
  EXPECT_TRUE(api_logout(base_, tok).has_value());
  answer(Endpoint::logout, "");
  EXPECT_FALSE(api_logout(base_, tok).has_value()) << "an empty body is not a JSON value";
  answer(Endpoint::logout, "1 2");
  EXPECT_FALSE(api_logout(base_, tok).has_value());
}

TEST_F(ApiClientTest, HeartbeatBodyAndCounts) {
  // The first licence is owned by the account, and the second is unknown to the double.
  HeartbeatRequest request{{HeartbeatItem{"lic-1", std::nullopt, "1.2.3"},
                            HeartbeatItem{"lic-unknown", std::nullopt, std::nullopt}},
                           "1.0.17"};
  auto counts = api_heartbeat(base_, token(), request);
  ASSERT_TRUE(counts.has_value()) << counts.error().full_text();
  EXPECT_EQ(counts->accepted, 1u);
  EXPECT_EQ(counts->rejected_unclaimed, 1u);
  EXPECT_EQ(counts->rejected_bad_build, 0u);

  auto sent = api_.requests_to("/v1/end-user/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  // Unlike a JsonBody, this body keeps the request's field order and writes absent values as null.
  EXPECT_EQ(sent[0].body,
            R"({"installed":[{"license_id":"lic-1","installed_build_id":null,)"
            R"("installed_version_string":"1.2.3"},{"license_id":"lic-unknown",)"
            R"("installed_build_id":null,"installed_version_string":null}],)"
            R"("client_version":"1.0.17"})");

  // An answer missing rejected_bad_build is refused.
  answer(Endpoint::heartbeat, R"({"accepted":1,"rejected_unclaimed":0})");
  EXPECT_FALSE(api_heartbeat(base_, token(), request).has_value());
}

TEST_F(ApiClientTest, GenericRequestReturnsTheBodyText) {
  answer(Endpoint::manifest, "any text at all");
  // With no token, the request carries no authorization header; the body text is sent as given and
  // the answer text is returned unparsed.
  auto text = api_request("POST", base_, kManifestPath, std::string(R"({"a":1})"), std::nullopt);
  ASSERT_TRUE(text.has_value()) << text.error().full_text();
  EXPECT_EQ(*text, "any text at all");
  auto sent = api_.requests_to("/v1/public/installer/manifest");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_EQ(sent[0].body, R"({"a":1})");
}

TEST_F(ApiClientTest, RequestsThatCannotBeSentSendNothing) {
  // Empty API base: the URL is the bare path.
  EXPECT_FALSE(api_login("", login_body()).has_value());
  // A control character in the token; the error must not repeat the token.
  const std::string bad_token = "secret\x01token";
  // The token is refused before sending, and the error must not echo it.
  auto me = api_me(base_, bad_token);
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().full_text().find("secret"), std::string::npos) << me.error().full_text();
  // Neither refused request reached the server.
  EXPECT_TRUE(api_.requests().empty());
  // A tab is allowed in a header value and reaches the server.
  EXPECT_TRUE(api_me(base_, "with\ttab").error().message.starts_with("HTTP 401 "));
}

TEST_F(ApiClientTest, StallsEndWithTheClientsTimeout) {
  const ApiLimits short_limits{.response_timeout = 200ms, .body_timeout = 200ms};
  api_.set_behaviour(Endpoint::me, EndpointBehaviour{.stall_before_headers = 10s});
  // The server stalls 10s before sending headers, past the 200ms response limit, so the call ends
  // in a timeout rather than an HTTP error.
  auto before_headers = api_me(base_, token(), short_limits);
  ASSERT_FALSE(before_headers.has_value());
  EXPECT_FALSE(before_headers.error().message.starts_with("HTTP "));

  api_.set_behaviour(Endpoint::library, EndpointBehaviour{.stall_in_body = 10s});
  // The response limit is generous here, so only the 200ms body limit can end this call; its error
  // text differs from the header timeout's.
  auto in_body = api_library(base_, token(), {.response_timeout = 5s, .body_timeout = 200ms});
  ASSERT_FALSE(in_body.has_value());
  EXPECT_FALSE(in_body.error().message.starts_with("HTTP "));
  EXPECT_NE(in_body.error().full_text(), before_headers.error().full_text());
}

// The body has its own limit, counted from the start of the read: a stall
// before the headers and one in the body, each shorter than its limit but
// longer than one limit together, still succeed.
TEST_F(ApiClientTest, BodyLimitStartsAfresh) {
  // Together the two stalls pass one limit for certain (each lasts its full
  // time); the limit sits just below that sum, so each stall alone leaves
  // almost half of it as room for a loaded machine.
  api_.set_behaviour(Endpoint::library, EndpointBehaviour{.stall_before_headers = 1000ms,
                                                          .stall_in_body = 1000ms});
  auto library = api_library(base_, token(), {.response_timeout = 1900ms, .body_timeout = 1900ms});
  EXPECT_TRUE(library.has_value()) << library.error().full_text();
}

// Answers of any size against a plain loopback server: endless ones are
// written until the client stops reading.
class BoundedAnswerTest : public ::testing::Test {
 protected:
  // Serves `status` with a body of `size` bytes of `fill`, or an endless one.
  void serve(const std::string& path, int status, std::optional<std::size_t> size,
             std::string head = "") {
    // With a size, the body is `head` padded with 'x' up to `size` bytes. Without one, the answer
    // is chunked and never ends.
    server_.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (size) {
        std::string body = head;
        body.resize(*size, 'x');
        res.set_content(body, "application/json");
        return;
      }
      // The same 65536-byte piece is written again and again; the provider stops once sink.write
      // fails, which happens when the client stops reading.
      res.set_chunked_content_provider("application/json",
                                       [piece = std::string(65536, 'x')](std::size_t, httplib::DataSink& sink) {
                                         return sink.write(piece.data(), piece.size());
                                       });
    });
  }
  Result<std::string> get(const std::string& path) {
    // The server is started on the first request, after every route has been registered with
    // serve.
    if (!started_) {
      server_.start();
      started_ = true;
    }
    return api_request("GET", server_.base_url(), path, std::nullopt, std::string("token"));
  }

  // The plain loopback server, with no vendor logic behind it.
  zentarix::testing::HttpServer server_;
  bool started_ = false;
};

// The limit includes its last byte: an answer of exactly kMaxAnswerBytes is accepted, and one byte
// more is refused with the same message as an endless one.
TEST_F(BoundedAnswerTest, ASuccessfulAnswerLargerThanTheLimitIsRefused) {
  serve("/endless", 200, std::nullopt);
  serve("/over", 200, kMaxAnswerBytes + 1);
  serve("/at", 200, kMaxAnswerBytes);
  for (const char* path : {"/endless", "/over"}) {
    auto text = get(path);
    ASSERT_FALSE(text.has_value()) << path;
    EXPECT_EQ(text.error().full_text(), std::string("answer to ") + path + " is larger than 8 MiB");
  }
  auto at_limit = get("/at");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().full_text();
  EXPECT_EQ(at_limit->size(), kMaxAnswerBytes);
}

TEST_F(BoundedAnswerTest, AFailedAnswerQuotesAtMostTheFirstFourKiBMarkedAsCut) {
  // "é" is two bytes; placed across the limit it is left out whole.
  const std::string split_letter = std::string(kErrorBodyQuoteBytes - 1, 'a') + "\xC3\xA9";
  serve("/endless", 500, std::nullopt);
  // One byte past the limit is enough for the cut marker; /whole, at exactly the limit, is quoted
  // with no marker.
  serve("/long", 404, kErrorBodyQuoteBytes + 1);
  serve("/split", 401, kErrorBodyQuoteBytes + 10, split_letter);
  serve("/whole", 503, kErrorBodyQuoteBytes);
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/endless", "HTTP 500 /endless: " + std::string(4096, 'x') + " [cut after 4096 bytes]"},
      {"/long", "HTTP 404 /long: " + std::string(4096, 'x') + " [cut after 4096 bytes]"},
      {"/split", "HTTP 401 /split: " + std::string(4095, 'a') + " [cut after 4095 bytes]"},
      {"/whole", "HTTP 503 /whole: " + std::string(4096, 'x')},
  };
  for (const auto& c : cases) {
    auto text = get(c.path);
    ASSERT_FALSE(text.has_value()) << c.path;
    // The expected texts spell the quote length as 4096, the length these cases tie to
    // kErrorBodyQuoteBytes.
    EXPECT_EQ(text.error().full_text(), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace zentarix::hub
