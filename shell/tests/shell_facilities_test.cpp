// The shell's portable facility logic: command keys, application queries,
// path arithmetic, events, page addresses and the builder's records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/shell/builder.hpp"
#include "zentarix/shell/events.hpp"
#include "zentarix/shell/facilities.hpp"
#include "zentarix/shell/window.hpp"

namespace zentarix::shell {
namespace {

TEST(FacilityKey, SplitsFacilityAndOperation) {
  auto key = parse_facility_command("plugin:window|title");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->facility, "window");
  EXPECT_EQ(key->operation, "title");
  for (const char* bad : {"hub_info", "plugin:window", "plugin:|title", "plugin:window|", "Plugin:a|b"}) {
    EXPECT_FALSE(parse_facility_command(bad)) << bad;
  }
  EXPECT_EQ(not_provided("plugin:tray|new").full_text(), "plugin:tray|new is not provided by this shell");
}

TEST(AppQuery, AnswersFromTheConfiguration) {
  GeneratedAppConfig config;
  config.settings.product_name = "Zentarix Hub";
  config.settings.version = "1.0.17";
  config.settings.identifier = "com.zentarix.hub";
  EXPECT_EQ(*app_query("name", "plugin:app|name", config), "Zentarix Hub");
  EXPECT_EQ(*app_query("version", "plugin:app|version", config), "1.0.17");
  EXPECT_EQ(*app_query("identifier", "plugin:app|identifier", config), "com.zentarix.hub");
  EXPECT_EQ(*app_query("shell_version", "plugin:app|shell_version", config), std::string(kShellVersion));
  EXPECT_TRUE(app_query("bundle_type", "plugin:app|bundle_type", config)->is_null());
  auto listener = app_query("register_listener", "plugin:app|register_listener", config);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().full_text(), "plugin:app|register_listener is not provided by this shell");
}

DirectoryEnvironment test_directories() {
  return DirectoryEnvironment{.home = "/home/ada",
                              .xdg_config_home = std::nullopt,
                              .xdg_data_home = "/data",
                              .xdg_cache_home = "relative/ignored",
                              .xdg_state_home = std::nullopt,
                              .xdg_runtime_dir = std::nullopt,
                              .temp = "/tmp",
                              .identifier = "com.zentarix.hub",
                              .executable_dir = "/opt/hub"};
}

TEST(PathOperation, Table) {
  struct Case {
    const char* operation;
    json::Value args;
    json::Value expected;
  };
  const std::vector<Case> cases = {
      {"basename", {{"path", "/a/b/file.tar.gz"}}, "file.tar.gz"},
      {"basename", {{"path", "/a/b/file.tar.gz"}, {"ext", ".gz"}}, "file.tar"},
      {"basename", {{"path", "/a/b/file.tar.gz"}, {"ext", "gz"}}, "file.tar"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", ".gz"}, {"ext", ".gz"}}, ".gz"},
      {"dirname", {{"path", "/a/b/file"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/../c"}}, "/a"},
      {"extname", {{"path", "/a/b/file.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/b/file"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"a", "b/c", "../d"}}}, "a/b/d"},
      {"join", {{"paths", {"/a", "/b"}}}, "/a/b"},
      {"resolve", {{"paths", {"/a", "b", "/c", "d"}}}, "/c/d"},
      {"resolve_directory", {{"directory", "Home"}}, "/home/ada"},
      {"resolve_directory", {{"directory", "AppConfig"}}, "/home/ada/.config/com.zentarix.hub"},
      {"resolve_directory", {{"directory", "AppData"}, {"path", "logs/x.txt"}}, "/data/com.zentarix.hub/logs/x.txt"},
      {"resolve_directory", {{"directory", "Cache"}}, "/home/ada/.cache"},
      {"resolve_directory", {{"directory", "AppLog"}}, "/home/ada/.local/state/com.zentarix.hub/logs"},
      {"resolve_directory", {{"directory", "Temp"}}, "/tmp"},
      {"resolve_directory", {{"directory", "Executable"}}, "/opt/hub"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("plugin:path|") + c.operation;
    SCOPED_TRACE(command + " " + c.args.dump());
    auto result = path_operation(c.operation, command, c.args, test_directories());
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(PathOperation, RefusalsTable) {
  struct Case {
    const char* operation;
    json::Value args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"join", json::Value::object(), "plugin:path|join: missing required argument `paths`"},
      {"join", {{"paths", {"a", 1}}}, "plugin:path|join: argument `paths` must be an array of strings"},
      {"basename", {{"path", 3}}, "plugin:path|basename: argument `path` must be a string"},
      {"dirname", {{"path", "file"}}, "plugin:path|dirname: file has no parent folder"},
      {"resolve_directory", {{"directory", "AppData"}, {"path", "../../etc"}},
       "plugin:path|resolve_directory: path ../../etc leaves the AppData folder"},
      {"resolve_directory", {{"directory", "AppData"}, {"path", "/etc"}},
       "plugin:path|resolve_directory: path /etc leaves the AppData folder"},
      {"resolve_directory", {{"directory", "Runtime"}},
       "plugin:path|resolve_directory: the runtime folder is unknown (XDG_RUNTIME_DIR is not set)"},
      {"resolve_directory", {{"directory", "Nowhere"}}, "plugin:path|resolve_directory: unknown directory Nowhere"},
      {"delimiter", {{"path", "a"}}, "plugin:path|delimiter is not provided by this shell"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("plugin:path|") + c.operation;
    SCOPED_TRACE(command + " " + c.args.dump());
    auto result = path_operation(c.operation, command, c.args, test_directories());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.message);
  }
}

struct PageDelivered {
  std::string window;
  std::uint64_t handler;
  std::string event;
  json::Value payload;
};

struct BusFixture : ::testing::Test {
  EventBus bus;
  std::vector<PageDelivered> delivered;
  void SetUp() override {
    bus.deliver_to_page = [this](const std::string& window, std::uint64_t handler, const std::string& event,
                                 const json::Value& payload) {
      delivered.push_back({window, handler, event, payload});
    };
  }
  Result<json::Value> page(std::string_view operation, json::Value args, const std::string& window = "main") {
    return event_operation(bus, operation, std::string("plugin:event|") + std::string(operation), args, window);
  }
};

TEST_F(BusFixture, EmitReachesPagesAndNativeListeners) {
  std::vector<json::Value> native;
  listen(bus, "progress", [&](const std::string&, const json::Value& payload) { native.push_back(payload); });
  auto id = page("listen", {{"event", "progress"}, {"handler", 4}});
  ASSERT_TRUE(id);
  ASSERT_TRUE(page("listen", {{"event", "other"}, {"handler", 5}}));

  ASSERT_TRUE(page("emit", {{"event", "progress"}, {"payload", {{"done", 3}}}}));

  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].window, "main");
  EXPECT_EQ(delivered[0].handler, 4u);
  EXPECT_EQ(delivered[0].payload, json::Value({{"done", 3}}));
  ASSERT_EQ(native.size(), 1u);

  ASSERT_TRUE(page("unlisten", {{"event", "progress"}, {"eventId", *id}}));
  emit(bus, "progress", nullptr);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(native.size(), 2u);
}

TEST_F(BusFixture, EmitToReachesOnlyTheNamedWindow) {
  ASSERT_TRUE(page("listen", {{"event", "ping"}, {"handler", 1}}, "main"));
  ASSERT_TRUE(page("listen", {{"event", "ping"}, {"handler", 2}}, "about"));
  ASSERT_TRUE(page("emit_to", {{"target", "about"}, {"event", "ping"}}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].window, "about");
  EXPECT_TRUE(delivered[0].payload.is_null());
}

TEST_F(BusFixture, APageCannotRemoveAnotherWindowsListener) {
  auto id = page("listen", {{"event", "ping"}, {"handler", 1}}, "main");
  ASSERT_TRUE(id);
  auto refused = page("unlisten", {{"event", "ping"}, {"eventId", *id}}, "about");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "plugin:event|unlisten: no listener " + id->dump() + " for event ping");
  forget_page_listeners(bus, "main");
  emit(bus, "ping", nullptr);
  EXPECT_TRUE(delivered.empty());
}

TEST_F(BusFixture, BadEventNamesAndArgumentsAreRefused) {
  auto bad_name = page("emit", {{"event", "a b"}});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().full_text(),
            "plugin:event|emit: invalid event name \"a b\": use letters, digits and \"-\", \"/\", \":\", \"_\" only");
  auto no_handler = page("listen", {{"event", "x"}, {"handler", "one"}});
  ASSERT_FALSE(no_handler);
  EXPECT_EQ(no_handler.error().full_text(), "plugin:event|listen: argument `handler` must be a non-negative integer");
  auto unknown = page("once", {{"event", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full_text(), "plugin:event|once is not provided by this shell");
}

TEST(PageAddress, OriginAndWindowPath) {
  const ParsedUrl dev{"http", "localhost", 1420, "/"};
  EXPECT_EQ(page_url(dev, "index.html"), "http://localhost:1420/index.html");
  EXPECT_EQ(page_url(dev, "/app/index.html"), "http://localhost:1420/app/index.html");
  EXPECT_EQ(page_url(ParsedUrl{"https", "example.org", 443, "/base/"}, "a.html"), "https://example.org/base/a.html");
  EXPECT_EQ(page_url(ParsedUrl{"http", "::1", 8080, "/"}, "i.html"), "http://[::1]:8080/i.html");
}

TEST(PageAddress, FrontendOriginCheckTable) {
  const ParsedUrl dev{"http", "localhost", 1420, "/"};
  struct Case {
    const char* uri;
    bool frontend;
  };
  const std::vector<Case> cases = {
      {"http://localhost:1420/index.html", true},
      {"HTTP://LOCALHOST:1420/x?y#z", true},
      {"http://user@localhost:1420/", true},
      {"http://localhost:1421/index.html", false},
      {"https://localhost:1420/index.html", false},
      {"http://127.0.0.1:1420/index.html", false},
      {"http://localhost/index.html", false},
      {"http://localhost:1420.evil.example/", false},
      {"http://evil.example/?http://localhost:1420/", false},
      {"http://localhost:1420@evil.example/", false},
      {"about:blank", false},
      {"file:///index.html", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_frontend_uri(dev, c.uri), c.frontend) << c.uri;
  }
  EXPECT_TRUE(is_frontend_uri(ParsedUrl{"http", "example.org", 80, "/"}, "http://example.org/"));
  EXPECT_TRUE(is_frontend_uri(ParsedUrl{"http", "::1", 9000, "/"}, "http://[::1]:9000/"));
}

TEST(WindowIcon, SizeMustMatchThePixels) {
  const std::vector<std::uint8_t> pixels(32 * 32 * 4);
  EXPECT_TRUE(check_window_icon(WindowIcon{32, 32, pixels}));
  auto short_icon = check_window_icon(WindowIcon{32, 32, std::span(pixels).first(4095)});
  ASSERT_FALSE(short_icon);
  EXPECT_EQ(short_icon.error().full_text(), "window icon: 32x32 RGBA needs 4096 bytes, found 4095");
  EXPECT_FALSE(check_window_icon(WindowIcon{0, 0, {}}));
}

TEST(Builder, ComponentsInOrderAndUpdaterSettings) {
  AppBuilder builder = make_builder();
  register_component(builder, Component::opener);
  register_component(builder, Component::updater);
  register_component(builder, Component::process);
  EXPECT_EQ(builder.components,
            (std::vector<Component>{Component::opener, Component::updater, Component::process}));

  GeneratedAppConfig config;
  config.settings.version = "1.0.17";
  config.settings.component_settings["updater"] = {
      {"active", true}, {"dialog", true}, {"endpoints", {"https://docs.example/hub/latest.json"}}, {"pubkey", "KEY"}};
  UpdaterConfig updater = updater_config_from(config, "/ca.pem");
  EXPECT_EQ(updater.endpoints, std::vector<std::string>{"https://docs.example/hub/latest.json"});
  EXPECT_EQ(updater.pubkey, "KEY");
  EXPECT_EQ(updater.current_version, "1.0.17");
  EXPECT_EQ(updater.platform, update_platform());
  EXPECT_EQ(updater.extra_ca_file, "/ca.pem");

  config.settings.component_settings.clear();
  EXPECT_TRUE(updater_config_from(config, "").endpoints.empty());
}

TEST(BuilderDeathTest, AComponentRegisteredTwiceIsFatal) {
  EXPECT_DEATH(
      {
        AppBuilder builder = make_builder();
        register_component(builder, Component::updater);
        register_component(builder, Component::updater);
      },
      "component updater is already registered");
}

TEST(BuilderDeathTest, StateOfOneTypeManagedTwiceIsFatal) {
  EXPECT_DEATH(
      {
        AppBuilder builder = make_builder();
        manage_state(builder, 1);
        manage_state(builder, 2);
      },
      "state of type int is already managed");
}

}  // namespace
}  // namespace zentarix::shell
