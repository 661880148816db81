// Where a window's top-level navigation goes.

#include "zentarix/shell/navigation.hpp"

#include <string>

#include "zentarix/common/text.hpp"
#include "zentarix/shell/window.hpp"

namespace zentarix::shell {

namespace {

// The schemes the URL opener hands to the system, as its click script does.
bool has_opener_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(uri.substr(0, colon));
  if (scheme == "http" || scheme == "https") return origin_of(uri).has_value();
  return scheme == "mailto" || scheme == "tel";
}

}  // namespace

NavigationRoute route_navigation(const ParsedUrl& dev_url, std::string_view uri,
                                 bool followed_link) {
  if (is_frontend_uri(dev_url, uri)) return NavigationRoute::load_in_window;
  if (followed_link && has_opener_scheme(uri)) return NavigationRoute::hand_to_url_opener;
  return NavigationRoute::refuse;
}

}  // namespace zentarix::shell
