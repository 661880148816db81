/*
 * Tests the update checker end to end: building an Updater from an UpdaterConfig, ordering and
 * parsing semantic versions, judging a feed's JSON against the running version and platform, and
 * fetching a feed over HTTPS from a local test server. The check is a coroutine, so run_check
 * spawns it and blocks on a promise it fulfils. The UpdaterCheck fixture gives each test a fresh
 * temporary folder and feed server. Its updater_for builds the updater from config_for, adding the
 * server's CA file unless told not to.
 */
#include "zentarix/shell/updater.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update_feed_server.hpp"
#include "zentarix/common/base64.hpp"
#include "zentarix/shell/app_handle.hpp"
#include "zentarix/shell/semver.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A configuration that is valid apart from its endpoints: the suite's public key, no extra CA
// file, version 1.0.17 and platform windows-x64, the values the feed tests compare against.
UpdaterConfig config_for(std::vector<std::string> endpoints) {
  return UpdaterConfig{.endpoints = std::move(endpoints),
                       .pubkey = testing::minisign_pubkey(),
                       .extra_ca_file = "",
                       .current_version = "1.0.17",
                       .platform = "windows-x64"};
}

using CheckOutcome = Result<std::optional<AvailableUpdate>>;

// Runs one check to completion from plain test code and returns what the coroutine produced.
CheckOutcome run_check(const Updater& updater) {
  auto promise = std::make_shared<std::promise<CheckOutcome>>();
  auto future = promise->get_future();
  // The updater and promise are coroutine parameters, not lambda captures: a coroutine copies its
  // parameters into its own frame, while captures live in the lambda object, a temporary that is
  // gone once spawn has the task.
  spawn([](Updater updater, std::shared_ptr<std::promise<CheckOutcome>> promise) -> Task<void> {
    promise->set_value(co_await check(std::move(updater)));
  }(updater, promise));
  // A check still unfinished after 60 s aborts the whole run instead of letting future.get block
  // forever.
  if (future.wait_for(60s) != std::future_status::ready) std::abort();  // stuck, not slow
  return future.get();
}

// ---- Building the updater -----------------------------------------------------

struct BadConfigCase {
  std::string name;
  UpdaterConfig config;
  std::string error;
};

// Used where a test builds the pubkey field, which takes base64 of the whole key file.
std::string base64_of(const std::string& text) { return base64_encode(text); }

TEST(BuildUpdater, RefusesUnusableConfigurations) {
  // A valid configuration that differs only in its public key.
  auto with_key = [](std::string pubkey) {
    UpdaterConfig c = config_for({"https://feed.example.test/hub/latest.json"});
    c.pubkey = std::move(pubkey);
    return c;
  };
  // The first line of a key file; the parser wants exactly this line plus one key line.
  const std::string comment = "untrusted comment: minisign public key\n";
  // One key record as a base64 line, newline included.
  auto key_line_of = [](std::string record) { return base64_encode(record) + "\n"; };
  // Forty bytes in place of key id (8) plus key (32); with the "Ed" prefix a record is 42 bytes,
  // and dropping one gives the 41 of the short-record case.
  const std::string key_id_and_key(40, 'k');
  UpdaterConfig bad_version = config_for({"https://feed.example.test/latest.json"});
  // Only two components, which the semantic-version parser refuses.
  bad_version.current_version = "1.0";

  // Each configuration must be refused with exactly this text. Every endpoint is checked, not only
  // the first, and a bare scheme counts as no https URL. The base64 errors name the first bad
  // symbol and its offset: the space at offset 3 of "not base64!" (32), the "!" at offset 2 of
  // "Ed!!" (33).
  const std::vector<BadConfigCase> cases = {
      {"no endpoint", config_for({}), "no update endpoint is configured"},
      {"http endpoint", config_for({"http://feed.example.test/latest.json"}),
       "update endpoint http://feed.example.test/latest.json is not an https URL"},
      {"a later http endpoint",
       config_for({"https://feed.example.test/a.json", "http://feed.example.test/b.json"}),
       "update endpoint http://feed.example.test/b.json is not an https URL"},
      {"scheme only", config_for({"https://"}), "update endpoint https:// is not an https URL"},
      {"key not base64", with_key("not base64!"),
       "invalid updater public key: not base64: Invalid symbol 32, offset 3."},
      {"one line", with_key(base64_of(comment)),
       "invalid updater public key: expected a comment line and a key line"},
      {"three lines", with_key(base64_of(comment + key_line_of("Ed" + key_id_and_key) + "x\n")),
       "invalid updater public key: expected a comment line and a key line"},
      {"key line not base64", with_key(base64_of(comment + "Ed!!\n")),
       "invalid updater public key: key line is not base64: Invalid symbol 33, offset 2."},
      {"short key record", with_key(base64_of(comment + key_line_of("Ed" + key_id_and_key.substr(1)))),
       "invalid updater public key: key line holds 41 bytes, expected 42"},
      {"other algorithm", with_key(testing::minisign_pubkey("ED")),
       "invalid updater public key: not an Ed25519 key (the key record must start with \"Ed\")"},
      {"version not semantic", bad_version, "current version \"1.0\" is not a semantic version"},
  };
  for (const auto& c : cases) {
    auto updater = build_updater(c.config);
    // The case name is printed only when an assertion fails.
    ASSERT_FALSE(updater.has_value()) << c.name;
    EXPECT_EQ(updater.error().full_text(), c.error) << c.name;
  }
}

TEST(BuildUpdater, ReadsTheKeyAndUsesTheFirstEndpoint) {
  // The first endpoint has an upper-case scheme, which is accepted.
  auto updater = build_updater(config_for(
      {"HTTPS://feed.example.test/hub/latest.json", "https://mirror.example.test/latest.json"}));
  ASSERT_TRUE(updater.has_value()) << updater.error().full_text();
  // The first endpoint is kept exactly as written, case included; the mirror is not used.
  EXPECT_EQ(updater->endpoint, "HTTPS://feed.example.test/hub/latest.json");
  // These pin the ends of the key read from testing::minisign_pubkey(): key-id bytes 0xA0 and
  // 0xA7, public-key bytes 0 and 31.
  EXPECT_EQ(updater->key.key_id[0], 0xA0);
  EXPECT_EQ(updater->key.key_id[7], 0xA7);
  EXPECT_EQ(updater->key.public_key[0], 0);
  EXPECT_EQ(updater->key.public_key[31], 31);
}

TEST(BuildUpdater, ThroughTheApplicationHandle) {
  // The application handle's updater gives the same results as calling build_updater directly,
  // refusal text included.
  auto ok = updater(make_app_handle({}, config_for({"https://feed.example.test/latest.json"})));
  EXPECT_TRUE(ok.has_value());
  auto refused = updater(make_app_handle({}, config_for({})));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().full_text(), "no update endpoint is configured");
}

// ---- Versions and feeds -------------------------------------------------------

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending = {
      "0.9.9",        "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.0.9",
      "1.0.10",       "1.2.0",            "2.0.0",         "10.0.0",
  };
  // Each neighbouring pair is compared both ways. Pre-releases rank below their release, numeric
  // identifiers compare as numbers (beta.2 below beta.11), and numeric identifiers rank below
  // alphanumeric ones (alpha.1 below alpha.beta).
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semver(ascending[i]);
    auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_EQ(compare(*lower, *higher), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(*higher, *lower), std::strong_ordering::greater) << ascending[i + 1];
  }
  // Build metadata after "+" takes no part in precedence.
  EXPECT_EQ(compare(*parse_semver("1.2.3+build.7"), *parse_semver("1.2.3")), std::strong_ordering::equal);
}

TEST(SemVer, RefusesMalformedVersions) {
  // Refused: other than three components, a "v" prefix, leading zeros in numbers or numeric
  // pre-release ids, empty pre-release or build parts or identifiers, "_", a leading space, a
  // non-numeric component, and a major one past the largest 64-bit unsigned value.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-",
                           "1.2.3-a..b", "1.2.3-01", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.x",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
  }
  // The other side of that bound: the largest 64-bit unsigned value is accepted, as are a
  // pre-release "0", hyphens inside identifiers and a build part.
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0-0.a-b+x.y").has_value());
}

TEST(EvaluateFeed, ANewerReleaseForThisPlatformIsAnUpdate) {
  // By these expectations the default feed has a windows-x64 package, notes, a publication date, a
  // URL and a signature.
  auto outcome = evaluate_feed(testing::feed_json("1.0.18"), "1.0.17", "windows-x64");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
  ASSERT_TRUE(outcome->has_value());
  const AvailableUpdate& update = **outcome;
  EXPECT_EQ(update.version, "1.0.18");
  EXPECT_EQ(update.notes, "Fixes.");
  ASSERT_TRUE(update.pub_date.has_value());
  // The publication date is parsed into a time and formatted again as RFC 3339 in UTC.
  EXPECT_EQ(format_rfc3339(*update.pub_date), "2026-02-01T11:00:00Z");
  EXPECT_EQ(update.package.url, "https://downloads.example.test/hub-1.0.18.exe");
  // The signature is carried as the feed's text, with nothing decoded here.
  EXPECT_EQ(update.package.signature, "c2lnbmF0dXJl");
}

TEST(EvaluateFeed, ReleasesThatAreNotNewerAreNoUpdate) {
  // Equal, lower, a pre-release of the running version and a build-only variant are each no
  // update: the outcome succeeds and holds an empty optional.
  for (const char* version : {"1.0.17", "1.0.16", "0.99.99", "1.0.17-rc.1", "1.0.17+rebuild"}) {
    auto outcome = evaluate_feed(testing::feed_json(version), "1.0.17", "windows-x64");
    ASSERT_TRUE(outcome.has_value()) << version << ": " << outcome.error().full_text();
    EXPECT_FALSE(outcome->has_value()) << version;
  }
  // The release of a running pre-release is newer.
  auto outcome = evaluate_feed(testing::feed_json("1.0.17"), "1.0.17-rc.2", "windows-x64");
  // Release 1.0.17 outranks a running 1.0.17-rc.2, so it is offered.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->has_value());
}

TEST(EvaluateFeed, UnusableFeedsAreErrors) {
  struct Case {
    std::string feed;
    std::string error;
  };
  // A newer release with no package for this platform, a non-semantic version, and JSON missing a
  // field, the last reported with the line and column where parsing stopped.
  const std::vector<Case> cases = {
      {testing::feed_json("1.1.0", "linux-x64"),
       "release 1.1.0 has no package for platform windows-x64"},
      {testing::feed_json("latest"), "release version \"latest\" is not a semantic version"},
      {R"({"platforms":{}})", "missing field `version` at line 1 column 16"},
      {R"({"version":"1.1.0"})", "missing field `platforms` at line 1 column 19"},
      {R"({"version":"1.1.0","platforms":{"windows-x64":{"url":"https://x.test/a.exe"}}})",
       "missing field `signature` at line 1 column 76"},
  };
  for (const auto& c : cases) {
    auto outcome = evaluate_feed(c.feed, "1.0.17", "windows-x64");
    ASSERT_FALSE(outcome.has_value()) << c.feed;
    EXPECT_EQ(outcome.error().full_text(), c.error) << c.feed;
  }
  // An older release without this platform is simply not newer.
  auto older = evaluate_feed(testing::feed_json("1.0.0", "linux-x64"), "1.0.17", "windows-x64");
  // The version is judged before the platform: an older release without this platform succeeds
  // with no update instead of failing.
  ASSERT_TRUE(older.has_value());
  EXPECT_FALSE(older->has_value());
}

// ---- Checking a feed over HTTPS -----------------------------------------------

class UpdaterCheck : public ::testing::Test {
 protected:
  // With trust_server the feed server's CA file is added, so its certificate verifies; without it
  // that certificate is not added.
  Updater updater_for(const std::string& endpoint, bool trust_server = true) {
    UpdaterConfig config = config_for({endpoint});
    if (trust_server) config.extra_ca_file = feed.ca_file();
    auto updater = build_updater(config);
    // ADD_FAILURE records the failure and lets the test continue.
    if (!updater) ADD_FAILURE() << updater.error().full_text();
    return *updater;
  }

  // Members are built in order, so the folder exists before the feed server is made from its path,
  // and the server is destroyed first.
  testing::TempDir dir;
  testing::UpdateFeedServer feed{dir.path()};
};

TEST_F(UpdaterCheck, NoReleasePublished) {
  // An answer of 204 with no body means no release is published: success with an empty optional.
  feed.answer(204, "");
  auto outcome = run_check(updater_for(feed.feed_url()));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
  EXPECT_FALSE(outcome->has_value());
  // Exactly one request reached the feed path.
  EXPECT_EQ(feed.feed_requests(), 1);
}

TEST_F(UpdaterCheck, NewerRelease) {
  feed.answer(200, testing::feed_json("1.1.0"));
  auto outcome = run_check(updater_for(feed.feed_url()));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->version, "1.1.0");
}

TEST_F(UpdaterCheck, ReleaseThatIsNotNewer) {
  feed.answer(200, testing::feed_json("1.0.17"));
  auto outcome = run_check(updater_for(feed.feed_url()));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(UpdaterCheck, FeedErrorsNameTheFeed) {
  feed.answer(404, "gone");
  auto missing = run_check(updater_for(feed.feed_url()));
  ASSERT_FALSE(missing.has_value());
  // A failed fetch names the feed URL and the HTTP status line.
  EXPECT_EQ(missing.error().full_text(), "fetch update feed " + feed.feed_url() + ": HTTP 404 Not Found");

  // A 200 answer that is not JSON is a "read" error, not a "fetch" error.
  feed.answer(200, "<html>");
  auto unreadable = run_check(updater_for(feed.feed_url()));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error().full_text(), StartsWith("read update feed " + feed.feed_url() + ": "));
}

TEST_F(UpdaterCheck, UnreachableFeed) {
  // Filled inside the block from a server that is stopped when the block ends, so the URL names a
  // loopback port whose server is gone.
  std::string closed_url;
  {
    testing::HttpServer gone;
    gone.start();
    closed_url = "https://127.0.0.1:" + std::to_string(gone.port()) + "/feed.json";
  }
  auto outcome = run_check(updater_for(closed_url));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().full_text(), StartsWith("fetch update feed " + closed_url + ": "));
}

TEST_F(UpdaterCheck, AServerOutsideTheTrustStoreIsRefused) {
  feed.answer(200, testing::feed_json("1.1.0"));
  // Without the server's CA file the TLS handshake fails before any HTTP request, so the feed
  // counts no request.
  auto outcome = run_check(updater_for(feed.feed_url(), /*trust_server=*/false));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().full_text(), StartsWith("fetch update feed " + feed.feed_url() + ": "));
  EXPECT_EQ(feed.feed_requests(), 0);
}

TEST_F(UpdaterCheck, ARedirectToPlainHttpIsNotFollowed) {
  feed.answer(200, testing::feed_json("1.1.0"));
  // The check of this path fails as a fetch error and no feed request is counted, so the feed path
  // is never reached through it.
  auto outcome = run_check(updater_for(feed.url("/to-http")));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().full_text(), StartsWith("fetch update feed " + feed.url("/to-http") + ": "));
  EXPECT_EQ(feed.feed_requests(), 0);
}

}  // namespace
}  // namespace zentarix::shell
