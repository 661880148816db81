#pragma once
// Window helpers that need no toolkit: the page address and the origin check
// the command bridge makes on every call.

#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/shell/config.hpp"

namespace zentarix::shell {

// The front-end origin followed by the window's application path:
// ("http", "localhost", 1420, "/"), "index.html" -> "http://localhost:1420/index.html".
std::string page_url(const ParsedUrl& dev_url, std::string_view window_url);

// Scheme, host and port of an absolute http(s) URI; none for anything else
// (about:blank, data:, file:, text that is no URI).
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::uint16_t port = 0;
};
std::optional<Origin> origin_of(std::string_view uri);

// Whether `uri` (the web view's current address) has the front-end origin.
bool is_frontend_uri(const ParsedUrl& dev_url, std::string_view uri);

// The icon must be width x height RGBA pixels.
Status check_window_icon(const WindowIcon& icon);

}  // namespace zentarix::shell
