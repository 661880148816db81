#pragma once
// Where a top-level navigation of a window goes. The window shows the front
// end and nothing else: an address of the front-end origin loads in it; a
// link the user followed to another http, https, mailto or tel address is
// handed to the URL opener (whose scope decides whether it opens), and every
// other navigation is refused. Toolkit-free, so every window part applies the
// same rule.

#include <string_view>

#include "zentarix/shell/config.hpp"

namespace zentarix::shell {

enum class NavigationRoute {
  load_in_window,      // the front-end origin
  hand_to_url_opener,  // refused in the window, opened by the system's handler
  refuse,              // refused, nothing else happens
};

// `followed_link`: the user activated a link (not a script, a redirect, a
// form or a reload).
NavigationRoute route_navigation(const ParsedUrl& dev_url, std::string_view uri,
                                 bool followed_link);

}  // namespace zentarix::shell
