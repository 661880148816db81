#pragma once
// The configuration the window tests run with, for the GTK and the Windows
// window alike: the real policy's shape, with the test's loopback front end
// in place of the web-API and documentation hosts.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "zentarix/shell/config.hpp"

namespace zentarix::shell::window_test {

inline constexpr char kPolicy[] =
    "default-src 'self' ipc: https://ipc.localhost; img-src 'self' data: https:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: https://ipc.localhost https://api.zentarix.example "
    "https://docs.zentarix.example";

// An opaque 32x32 icon.
inline const std::vector<std::uint8_t>& test_icon() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = 0x20;
      rgba[i + 1] = 0x60;
      rgba[i + 2] = static_cast<std::uint8_t>(i / 16);
      rgba[i + 3] = 0xff;
    }
    return rgba;
  }();
  return pixels;
}

// The main window (1100x720, at least 800x520) loads `page` from the front
// end at 127.0.0.1:`frontend_port`; each of `granted` is allowed to it, and
// the URL opener takes mail, phone and web links.
inline GeneratedAppConfig test_config(std::uint16_t frontend_port, const std::string& page,
                                      std::initializer_list<const char*> granted) {
  GeneratedAppConfig config;
  config.settings.product_name = "Zentarix Test";
  config.settings.version = "1.0.17";
  config.settings.identifier = "com.zentarix.shelltest";
  MainWindowSettings window;
  window.title = "Shell Test Window";
  window.url = page;
  window.width = 1100;
  window.height = 720;
  window.min_width = 800;
  window.min_height = 520;
  config.settings.windows = {window};
  config.settings.content_security_policy = kPolicy;
  config.settings.dev_url = ParsedUrl{"http", "127.0.0.1", frontend_port, "/"};
  config.window_icon = WindowIcon{32, 32, test_icon()};
  for (const char* command : granted) {
    config.command_grants[command].push_back(
        CommandGrant{command, GrantContext::local, {"main"}, {}, std::nullopt});
  }
  config.opener_url_scope.allow = {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}};
  return config;
}

}  // namespace zentarix::shell::window_test
