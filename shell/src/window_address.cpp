// The page address of a window and the origin check of the command bridge.

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "zentarix/shell/window.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::shell {

namespace {

// Any scheme other than https gets 80, so an http URL without a port is compared at 80.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

std::string host_for_url(const std::string& host) {
  // A host containing a colon is taken as an IPv6 address and bracketed unless it already is: ::1
  // becomes [::1].
  const bool ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return ipv6 ? "[" + host + "]" : host;
}

}  // namespace

std::string page_url(const ParsedUrl& dev_url, std::string_view window_url) {
  const std::string scheme = ascii_lower(dev_url.scheme);
  std::string origin = fmt::format("{}://{}", scheme, host_for_url(dev_url.host));
  if (dev_url.port != 0 && dev_url.port != default_port(scheme)) {
    origin += fmt::format(":{}", dev_url.port);
  }
  if (window_url.starts_with('/')) return origin + std::string(window_url);
  std::string base = dev_url.path.empty() ? std::string("/") : dev_url.path;
  // A relative path replaces the base's last segment, as in a browser.
  base.resize(base.rfind('/') + 1);
  return origin + base + std::string(window_url);
}

std::optional<Origin> origin_of(std::string_view uri) {
  const auto separator = uri.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(uri.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = uri.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed host may be followed only by nothing or by a colon and a port: [::1]:8080 gives
  // host ::1 and port 8080.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::uint16_t port = default_port(scheme);
  if (!port_text.empty()) {
    unsigned value = 0;
    // The whole port text must be digits in the range 1 to 65535. Anything else rejects the URI
    // rather than falling back to the default.
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    port = static_cast<std::uint16_t>(value);
  }
  return Origin{scheme, ascii_lower(host), port};
}

bool is_frontend_uri(const ParsedUrl& dev_url, std::string_view uri) {
  const auto origin = origin_of(uri);
  if (!origin) return false;
  const std::string scheme = ascii_lower(dev_url.scheme);
  std::string host = ascii_lower(dev_url.host);
  // The brackets are stripped because origin_of returns IPv6 hosts without them.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // Scheme and host are lowercased on both sides, and a missing port counts as the scheme's
  // default on both sides.
  const std::uint16_t port = dev_url.port != 0 ? dev_url.port : default_port(scheme);
  return origin->scheme == scheme && origin->host == host && origin->port == port;
}

Status check_window_icon(const WindowIcon& icon) {
  // RGBA takes four bytes per pixel, computed in 64 bits: a 16x16 icon needs exactly 1024 bytes. A
  // zero side fails even when there are no bytes.
  const std::uint64_t expected = std::uint64_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
    return fail(fmt::format("window icon: {}x{} RGBA needs {} bytes, found {}", icon.width,
                            icon.height, expected, icon.rgba.size()));
  }
  return {};
}

}  // namespace zentarix::shell
