/*
 * Tests check the main window's generated app configuration and the access control compiled from
 * it. `config` and `acl` are each built once, in function-local statics, and every test shares
 * them; `acl` is compiled from `config`, so the grants it enforces are the same ones the tests
 * inspect. The early tests look at the command grants, the permission catalog and the opener URL
 * scope as plain data. The later tests ask `check_invoke` and `check_open_url` which commands may
 * be called from which window and origin, and which URLs may be opened.
 */
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zentarix/common/json.hpp"
#include "zentarix/hub/app_config.hpp"
#include "zentarix/shell/acl.hpp"

namespace zentarix::hub {
namespace {

// Built on the first call and then shared by every test. It is called with an empty argument.
const shell::GeneratedAppConfig& config() {
  static const shell::GeneratedAppConfig built = build_generated_app_config({});
  return built;
}

// Compiled from the shared config, so the grants that `check_invoke` enforces below are the ones
// the grant tests inspect.
const shell::AccessControl& acl() {
  static const shell::AccessControl compiled = shell::compile_access_control(config());
  return compiled;
}

// The operations the main window's page may call, by facility.
const std::map<std::string, std::vector<std::string>>& granted_operations() {
  // Each operation becomes a grant key of the form "plugin:<facility>|<operation>". The
  // per-facility counts total 100, which matches the key count checked below.
  // `ExactlyTheGrantedOperationsPerFacility` compares the generated keys against this table.
  static const std::map<std::string, std::vector<std::string>> operations = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return operations;
}

// The 100 keys hold 101 entries because `plugin:process|restart` is the only key with two grant
// entries; every other key has exactly one.
TEST(CommandGrants, HundredKeysAndHundredAndOneEntries) {
  const auto& grants = config().command_grants;
  std::size_t entries = 0;
  for (const auto& [command, list] : grants) entries += list.size();
  EXPECT_EQ(grants.size(), 100u);
  EXPECT_EQ(entries, 101u);
  ASSERT_EQ(grants.count("plugin:process|restart"), 1u);
  EXPECT_EQ(grants.at("plugin:process|restart").size(), 2u);
  for (const auto& [command, list] : grants) {
    if (command != "plugin:process|restart") {
      EXPECT_EQ(list.size(), 1u) << command;
    }
  }
}

// Each grant repeats its map key as its command, uses local context, and allows only the window
// pattern "main". It has no webview patterns and no command scope.
TEST(CommandGrants, EveryEntryIsLocalToTheMainWindowWithoutScope) {
  for (const auto& [command, list] : config().command_grants) {
    for (const auto& grant : list) {
      EXPECT_EQ(grant.command, command);
      EXPECT_EQ(grant.context, shell::GrantContext::local) << command;
      EXPECT_EQ(grant.window_patterns, (std::vector<std::string>{"main"})) << command;
      EXPECT_TRUE(grant.webview_patterns.empty()) << command;
      EXPECT_FALSE(grant.command_scope) << command;
    }
  }
}

TEST(CommandGrants, ExactlyTheGrantedOperationsPerFacility) {
  const std::map<std::string, std::size_t> expected_counts = {
      {"app", 8},      {"event", 4},  {"image", 5},   {"menu", 22},   {"path", 8},    {"resources", 1},
      {"tray", 12},    {"webview", 4}, {"window", 28}, {"opener", 2}, {"process", 2}, {"updater", 4}};
  std::map<std::string, std::size_t> counts;
  std::set<std::string> keys;
  for (const auto& [command, list] : config().command_grants) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    const auto bar = command.find('|');
    ASSERT_NE(bar, std::string::npos) << command;
    // 7 is the length of "plugin:". For "plugin:window|title", the bar is at index 13, so
    // `substr(7, 6)` yields "window".
    ++counts[command.substr(7, bar - 7)];
    keys.insert(command);
  }
  EXPECT_EQ(counts, expected_counts);

  std::set<std::string> expected_keys;
  for (const auto& [facility, operations] : granted_operations()) {
    for (const auto& operation : operations) expected_keys.insert("plugin:" + facility + "|" + operation);
  }
  // Comparing sets checks that there are no missing and no extra keys, whatever the iteration
  // order.
  EXPECT_EQ(keys, expected_keys);
}

TEST(PermissionCatalog, HoldsTheCoreFacilitiesAndTheThreeComponents) {
  std::vector<std::string> keys;
  // The vector comparison also fixes the order in which the catalog yields its keys, not just
  // which keys it holds.
  for (const auto& [key, entry] : config().permission_catalog) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window", "opener", "process",
                                            "updater"}));
}

TEST(PermissionCatalog, KnowsOperationsThatTheMainWindowIsNotGranted) {
  // The refusals below come from the grants, not from unknown operations:
  // granting one explicitly makes it callable.
  auto capability = main_window_capability();
  capability.permissions = {"core:window:allow-set-title", "opener:allow-open-path"};
  // Resolving expands the permission identifiers through the catalog into command grants. On
  // failure, the assertion prints the resolver's full error text.
  const auto resolved = shell::resolve_capability(permission_catalog(), capability);
  ASSERT_TRUE(resolved) << resolved.error().full_text();
  // Compiled with an empty URL scope, because only invoke checks follow.
  const auto widened = shell::compile_access_control(resolved->command_grants, shell::UrlScope{});
  EXPECT_TRUE(shell::check_invoke(widened, "plugin:window|set_title", true, "main"));
  EXPECT_TRUE(shell::check_invoke(widened, "plugin:opener|open_path", true, "main"));
}

TEST(OpenerUrlScope, FourAllowEntriesInOrderAndNoDenyEntry) {
  const auto& scope = config().opener_url_scope;
  std::vector<std::string> allow;
  // Each allow entry is serialised to compact JSON, so the comparison covers both the entry shape
  // and the order of the four entries.
  for (const auto& entry : scope.allow) allow.push_back(json::write_compact(entry));
  EXPECT_EQ(allow, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                             R"({"url":"http://*"})", R"({"url":"https://*"})"}));
  EXPECT_TRUE(scope.deny.empty());
}

// `origin_is_frontend` and `window` are passed to `check_invoke` as they stand, and `allowed` is
// the expected verdict.
struct InvokeCase {
  std::string command;
  bool origin_is_frontend;
  std::string window;
  bool allowed;
};

TEST(MainWindowAcl, FacilityAndApplicationCommands) {
  // Matching is exact: a trailing space, a capitalised facility, "main-2" and "MAIN" are all
  // refused. A non-front-end origin is refused even for granted commands. The application's own
  // commands carry no "plugin:" prefix and pass from the front end only.
  const std::vector<InvokeCase> cases = {
      {"plugin:window|title", true, "main", true},
      {"plugin:window|set_title", true, "main", false},
      {"plugin:window|close", true, "main", false},
      {"plugin:window|minimize", true, "main", false},
      {"plugin:window|set_size", true, "main", false},
      {"plugin:window|start_dragging", true, "main", false},
      {"plugin:webview|create_webview", true, "main", false},
      {"plugin:webview|set_webview_size", true, "main", false},
      {"plugin:app|app_hide", true, "main", false},
      {"plugin:app|set_app_theme", true, "main", false},
      {"plugin:opener|open_url", true, "main", true},
      {"plugin:opener|open_path", true, "main", false},
      {"plugin:process|restart", true, "main", true},
      {"plugin:process|exit", true, "main", true},
      {"plugin:updater|download_and_install", true, "main", true},
      {"plugin:window|title ", true, "main", false},
      {"plugin:Window|title", true, "main", false},
      // Other windows and other origins.
      {"plugin:window|title", true, "settings", false},
      {"plugin:window|title", true, "main-2", false},
      {"plugin:window|title", true, "MAIN", false},
      {"plugin:window|title", false, "main", false},
      {"plugin:process|restart", false, "main", false},
      // The application's own commands: allowed from the front-end origin only.
      {"hub_info", true, "main", true},
      {"app_install", true, "main", true},
      {"hub_info", false, "main", false},
      {"auth_login", false, "main", false},
  };
  for (const auto& c : cases) {
    const auto verdict = shell::check_invoke(acl(), c.command, c.origin_is_frontend, c.window);
    EXPECT_EQ(verdict.has_value(), c.allowed)
        << c.command << " frontend=" << c.origin_is_frontend << " window=" << c.window;
    // The refusal text is checked only when the refusal was both expected and given; an unexpected
    // allow has already failed the line above.
    if (!c.allowed && !verdict) {
      EXPECT_EQ(verdict.error().full_text(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(MainWindowAcl, EveryGrantedKeyIsCallableFromTheMainWindowOnly) {
  for (const auto& [command, list] : config().command_grants) {
    // Each granted key passes only with a front-end origin in the window "main"; changing either
    // the origin or the window refuses it.
    EXPECT_TRUE(shell::check_invoke(acl(), command, true, "main")) << command;
    EXPECT_FALSE(shell::check_invoke(acl(), command, false, "main")) << command;
    EXPECT_FALSE(shell::check_invoke(acl(), command, true, "other")) << command;
  }
}

TEST(MainWindowAcl, WebviewLabelAloneGrantsNothing) {
  // The window is "other" while the third field holds "main", so a matching label in that field
  // does not stand in for the window label.
  const shell::Caller caller{true, "other", std::string_view("main")};
  EXPECT_FALSE(shell::check_invoke(acl(), "plugin:window|title", caller));
}

TEST(MainWindowAcl, OpenerScope) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:someone@zentarix.example", true},
      {"tel:+43123456", true},
      {"http://example.com/a/b?c=d", true},
      {"https://example.com/", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    const auto verdict = shell::check_open_url(acl().opener_scope, url);
    EXPECT_EQ(verdict.has_value(), allowed) << url;
    if (!allowed && !verdict) {
      // The refusal message repeats the URL verbatim, including the empty one.
      EXPECT_EQ(verdict.error().full_text(), "Not allowed to open url " + url);
    }
  }
}

}  // namespace
}  // namespace zentarix::hub
