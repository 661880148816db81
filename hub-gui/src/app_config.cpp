// The compiled-in application configuration of the hub.

#include "zentarix/hub/app_config.hpp"

#include <array>
#include <memory>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zentarix::hub {

namespace {

constexpr std::string_view kAuthors = "Zentarix Ltd <security@zentarix.example>";
constexpr std::string_view kDescription =
    "Zentarix Hub - the desktop client with which end users manage the apps they have bought "
    "that are protected by the Zentarix platform.";
constexpr std::string_view kPackageName = "zentarix-hub-gui";
constexpr std::string_view kFrontendDist = "../frontend/dist";
constexpr std::array<std::string_view, 4> kIcons = {"icons/32x32.png", "icons/128x128.png",
                                                    "icons/icon.ico", "icons/icon.icns"};

// Splits an absolute URL with libcurl's parser, which also fills in the
// scheme's default port and the root path.
Result<shell::ParsedUrl> parse_url(std::string_view text) {
  // The handle is freed by curl_url_cleanup on every return path; a null handle from curl_url
  // means allocation failed.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return fail("out of memory");
  // With flags 0, libcurl accepts only an absolute URL that has a scheme. A failure names the text
  // along with libcurl's own error message.
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0); code != CURLUE_OK) {
    return fail(make_error(fmt::format("parse URL {}", text), curl_url_strerror(code)));
  }
  // Copies each part into a std::string and frees libcurl's buffer with curl_free, as libcurl
  // requires.
  auto part = [&](CURLUPart which, unsigned flags) -> Result<std::string> {
    char* value = nullptr;
    if (auto code = curl_url_get(url.get(), which, &value, flags); code != CURLUE_OK) {
      return fail(make_error(fmt::format("parse URL {}", text), curl_url_strerror(code)));
    }
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an http URL without
  // a port yields 80.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(CURLUPART_PATH, 0);
  // All four parts are fetched first; the first failure in scheme, host, port, path order is the
  // one returned.
  for (const auto* piece : {&scheme, &host, &port, &path}) {
    if (!*piece) return fail(piece->error());
  }
  // libcurl has checked the port: digits only, 0 to 65535.
  return shell::ParsedUrl{*scheme, *host, static_cast<std::uint16_t>(std::stoul(*port)), *path};
}

shell::PackageIdentity package_identity() {
  // Build metadata follows "+"; the semantic version itself ignores it.
  const std::string_view text = kHubVersion;
  // Example: "1.2.3+abc" gives version 1.2.3 and build metadata "abc"; without a "+" the metadata
  // is empty. A version that does not parse ends the process, since it is compiled in.
  const auto plus = text.find('+');
  auto version = shell::parse_semver(text);
  if (!version) fatal(fmt::format("the built-in version {} is not a semantic version", text));
  return shell::PackageIdentity{
      std::string(kProductName),
      std::move(*version),
      plus == std::string_view::npos ? std::string() : std::string(text.substr(plus + 1)),
      {std::string(kAuthors)},
      std::string(kDescription),
      std::string(kPackageName)};
}

}  // namespace

const HubBuildSettings& hub_build_settings() {
  // A function-local static, built once on first use from the build-time macros and shared by
  // every caller for the life of the process.
  static const HubBuildSettings settings{ZENTARIX_DEFAULT_API_BASE, ZENTARIX_DOCS_ORIGIN,
                                         ZENTARIX_IPC_ORIGIN,       ZENTARIX_UPDATE_FEED_FILE,
                                         ZENTARIX_UPDATER_PUBKEY,   ZENTARIX_CONFIG_FOLDER};
  return settings;
}

std::string_view default_api_base() { return hub_build_settings().default_api_base; }

std::string content_security_policy() {
  const auto& build = hub_build_settings();
  // Five directives joined by "; ". connect-src names the IPC origin, the built-in default API
  // base and the documentation origin.
  const std::array<std::string, 5> directives = {
      fmt::format("default-src 'self' ipc: {}", build.ipc_origin),
      "img-src 'self' data: https:",
      "style-src 'self' 'unsafe-inline'",
      "script-src 'self' 'unsafe-inline'",
      fmt::format("connect-src 'self' ipc: {} {} {}", build.ipc_origin, build.default_api_base,
                  build.docs_origin),
  };
  return fmt::format("{}", fmt::join(directives, "; "));
}

json::Value updater_settings() {
  const auto& build = hub_build_settings();
  json::Value settings = json::Value::object();
  settings["active"] = true;
  settings["dialog"] = true;
  // A single endpoint: the documentation origin, then "/hub/", then the feed file name.
  settings["endpoints"] = json::Value::array({fmt::format("{}/hub/{}", build.docs_origin, build.update_feed_file)});
  settings["pubkey"] = std::string(build.updater_pubkey);
  return settings;
}

shell::MainWindowSettings main_window_settings() {
  shell::MainWindowSettings window;  // the shell's defaults, then ours
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(kProductName);
  // The window opens at 1100 by 720 and cannot be shrunk below 800 by 520.
  window.width = 1100;
  window.height = 720;
  window.min_width = 800;
  window.min_height = 520;
  return window;
}

shell::GeneratedAppConfig build_generated_app_config(shell::AssetTable assets) {
  shell::AppSettings settings;
  settings.product_name = std::string(kProductName);
  settings.version = std::string(kHubVersion);
  settings.identifier = std::string(kAppIdentifier);
  settings.windows = {main_window_settings()};
  settings.content_security_policy = content_security_policy();

  // The front-end origin is compiled in, so a parse failure here ends the process through fatal
  // rather than returning an error.
  auto dev_url = parse_url(kFrontendOrigin);
  if (!dev_url) fatal(fmt::format("the built-in front-end origin: {}", dev_url.error().full_text()));
  settings.dev_url = std::move(*dev_url);

  settings.frontend_dist = std::string(kFrontendDist);
  settings.icons.assign(kIcons.begin(), kIcons.end());
  settings.component_settings["updater"] = updater_settings();

  // main_window_permissions reads catalog before catalog is moved into the result; reversing that
  // order would hand it a moved-from catalog.
  auto catalog = permission_catalog();
  auto permissions = main_window_permissions(catalog);

  // Aggregate initialisation, so the values must follow GeneratedAppConfig's declaration order.
  // The window icon is square, kWindowIconSize on each side.
  return shell::GeneratedAppConfig{
      std::move(settings),
      package_identity(),
      shell::WindowIcon{kWindowIconSize, kWindowIconSize, window_icon_rgba()},
      std::move(assets),
      std::string(hub_build_settings().config_folder),
      std::move(catalog),
      std::move(permissions.command_grants),
      std::move(permissions.opener_url_scope)};
}

}  // namespace zentarix::hub
