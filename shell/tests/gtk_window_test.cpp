// The main window as the configuration describes it, and the start-up
// failures: no display, a window that cannot be created, a failing hook.

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "gtk_test_support.hpp"
#include "zentarix/shell/window.hpp"
#include "zentarix/testing/http_server.hpp"

namespace zentarix::shell {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Bounds a window that never reports its size; on a small, busy machine the
// first mapping alone can take several seconds.
constexpr unsigned kWindowLimitMs = 120'000;

GtkWindow* window_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text != nullptr && std::string(text) == title) found = GTK_WINDOW(item->data);
  }
  g_list_free(windows);
  return found;
}

// What the window looked like when the set-up hook ran, and its size after
// the test asked for one below the minimum.
struct WindowFacts {
  bool found = false;
  int default_width = 0;
  int default_height = 0;
  bool resizable = false;
  int icon_width = 0;
  int icon_height = 0;
  std::string policy;
  std::string uri;
  int width_after_shrink = 0;
  int height_after_shrink = 0;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* facts = static_cast<WindowFacts*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (width == 1100 && height == 720) return FALSE;  // the first mapping, before the shrink took
  facts->width_after_shrink = width;
  facts->height_after_shrink = height;
  gtk_test::close_all_windows();
  return FALSE;
}

TEST(MainWindow, IsBuiltFromTheSettings) {
  ZENTARIX_REQUIRE_DISPLAY();
  zentarix::testing::HttpServer frontend;
  frontend.server().Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>page</title>", "text/html");
  });
  gtk_test::start_for_web_view(frontend);
  GeneratedAppConfig config = gtk_test::test_config(static_cast<std::uint16_t>(frontend.port()));
  const std::string policy = config.settings.content_security_policy;
  WindowFacts facts;

  AppBuilder builder = make_builder();
  set_setup_hook(builder, [&facts](const AppHandle&) -> Status {
    GtkWindow* window = window_titled("Shell Test Window");
    if (window == nullptr) return {};
    facts.found = true;
    gtk_window_get_default_size(window, &facts.default_width, &facts.default_height);
    facts.resizable = gtk_window_get_resizable(window);
    if (GdkPixbuf* icon = gtk_window_get_icon(window)) {
      facts.icon_width = gdk_pixbuf_get_width(icon);
      facts.icon_height = gdk_pixbuf_get_height(icon);
    }
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    facts.policy = webkit_web_view_get_default_content_security_policy(view) ?: "";
    facts.uri = webkit_web_view_get_uri(view) ?: "";
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &facts);
    // Below the minimum: the geometry hints hold the window at 800x520.
    gtk_window_resize(window, 300, 200);
    return {};
  });
  gtk_test::TimeLimit limit(kWindowLimitMs);

  Result<int> code = run(std::move(builder), std::move(config));

  ASSERT_TRUE(code.has_value()) << code.error().full_text();
  EXPECT_FALSE(limit.ran_out) << "the window never reported its size";
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(facts.found);
  EXPECT_EQ(facts.default_width, 1100);
  EXPECT_EQ(facts.default_height, 720);
  EXPECT_TRUE(facts.resizable);
  EXPECT_EQ(facts.icon_width, 32);
  EXPECT_EQ(facts.icon_height, 32);
  EXPECT_EQ(facts.policy, policy);
  EXPECT_EQ(facts.uri, frontend.url("/index.html"));
  EXPECT_EQ(facts.width_after_shrink, 800);
  EXPECT_EQ(facts.height_after_shrink, 520);
}

TEST(StartupDeathTest, NoDisplayIsAnErrorOfRun) {
  gtk_test::use_private_home();  // the toolkit still creates folders while it fails
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        Result<int> code = run(make_builder(), gtk_test::test_config(1));
        std::fprintf(stderr, "%s\n", code ? "ran" : code.error().full_text().c_str());
        std::exit(code ? 0 : 3);
      },
      ::testing::ExitedWithCode(3), "build the application: GTK cannot be initialised");
}

TEST(StartupDeathTest, AWindowThatCannotBeCreatedIsFatalBeforeTheHook) {
  ZENTARIX_REQUIRE_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GeneratedAppConfig config = gtk_test::test_config(1);
        config.window_icon.rgba = config.window_icon.rgba.first(10);
        AppBuilder builder = make_builder();
        set_setup_hook(builder, [](const AppHandle&) -> Status {
          std::fprintf(stderr, "HOOK RAN\n");
          return {};
        });
        (void)run(std::move(builder), std::move(config));
      },
      AllOf(HasSubstr("cannot create window main: window icon: 32x32 RGBA needs 4096 bytes, found 10"),
            Not(HasSubstr("HOOK RAN"))));
}

TEST(StartupDeathTest, AFailingSetupHookIsFatal) {
  ZENTARIX_REQUIRE_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AppBuilder builder = make_builder();
        set_setup_hook(builder, [](const AppHandle&) -> Status { return fail("no state"); });
        (void)run(std::move(builder), gtk_test::test_config(1));
      },
      "the set-up hook failed: no state");
}

}  // namespace
}  // namespace zentarix::shell
