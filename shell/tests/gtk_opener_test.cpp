// The URL opener's operations behind its scope, with the launcher stubbed.

#include "zentarix/shell/opener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::shell {
namespace {

using ::testing::ElementsAre;

// Runs opener_operation directly against the scope of a compiled ACL, with the URI launcher
// replaced by a stub that records what it would open.
struct OpenerTest : ::testing::Test {
  std::vector<std::string> launched;
  // The URL scope allows the mailto, tel, http and https schemes through wildcard patterns; no
  // command grants are needed because only the opener scope is used.
  AccessControl acl = compile_access_control(
      CommandGrantTable{}, UrlScope{{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}, {}});

  void SetUp() override {
    set_uri_launcher([this](const std::string& uri) -> Status {
      launched.push_back(uri);
      return {};
    });
  }
  // Puts back an empty launcher so no later test writes into this destroyed fixture's vector.
  void TearDown() override { set_uri_launcher({}); }

  // The full command name is passed in and becomes the prefix of argument errors, e.g.
  // "plugin:opener|open_url: missing required argument `url`".
  Result<json::Value> call(std::string_view operation, json::Value args) {
    return opener_operation(acl.opener_scope, operation, std::string("plugin:opener|") + std::string(operation),
                            args);
  }
};

TEST_F(OpenerTest, OpensOnlyUrlsInScope) {
  for (const char* url : {"https://example.org/a", "http://example.org/", "mailto:a@example.org", "tel:+4312345"}) {
    auto opened = call("open_url", {{"url", url}});
    EXPECT_TRUE(opened) << url;
  }
  for (const char* url : {"file:///etc/passwd", "ftp://example.org/x", "javascript:alert(1)", "HTTPS://example.org"}) {
    auto refused = call("open_url", {{"url", url}});
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().full_text(), std::string("Not allowed to open url ") + url);
  }
  EXPECT_THAT(launched, ElementsAre("https://example.org/a", "http://example.org/", "mailto:a@example.org",
                                    "tel:+4312345"));
}

// None of these reach the launcher: a missing url, a named application and open_path are all
// refused first.
TEST_F(OpenerTest, ArgumentsAreChecked) {
  auto missing = call("open_url", json::Value::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "plugin:opener|open_url: missing required argument `url`");
  auto with = call("open_url", {{"url", "https://example.org"}, {"with", "firefox"}});
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error().full_text(),
            "plugin:opener|open_url: opening with a named application (firefox) is not supported");
  auto open_path = call("open_path", {{"path", "/tmp"}});
  ASSERT_FALSE(open_path);
  EXPECT_EQ(open_path.error().full_text(), "plugin:opener|open_path is not provided by this shell");
  EXPECT_TRUE(launched.empty());
}

TEST_F(OpenerTest, RevealOpensTheContainingFolder) {
  zentarix::testing::TempDir folder;
  zentarix::testing::write_file(folder.path() / "a file.txt", "x");
  ASSERT_TRUE(call("reveal_item_in_dir", {{"path", (folder.path() / "a file.txt").string()}}));
  ASSERT_EQ(launched.size(), 1u);
  // The launched URI is the folder holding the file, not the file itself.
  EXPECT_EQ(launched[0], "file://" + folder.path().string());

  auto missing = call("reveal_item_in_dir", {{"path", (folder.path() / "gone").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "plugin:opener|reveal_item_in_dir: " + (folder.path() / "gone").string() + " does not exist");
  auto relative = call("reveal_item_in_dir", {{"path", "relative/file"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().full_text(),
            "plugin:opener|reveal_item_in_dir: relative/file is not an absolute path");
}

TEST_F(OpenerTest, ALauncherFailureIsReported) {
  // The launcher's error is passed through unchanged, with no command-name prefix.
  set_uri_launcher([](const std::string& uri) -> Status { return fail(make_error("open " + uri, "no handler")); });
  auto failed = call("open_url", {{"url", "https://example.org"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "open https://example.org: no handler");
}

}  // namespace
}  // namespace zentarix::shell
