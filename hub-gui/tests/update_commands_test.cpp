// check_for_update through the command handler, against an HTTPS feed.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../shell/tests/update_feed_server.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::hub {
namespace {

// Each test gets its own temporary directory and feed server, so feed answers and request counts
// never carry over between tests.
class UpdateCommand : public ::testing::Test {
 protected:
  shell::UpdaterConfig config(std::vector<std::string> endpoints) const {
    return shell::UpdaterConfig{.endpoints = std::move(endpoints),
                                .pubkey = testing::minisign_pubkey(),
                                .extra_ca_file = feed.ca_file(),
                                .current_version = "1.0.17",
                                .platform = "windows-x64"};
  }
  // The command's answer; it always resolves.
  std::string check(const shell::UpdaterConfig& updater) {
    // A fresh AppState is built on every call, so two checks within one test share no state; only
    // the feed server's count and answer persist.
    auto state = std::make_shared<AppState>(build_app_state("http://127.0.0.1:9", std::nullopt, {}));
    const testing::Answer answer =
        testing::call(testing::make_command_driver(state, updater), "check_for_update");
    // EXPECT rather than ASSERT, so the payload is still returned and compared when the answer did
    // not resolve.
    EXPECT_TRUE(answer.resolved) << answer.payload;
    return answer.payload;
  }

  // Declared before feed, because members initialize in declaration order and feed is built from
  // dir.path().
  testing::TempDir dir;
  testing::UpdateFeedServer feed{dir.path()};
};

TEST_F(UpdateCommand, NoNewerRelease) {
  // An empty 204 and a feed naming the current version give the same answer: update_available
  // false and latest_version null.
  feed.answer(204, "");
  EXPECT_EQ(check(config({feed.feed_url()})),
            R"({"update_available":false,"latest_version":null,"current_version":"1.0.17","error":null})");
  feed.answer(200, testing::feed_json("1.0.17"));
  EXPECT_EQ(check(config({feed.feed_url()})),
            R"({"update_available":false,"latest_version":null,"current_version":"1.0.17","error":null})");
  // Both checks reached the feed, one request each.
  EXPECT_EQ(feed.feed_requests(), 2);
}

TEST_F(UpdateCommand, NewerRelease) {
  feed.answer(200, testing::feed_json("1.2.0"));
  EXPECT_EQ(check(config({feed.feed_url()})),
            R"({"update_available":true,"latest_version":"1.2.0","current_version":"1.0.17","error":null})");
}

TEST_F(UpdateCommand, UpdaterThatCannotBeObtained) {
  shell::UpdaterConfig bad_key = config({feed.feed_url()});
  // A one-line key fails at init, before any request is made.
  bad_key.pubkey = "AAAA";
  struct Case {
    shell::UpdaterConfig updater;
    std::string error;
  };
  const std::vector<Case> cases = {
      {config({}), "updater init: no update endpoint is configured"},
      {config({"http://127.0.0.1:9/feed.json"}),
       "updater init: update endpoint http://127.0.0.1:9/feed.json is not an https URL"},
      {bad_key, "updater init: invalid updater public key: expected a comment line and a key line"},
  };
  for (const Case& c : cases) {
    // The error text is spliced between raw-string pieces, so each case's message lands inside the
    // JSON string unchanged.
    EXPECT_EQ(check(c.updater), R"({"update_available":false,"latest_version":null,)"
                                R"("current_version":"1.0.17","error":")" + c.error + R"("})");
  }
  // No case reached the feed: each failed during updater init.
  EXPECT_EQ(feed.feed_requests(), 0);
}

TEST_F(UpdateCommand, CheckThatFails) {
  // A failing fetch still resolves; the error names the feed URL and the HTTP status line.
  feed.answer(503, "busy");
  EXPECT_EQ(check(config({feed.feed_url()})),
            R"({"update_available":false,"latest_version":null,"current_version":"1.0.17",)"
            R"("error":"fetch update feed )" + feed.feed_url() + R"(: HTTP 503 Service Unavailable"})");
}

}  // namespace
}  // namespace zentarix::hub
