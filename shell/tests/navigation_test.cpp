#include "zentarix/shell/navigation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentarix::shell {
namespace {

const ParsedUrl kFrontEnd{"http", "localhost", 1420, "/"};

TEST(RouteNavigation, OnlyTheFrontEndOriginLoadsAndOnlyFollowedLinksLeave) {
  using enum NavigationRoute;
  const struct {
    const char* uri;
    NavigationRoute as_link;    // the user followed a link
    NavigationRoute otherwise;  // script, redirect, form, reload
  } cases[] = {
      {"http://localhost:1420/index.html", load_in_window, load_in_window},
      {"http://LOCALHOST:1420/other/page?x#y", load_in_window, load_in_window},
      {"http://localhost:1421/index.html", hand_to_url_opener, refuse},
      {"https://localhost:1420/index.html", hand_to_url_opener, refuse},
      {"https://www.example.org/help", hand_to_url_opener, refuse},
      {"HTTP://example.org/", hand_to_url_opener, refuse},
      {"http://localhost:1420@evil.example/", hand_to_url_opener, refuse},
      {"mailto:support@example.org", hand_to_url_opener, refuse},
      {"tel:+43123456", hand_to_url_opener, refuse},
      {"file:///home/user/a%20file.txt", refuse, refuse},
      {"about:blank", refuse, refuse},
      {"data:text/html,<p>x</p>", refuse, refuse},
      {"javascript:alert(1)", refuse, refuse},
      {"ftp://example.org/x", refuse, refuse},
      {"http://", refuse, refuse},
      {"", refuse, refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_navigation(kFrontEnd, c.uri, true), c.as_link) << c.uri;
    EXPECT_EQ(route_navigation(kFrontEnd, c.uri, false), c.otherwise) << c.uri;
  }
}

}  // namespace
}  // namespace zentarix::shell
