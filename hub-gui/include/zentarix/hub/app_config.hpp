#pragma once
// The hub's compiled-in application configuration: the record the shell
// builds the main window, its page and its updater from, and the permission
// sets of the main window's page.
//
// Host names and the updater key are build settings (CMake cache variables
// ZENTARIX_DEFAULT_API_BASE, ZENTARIX_DOCS_ORIGIN, ZENTARIX_IPC_ORIGIN,
// ZENTARIX_UPDATE_FEED_FILE, ZENTARIX_UPDATER_PUBKEY); nothing is read from a
// file or the environment at run time.

#include "zentarix/common/version.hpp"
#include <cstdint>
#include <span>
#include <string_view>

#include "zentarix/shell/config.hpp"

namespace zentarix::hub {

inline constexpr std::string_view kProductName = "Zentarix Hub";
inline constexpr std::string_view kHubVersion = kVersion;
inline constexpr std::string_view kAppIdentifier = "com.zentarix.hub";
inline constexpr std::string_view kFrontendOrigin = "http://localhost:1420/";

// The build settings the record is made from.
struct HubBuildSettings {
  std::string_view default_api_base;  // https origin of the vendor's web API
  std::string_view docs_origin;       // https origin of the documentation host (serves the feed)
  std::string_view ipc_origin;        // https origin of the command bridge
  std::string_view update_feed_file;  // file name of the feed under "/hub/"
  std::string_view updater_pubkey;    // base64 of the minisign public-key file
  std::string_view config_folder;     // source folder of this configuration on the build machine
};
const HubBuildSettings& hub_build_settings();

// The API base used when ZENTARIX_API_BASE is not set.
std::string_view default_api_base();

// Builds the whole record from constants; `assets` is moved into it. A
// built-in text that fails to parse is a broken invariant: fatal.
shell::GeneratedAppConfig build_generated_app_config(shell::AssetTable assets);

// Parts of the record, also used on their own.
std::string content_security_policy();
json::Value updater_settings();
shell::MainWindowSettings main_window_settings();

// The shell's catalog of permissions for its facilities and components.
shell::PermissionCatalog permission_catalog();
// What the main window's page is granted.
shell::Capability main_window_capability();

struct MainWindowPermissions {
  shell::CommandGrantTable command_grants;
  shell::UrlScope opener_url_scope;
};
// The main window's capability expanded through the catalog (fatal if the
// built-in catalog cannot resolve it).
MainWindowPermissions main_window_permissions(const shell::PermissionCatalog& catalog);

// The 32x32 RGBA window icon, compiled in.
inline constexpr std::uint32_t kWindowIconSize = 32;
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace zentarix::hub
