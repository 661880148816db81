#pragma once
// Access control for the page's calls: which commands a page may invoke and
// which URLs the URL opener may open for it.
//
// The grant table and the opener's scope come from the configuration record.
// They are compiled once (wildcard patterns split up front) into an
// AccessControl value that the bridge consults for every call.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/shell/config.hpp"

namespace zentarix::shell {

// Commands of the shell's own facilities begin with this prefix; every other
// command belongs to the application.
inline constexpr std::string_view kFacilityCommandPrefix = "plugin:";

// A pattern in which "*" matches any run of characters ("/" included) and
// every other character only itself.
struct WildcardPattern {
  std::string text;                 // as written
  std::vector<std::string> pieces;  // the literal runs between the stars
};

WildcardPattern compile_wildcard(std::string_view pattern);
bool wildcard_matches(const WildcardPattern& pattern, std::string_view text);

struct CompiledGrant {
  GrantContext context = GrantContext::local;
  std::vector<WildcardPattern> windows;
  std::vector<WildcardPattern> webviews;
};

struct CompiledUrlScope {
  std::vector<WildcardPattern> allow;
  std::vector<WildcardPattern> deny;
};

struct AccessControl {
  std::map<std::string, std::vector<CompiledGrant>, std::less<>> grants;
  CompiledUrlScope opener_scope;
};

AccessControl compile_access_control(const CommandGrantTable& grants, const UrlScope& opener_scope);
AccessControl compile_access_control(const GeneratedAppConfig& config);

// Who is calling: whether the calling page is the application's own
// front-end origin, and the labels of its window and web view.
struct Caller {
  bool origin_is_frontend = false;
  std::string_view window_label;
  std::optional<std::string_view> webview_label;
};

// Application commands from the front-end origin need no grant; facility
// commands ("plugin:...") need a grant whose context matches the caller's
// origin and one of whose patterns matches the caller's window (or web view).
// Refusal: "Command {} not allowed by ACL" with the command as sent.
Status check_invoke(const AccessControl& acl, std::string_view command, const Caller& caller);
Status check_invoke(const AccessControl& acl, std::string_view command, bool origin_is_frontend,
                    std::string_view window_label);

// Deny list first, then allow list. Refusal: "Not allowed to open url {}".
Status check_open_url(const CompiledUrlScope& scope, std::string_view url);

// The grant table and the global scopes (by component name) that a
// capability reaches through a permission catalog.
struct ResolvedPermissions {
  CommandGrantTable command_grants;
  std::map<std::string, UrlScope> global_scopes;
};

// Expands each permission reference of the capability: a set stands for its
// members, "allow-<op>" allows the facility's operation <op> ("-" read as
// "_"), a scope permission adds its URL entries to its component's scope.
// Every operation reached adds one grant, so an operation reached twice has
// two. Fails on an unknown reference or a set that contains itself.
Result<ResolvedPermissions> resolve_capability(const PermissionCatalog& catalog,
                                               const Capability& capability);

}  // namespace zentarix::shell
