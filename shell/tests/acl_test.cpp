/*
 * Tests the access rules through their public functions: wildcard matching of labels and URLs, the
 * command check against compiled grants, the URL opener's allow and deny lists, and resolving a
 * capability's permission references through a catalog. Tables of cases drive most tests, and each
 * failure prints the case that broke. The last test runs the whole path: a catalog resolves a
 * capability into a command table, which compiles into the access control that check_invoke
 * consults.
 */
#include "zentarix/shell/acl.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zentarix::shell {
namespace {

// ---- Wildcard patterns ----------------------------------------------------

struct WildcardCase {
  std::string pattern;
  std::string text;
  bool matches;
};

// Only * is special. The literal text before the first star must start the text, and the literal
// text after the last star must end it. The two may not share characters, which is why a*a rejects
// a but accepts aa.
TEST(Wildcard, StarMatchesAnyRunAndEverythingElseOnlyItself) {
  const std::vector<WildcardCase> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "any/thing/with/slashes", true},
      {"http://*", "http://host.example/a/b?c=d#e", true},
      {"http://*", "http://", true},
      {"http://*", "https://host.example", false},
      {"http://*", "xhttp://host.example", false},
      {"tool-*", "tool-1", true},
      {"tool-*", "tools", false},
      {"*.example", "a.b.example", true},
      {"*.example", ".example", true},
      {"*.example", "example", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcb", false},
      {"a*a", "a", false},  // the two literal ends may not overlap
      {"a*a", "aa", true},
      {"ab*ba", "aba", false},
      {"x**y", "xy", true},
      {"*mid*", "a-mid-b", true},
      {"*mid*", "mi", false},
      {"a?b", "a?b", true},  // "?" is an ordinary character (URLs carry it)
      {"a?b", "axb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_matches(compile_wildcard(c.pattern), c.text), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

// A compiled pattern keeps its source and splits at each star, so a trailing star leaves an empty
// last piece. A default-constructed pattern matches nothing, not even the empty text, unlike
// compile_wildcard of an empty string.
TEST(Wildcard, CompiledFormKeepsTheTextAndSplitsAtStars) {
  const auto compiled = compile_wildcard("a*b*");
  EXPECT_EQ(compiled.text, "a*b*");
  EXPECT_EQ(compiled.pieces, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_FALSE(wildcard_matches(WildcardPattern{}, ""));
}

// ---- The command check --------------------------------------------------

CommandGrant grant(std::string command, std::vector<std::string> windows,
                   std::vector<std::string> webviews = {}) {
  // Every fixture grant is local and carries no command scope; web view patterns default to none.
  return CommandGrant{std::move(command), GrantContext::local, std::move(windows),
                      std::move(webviews), std::nullopt};
}

AccessControl fixture_acl() {
  CommandGrantTable table;
  // Each command has one grant except plugin:x|two, whose two grants name different windows.
  table["plugin:x|op"] = {grant("plugin:x|op", {"main"})};
  table["plugin:x|wild"] = {grant("plugin:x|wild", {"tool-*"})};
  table["plugin:x|panel"] = {grant("plugin:x|panel", {}, {"panel"})};
  table["plugin:x|two"] = {grant("plugin:x|two", {"first"}), grant("plugin:x|two", {"second"})};
  // A grant for an application command does not let other origins call it:
  // the grant's context is still the front-end origin.
  table["app_granted"] = {grant("app_granted", {"main"})};
  // The URL scope is empty because only commands are checked against this fixture.
  return compile_access_control(table, UrlScope{});
}

struct InvokeCase {
  std::string command;
  bool origin_is_frontend;
  std::string window;
  std::optional<std::string> webview;
  bool allowed;
};

// Grant commands match exactly, so a change of case or a trailing space is refused. A web view
// pattern matches only the caller's web view label, never its window label. A command passes when
// any of its grants matches, and commands without the plugin: form pass on the front-end origin
// alone.
TEST(CheckInvoke, GrantsApplyByOriginAndWindowOrWebviewLabel) {
  const auto acl = fixture_acl();
  const std::vector<InvokeCase> cases = {
      {"plugin:x|op", true, "main", std::nullopt, true},
      {"plugin:x|op", false, "main", std::nullopt, false},
      {"plugin:x|op", true, "other", std::nullopt, false},
      {"plugin:x|op", true, "main", "main", true},
      {"plugin:x|OP", true, "main", std::nullopt, false},
      {"plugin:x|op ", true, "main", std::nullopt, false},
      {"plugin:x|missing", true, "main", std::nullopt, false},
      {"plugin:x|wild", true, "tool-1", std::nullopt, true},
      {"plugin:x|wild", true, "tool-", std::nullopt, true},
      {"plugin:x|wild", true, "tools", std::nullopt, false},
      {"plugin:x|panel", true, "main", "panel", true},
      {"plugin:x|panel", true, "panel", std::nullopt, false},
      {"plugin:x|panel", false, "main", "panel", false},
      {"plugin:x|two", true, "second", std::nullopt, true},
      {"plugin:x|two", true, "third", std::nullopt, false},
      // Application commands: the origin alone decides.
      {"hub_info", true, "main", std::nullopt, true},
      {"hub_info", true, "any-window", std::nullopt, true},
      {"hub_info", false, "main", std::nullopt, false},
      {"app_granted", false, "main", std::nullopt, false},
      {"app_granted", true, "main", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The web view label is a view into the case's own string, which outlives the check.
    const Caller caller{c.origin_is_frontend, c.window,
                        c.webview ? std::optional<std::string_view>(*c.webview) : std::nullopt};
    const auto verdict = check_invoke(acl, c.command, caller);
    EXPECT_EQ(verdict.has_value(), c.allowed)
        << c.command << " frontend=" << c.origin_is_frontend << " window=" << c.window;
  }
}

TEST(CheckInvoke, RefusalNamesTheCommandAsSent) {
  const auto acl = fixture_acl();
  // This overload takes the origin and window directly, with no web view. Both refusals use one
  // message that names the command as sent.
  const auto refused = check_invoke(acl, "plugin:x|nope", true, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Command plugin:x|nope not allowed by ACL");

  const auto foreign = check_invoke(acl, "hub_info", false, "main");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().full_text(), "Command hub_info not allowed by ACL");
}

// ---- The URL opener's scope ----------------------------------------------

TEST(CheckOpenUrl, DenyListComesFirstThenAllowList) {
  // The blocked URL also matches the https allow pattern, so it is refused only because deny is
  // checked first. The ftp URL matches no allow pattern, and both refusals read alike.
  UrlScope scope;
  scope.allow = {{"https://*"}, {"mailto:*"}};
  scope.deny = {{"https://blocked.example/*"}};
  const auto acl = compile_access_control(CommandGrantTable{}, scope);

  EXPECT_TRUE(check_open_url(acl.opener_scope, "https://ok.example/a/b"));
  EXPECT_TRUE(check_open_url(acl.opener_scope, "mailto:someone@ok.example"));
  const auto denied = check_open_url(acl.opener_scope, "https://blocked.example/page");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().full_text(), "Not allowed to open url https://blocked.example/page");
  const auto unlisted = check_open_url(acl.opener_scope, "ftp://ok.example/file");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().full_text(), "Not allowed to open url ftp://ok.example/file");
}

TEST(CheckOpenUrl, EmptyAllowListOpensNothing) {
  // With no allow patterns nothing opens, not even the empty string.
  const auto acl = compile_access_control(CommandGrantTable{}, UrlScope{});
  EXPECT_FALSE(check_open_url(acl.opener_scope, "https://ok.example/"));
  EXPECT_FALSE(check_open_url(acl.opener_scope, ""));
}

// ---- Expanding a capability through a catalog ------------------------------

PermissionCatalog fixture_catalog() {
  // alpha, beta and links list operations. core lists none, and its default set names the default
  // sets of other entries. links pairs allow-web with two URL patterns.
  PermissionCatalog catalog;
  catalog["core:alpha"] = {"alpha", {"read_thing", "write_thing"}, {"allow-read-thing"}, {}};
  catalog["core:beta"] = {"beta", {"ping"}, {"allow-ping"}, {}};
  catalog["core"] = {"core", {}, {"core:alpha:default", "core:beta:default"}, {}};
  catalog["links"] = {"links",
                      {"open"},
                      {"allow-open", "allow-web"},
                      {{"allow-web", "web links", {{"https://*"}, {"http://*"}}}}};
  return catalog;
}

Capability capability(std::vector<std::string> permissions) {
  // The capability identifier test begins every resolution error below, and its grants all apply
  // to the window main.
  return Capability{"test", GrantContext::local, {"main"}, {}, std::move(permissions)};
}

TEST(ResolveCapability, SetsExpandAndEveryReachedOperationAddsOneGrant) {
  const auto resolved = resolve_capability(
      fixture_catalog(), capability({"core:default", "core:alpha:allow-read-thing", "links:default"}));
  ASSERT_TRUE(resolved) << resolved.error().full_text();

  std::map<std::string, std::size_t> counts;
  for (const auto& [command, grants] : resolved->command_grants) {
    counts[command] = grants.size();
    for (const auto& g : grants) {
      EXPECT_EQ(g.command, command);
      EXPECT_EQ(g.context, GrantContext::local);
      EXPECT_EQ(g.window_patterns, (std::vector<std::string>{"main"}));
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.command_scope);
    }
  }
  const std::map<std::string, std::size_t> expected = {
      {"plugin:alpha|read_thing", 2}, {"plugin:beta|ping", 1}, {"plugin:links|open", 1}};
  EXPECT_EQ(counts, expected);

  ASSERT_EQ(resolved->global_scopes.size(), 1u);
  const auto& links = resolved->global_scopes.at("links");
  ASSERT_EQ(links.allow.size(), 2u);
  EXPECT_EQ(links.allow[0].url, "https://*");
  EXPECT_EQ(links.allow[1].url, "http://*");
  EXPECT_TRUE(links.deny.empty());
}

TEST(ResolveCapability, UnknownReferencesAreErrors) {
  // A missing operation, deny-write-thing, a missing entry, a reference with no entry part, and an
  // operation spelt with underscores where the permission uses hyphens are all refused as unknown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"core:alpha:allow-fly", "capability test: unknown permission core:alpha:allow-fly"},
      {"core:alpha:deny-write-thing", "capability test: unknown permission core:alpha:deny-write-thing"},
      {"nothing:default", "capability test: unknown permission nothing:default"},
      {"allow-ping", "capability test: unknown permission allow-ping"},  // no entry named
      {"core:alpha:allow-read_thing", "capability test: unknown permission core:alpha:allow-read_thing"},
  };
  for (const auto& [reference, message] : cases) {
    const auto resolved = resolve_capability(fixture_catalog(), capability({reference}));
    ASSERT_FALSE(resolved) << reference;
    EXPECT_EQ(resolved.error().full_text(), message);
  }
}

TEST(ResolveCapability, BadMemberOfASetNamesTheSet) {
  auto catalog = fixture_catalog();
  // The bad member sits two sets deep, and the error names each set expanded on the way to it.
  catalog["core:beta"].default_set.push_back("allow-pong");
  const auto resolved = resolve_capability(catalog, capability({"core:default"}));
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().full_text(),
            "capability test: expand core:default: expand core:beta:default: unknown permission "
            "allow-pong");
}

TEST(ResolveCapability, SetsThatContainThemselvesAreRefused) {
  PermissionCatalog catalog;
  // one:default reaches two:default, which leads back to one:default.
  catalog["one"] = {"", {}, {"two:default"}, {}};
  catalog["two"] = {"", {}, {"one:default"}, {}};
  const auto resolved = resolve_capability(catalog, capability({"one:default"}));
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().full_text().find("permission set one:default contains itself"),
            std::string::npos)
      << resolved.error().full_text();
}

TEST(ResolveCapability, TheSameSetTwiceIsNoCycle) {
  const auto resolved =
      resolve_capability(fixture_catalog(), capability({"core:beta:default", "core:beta:default"}));
  ASSERT_TRUE(resolved) << resolved.error().full_text();
  EXPECT_EQ(resolved->command_grants.at("plugin:beta|ping").size(), 2u);
}

TEST(ResolveCapability, ResolvedTableDrivesTheCheck) {
  const auto resolved = resolve_capability(fixture_catalog(), capability({"core:default"}));
  ASSERT_TRUE(resolved);
  const auto acl = compile_access_control(resolved->command_grants, UrlScope{});
  // core:default reaches only read_thing in alpha, so write_thing stays refused.
  EXPECT_TRUE(check_invoke(acl, "plugin:alpha|read_thing", true, "main"));
  EXPECT_FALSE(check_invoke(acl, "plugin:alpha|write_thing", true, "main"));
}

}  // namespace
}  // namespace zentarix::shell
