#pragma once
// The configuration record the shell builds an application from: window,
// page address and content policy, updater settings, package identity,
// window icon, and the permission sets that govern the page's calls of the
// shell's own facilities. Plain data: the program fills it from constants and
// the shell only reads it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zentarix/common/json.hpp"
#include "zentarix/shell/semver.hpp"

namespace zentarix::shell {

// Options of one window. The defaults are the shell's; sizes are logical
// pixels.
struct MainWindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // an application path, resolved against dev_url
  std::string title = "Zentarix Shell";
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool create = true;  // created at start by the shell itself
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool drag_drop_enabled = true;
  bool center = false;  // false: the window manager places the window
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// An absolute URL split into the parts the shell needs to address the page.
struct ParsedUrl {
  std::string scheme;  // lower case, without "://"
  std::string host;
  std::uint16_t port = 0;  // explicit, or the scheme's default
  std::string path;        // at least "/"
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS form
  std::vector<MainWindowSettings> windows;
  std::string content_security_policy;
  ParsedUrl dev_url;  // the front-end origin the window's page is loaded from
  std::string frontend_dist;
  std::vector<std::string> icons;
  // Settings of the registered components by component name, each a JSON
  // object whose keys are kept in ascending order (the updater's under
  // "updater").
  std::map<std::string, json::Value> component_settings;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string build_metadata;  // the text after "+", empty when there is none
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// An RGBA image, row after row, 8 bits per channel. The pixels are not owned:
// they point at compiled-in data that lives as long as the program.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// Packaged front-end files and content-policy hashes. Empty in a development
// build, where the page comes from the development server at dev_url.
struct AssetTable {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>> page_csp_hashes;
};

// ---- Permissions --------------------------------------------------------

// Where a calling page must come from for a grant to apply. `local` is the
// application's own front-end origin; no other context exists today.
enum class GrantContext { local };

// One permission to call one facility operation ("plugin:window|title").
struct CommandGrant {
  std::string command;
  GrantContext context = GrantContext::local;
  std::vector<std::string> window_patterns;   // "*" matches any run of characters
  std::vector<std::string> webview_patterns;  // same syntax
  std::optional<std::string> command_scope;   // a scope of this one command
};

// Command key -> its grants in the order they were given. Entries of a key
// are not merged: one matching entry is enough.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>>;

// One scope entry: a JSON object {"url": pattern}.
struct UrlScopeEntry {
  std::string url;
};
ZENTARIX_JSON_RECORD(UrlScopeEntry, url)

// The URL opener's scope: a URL may be opened when it matches no deny entry
// and at least one allow entry.
struct UrlScope {
  std::vector<UrlScopeEntry> allow;
  std::vector<UrlScopeEntry> deny;
};

// A permission that allows no operation but adds URL entries to its
// component's global scope.
struct ScopePermission {
  std::string identifier;
  std::string description;
  std::vector<UrlScopeEntry> allow;
};

// The permissions of one catalog entry. Every operation `op` has the
// permission "allow-" + op with "_" written as "-". The default set lists
// permission references: a bare identifier of this entry, or
// "<entry key>:<identifier>" for another entry's ("core:window:default").
struct FacilityPermissions {
  std::string description;
  std::vector<std::string> operations;
  std::vector<std::string> default_set;
  std::vector<ScopePermission> scope_permissions;
};

// Catalog key ("core", "core:window", "opener", ...) -> its permissions. The
// facility name in command keys is the catalog key without "core:".
using PermissionCatalog = std::map<std::string, FacilityPermissions>;

// Permissions granted to the pages of some windows.
struct Capability {
  std::string identifier;
  GrantContext context = GrantContext::local;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  std::vector<std::string> permissions;  // references, as in a default set
};

// ---- The whole record ---------------------------------------------------

struct GeneratedAppConfig {
  AppSettings settings;
  PackageIdentity package;
  WindowIcon window_icon;
  AssetTable assets;
  std::optional<std::string> config_folder;  // where the configuration's source lay
  PermissionCatalog permission_catalog;
  CommandGrantTable command_grants;
  UrlScope opener_url_scope;
};

}  // namespace zentarix::shell
