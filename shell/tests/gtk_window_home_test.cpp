// The main window stays on the front end, under X with real input (XTest):
// a script's navigation to another origin is refused, a link the user clicks
// goes to the URL opener instead of replacing the page, a Meta-click is no
// opener click, and a file dragged in from outside is told to the page as an
// event and never opened in place of the page.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "gtk_test_support.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/testing/http_server.hpp"

namespace zentarix::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::Contains;

constexpr unsigned kPageLimitMs = 120'000;
constexpr const char* kDroppedUri = "file:///tmp/zentarix%20drop/a%20file.txt";

struct Observed {
  std::mutex mutex;
  std::optional<json::Value> ready;
  std::optional<json::Value> drop;
  int foreign_requests = 0;
};

// Screen position of a widget's top-left corner.
std::pair<int, int> screen_origin(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  return {x, y};
}

// Real pointer input through the X server's test extension (defined at the
// end of this file: the X headers' macros clash with the names above).
bool has_xtest();
void fake_motion(int x, int y);
void fake_button(bool press);

// A small window outside the main one that offers a file as a URI list,
// as a file manager does.
GtkWidget* make_drag_source() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 1160, 660);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  void (*give_file)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint) =
      [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
        gchar* uris[] = {const_cast<gchar*>(kDroppedUri), nullptr};
        gtk_selection_data_set_uris(data, uris);
      };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give_file), nullptr);
  gtk_widget_show_all(window);
  return window;
}

// Input played one step per tick of the main loop's clock.
struct InputScript {
  std::vector<std::function<void()>> steps;
  std::size_t next = 0;
  guint source = 0;

  void play() {
    source = g_timeout_add(60, [](gpointer data) -> gboolean {
      auto* self = static_cast<InputScript*>(data);
      if (self->next == self->steps.size()) {
        self->source = 0;
        return G_SOURCE_REMOVE;
      }
      self->steps[self->next++]();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~InputScript() {
    if (source != 0) g_source_remove(source);
  }
};

class WindowHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZENTARIX_REQUIRE_DISPLAY();
    if (!has_xtest()) GTEST_SKIP() << "the X server has no XTest extension";
    frontend_.server().Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(gtk_test::read_page("home.html"), "text/html");
    });
    other_.server().Get("/foreign.html", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(seen_.mutex);
      ++seen_.foreign_requests;
      res.set_content("<!doctype html><title>another origin</title>", "text/html");
    });
    gtk_test::start_for_web_view(frontend_);
    gtk_test::start_for_web_view(other_);
  }

  zentarix::testing::HttpServer frontend_;
  zentarix::testing::HttpServer other_;
  Observed seen_;
  gtk_test::LaunchedUris launched_;
};

TEST_F(WindowHomeTest, TheWindowNeverLeavesTheFrontEnd) {
  const std::string page = frontend_.url("/index.html?other=") + other_.base_url();
  GeneratedAppConfig config = gtk_test::test_config(
      static_cast<std::uint16_t>(frontend_.port()), "index.html?other=" + other_.base_url());

  AppBuilder builder = make_builder();
  register_component(builder, Component::opener);
  set_command_handler(builder, [this](Invocation call) {
    if (call.command != "report") return false;
    std::lock_guard lock(seen_.mutex);
    (call.args["step"] == "drop" ? seen_.drop : seen_.ready) = call.args;
    call.resolve("null");
    return true;
  });
  WebKitWebView* view = nullptr;
  GtkWidget* source = nullptr;
  set_setup_hook(builder, [&](const AppHandle&) -> Status {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
      if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    source = make_drag_source();
    return {};
  });

  // Once the page is ready: click the link, then drag the file from the
  // source window onto the page.
  InputScript input;
  bool input_started = false;
  std::string uri_at_end;
  gtk_test::TimeLimit limit(kPageLimitMs);
  gtk_test::CloseWhen finished([&] {
    std::lock_guard lock(seen_.mutex);
    if (seen_.ready && !input_started && view != nullptr && source != nullptr) {
      input_started = true;
      const auto [vx, vy] = screen_origin(GTK_WIDGET(view));
      const auto [sx, sy] = screen_origin(source);
      const int link_x = vx + 200, link_y = vy + 100;  // the middle of the link
      const int from_x = sx + 50, from_y = sy + 50;
      const int to_x = vx + 600, to_y = vy + 400;
      input.steps = {
          [=] { fake_motion(link_x, link_y); },
          [] { fake_button(true); },
          [] { fake_button(false); },
          [=] { fake_motion(from_x, from_y); },
          [] { fake_button(true); },
      };
      for (int i = 1; i <= 8; ++i) {
        input.steps.push_back([=] {
          fake_motion(from_x + (to_x - from_x) * i / 8, from_y + (to_y - from_y) * i / 8);
        });
      }
      input.steps.push_back([=] { fake_motion(to_x + 5, to_y + 5); });
      input.steps.push_back([] { fake_button(false); });
      input.play();
    }
    if (!seen_.drop) return false;
    uri_at_end = view != nullptr ? webkit_web_view_get_uri(view) : "";
    return true;
  });

  Result<int> code = run(std::move(builder), std::move(config));

  ASSERT_TRUE(code.has_value()) << code.error().full_text();
  ASSERT_FALSE(limit.ran_out) << "the page never reported the drop";
  std::lock_guard lock(seen_.mutex);
  ASSERT_TRUE(seen_.ready.has_value());
  EXPECT_EQ((*seen_.ready)["href"], page) << "a script's navigation to another origin was refused";
  EXPECT_EQ(seen_.foreign_requests, 0);
  EXPECT_THAT(launched_.list(), ElementsAre("https://example.org/away"))
      << "the clicked link goes to the opener; the Meta-click opens nothing";
  const json::Value drop = *seen_.drop;
  EXPECT_EQ(drop["payload"]["paths"], json::Value({"/tmp/zentarix drop/a file.txt"}));
  EXPECT_TRUE(drop["payload"]["position"]["x"].is_number());
  EXPECT_TRUE(drop["payload"]["position"]["y"].is_number());
  EXPECT_EQ(drop["heard"].front(), "zentarix://drag-enter");
  EXPECT_THAT(drop["heard"].get<std::vector<std::string>>(), Contains("zentarix://drag-drop"));
  EXPECT_EQ(uri_at_end, page) << "the drop never replaced the page";
}

}  // namespace
}  // namespace zentarix::shell

#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

namespace zentarix::shell {
namespace {

bool has_xtest() {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(gdk_x11_get_default_xdisplay(), &event_base, &error_base, &major,
                             &minor);
}

void fake_motion(int x, int y) {
  Display* display = gdk_x11_get_default_xdisplay();
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

void fake_button(bool press) {
  Display* display = gdk_x11_get_default_xdisplay();
  XTestFakeButtonEvent(display, 1, press ? True : False, CurrentTime);
  XFlush(display);
}

}  // namespace
}  // namespace zentarix::shell
