// The command check of the page's calls and the expansion of a capability
// into the grant table.

#include <algorithm>

#include <fmt/format.h>

#include "zentarix/shell/acl.hpp"

namespace zentarix::shell {

namespace {

// One compiled pattern per source pattern, in the same order.
std::vector<WildcardPattern> compile_all(const std::vector<std::string>& patterns) {
  std::vector<WildcardPattern> compiled;
  compiled.reserve(patterns.size());
  for (const auto& pattern : patterns) compiled.push_back(compile_wildcard(pattern));
  return compiled;
}

// Only each entry's url is compiled; the entry's other fields are not carried into the access
// control.
std::vector<WildcardPattern> compile_all(const std::vector<UrlScopeEntry>& entries) {
  std::vector<WildcardPattern> compiled;
  compiled.reserve(entries.size());
  for (const auto& entry : entries) compiled.push_back(compile_wildcard(entry.url));
  return compiled;
}

bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [text](const WildcardPattern& p) { return wildcard_matches(p, text); });
}

// local is the only context handled, and it matches only a caller whose origin is the front end;
// any other value falls through to false.
bool context_matches(GrantContext context, const Caller& caller) {
  switch (context) {
    case GrantContext::local:
      return caller.origin_is_frontend;
  }
  return false;
}

// The context must match first. A matching window label is enough; otherwise the webview patterns
// are tried only when the caller has a webview label, so a caller without one is judged by its
// window alone.
bool grant_matches(const CompiledGrant& grant, const Caller& caller) {
  if (!context_matches(grant.context, caller)) return false;
  if (any_matches(grant.windows, caller.window_label)) return true;
  return caller.webview_label && any_matches(grant.webviews, *caller.webview_label);
}

// The facility name used in command keys: "core:window" -> "window".
std::string_view facility_name(std::string_view catalog_key) {
  constexpr std::string_view core_prefix = "core:";
  if (catalog_key.starts_with(core_prefix)) catalog_key.remove_prefix(core_prefix.size());
  return catalog_key;
}

struct Resolver {
  const PermissionCatalog& catalog;
  const Capability& capability;
  ResolvedPermissions out;
  std::vector<std::string> sets_being_expanded;

  // `reference` is "<entry key>:<identifier>", or a bare identifier of the
  // entry `home_key` whose set is being expanded.
  Status add(std::string_view reference, std::string_view home_key) {
    // The last colon splits key from identifier: "core:window:allow-set-title" gives key
    // "core:window" and id "allow-set-title". A bare "allow-set-title" takes home_key; at the top
    // level home_key is empty, so it is reported as unknown.
    const auto colon = reference.rfind(':');
    const std::string_view key = colon == std::string_view::npos ? home_key : reference.substr(0, colon);
    const std::string_view id = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    const auto unknown = [&] { return fail(fmt::format("unknown permission {}", reference)); };

    const auto entry = catalog.find(std::string(key));
    if (key.empty() || entry == catalog.end()) return unknown();
    const FacilityPermissions& facility = entry->second;

    // "default" expands the entry's default set, whose members may reference other entries or bare
    // identifiers of this entry.
    if (id == "default") return add_default_set(entry->first, facility);

    // Scope permissions are tried before operations. A match appends its allow list to the global
    // scope named by the facility ("core:window" becomes "window"), so naming one twice appends
    // its URLs twice.
    for (const auto& scope_permission : facility.scope_permissions) {
      if (scope_permission.identifier == id) {
        auto& scope = out.global_scopes[std::string(facility_name(key))];
        scope.allow.insert(scope.allow.end(), scope_permission.allow.begin(), scope_permission.allow.end());
        return {};
      }
    }

    constexpr std::string_view allow_prefix = "allow-";
    // Permission identifiers spell operations with "-" only.
    if (!id.starts_with(allow_prefix) || id.find('_') != std::string_view::npos) return unknown();
    // "allow-set-title" becomes operation "set_title", which must be listed in the facility's
    // operations or the reference is unknown.
    std::string operation(id.substr(allow_prefix.size()));
    std::replace(operation.begin(), operation.end(), '-', '_');
    if (std::find(facility.operations.begin(), facility.operations.end(), operation) ==
        facility.operations.end()) {
      return unknown();
    }
    // Command key: the facility command prefix, the facility name, "|", the operation, so it has
    // the same form check_invoke looks up.
    add_grant(fmt::format("{}{}|{}", kFacilityCommandPrefix, facility_name(key), operation));
    return {};
  }

  // sets_being_expanded is a stack of the default sets currently open; meeting a name already on
  // it means a set reaches itself, which would otherwise recurse without end. On a failing member
  // the name stays pushed, but resolve_capability stops at the first error.
  Status add_default_set(const std::string& key, const FacilityPermissions& facility) {
    const std::string set_name = key + ":default";
    if (std::find(sets_being_expanded.begin(), sets_being_expanded.end(), set_name) !=
        sets_being_expanded.end()) {
      return fail(fmt::format("permission set {} contains itself", set_name));
    }
    sets_being_expanded.push_back(set_name);
    for (const auto& member : facility.default_set) {
      if (auto added = add(member, key); !added) {
        return fail(with_context(fmt::format("expand {}", set_name), added.error()));
      }
    }
    sets_being_expanded.pop_back();
    return {};
  }

  // Each grant copies the capability's context, window and webview patterns; resolving the same
  // command twice adds a second grant for it.
  void add_grant(std::string command) {
    CommandGrant grant{command, capability.context, capability.windows, capability.webviews,
                       std::nullopt};
    out.command_grants[std::move(command)].push_back(std::move(grant));
  }
};

}  // namespace

// Every grant of every command is compiled to patterns, and the opener's allow and deny lists are
// compiled separately.
AccessControl compile_access_control(const CommandGrantTable& grants, const UrlScope& opener_scope) {
  AccessControl acl;
  for (const auto& [command, entries] : grants) {
    auto& compiled = acl.grants[command];
    for (const auto& grant : entries) {
      compiled.push_back({grant.context, compile_all(grant.window_patterns),
                          compile_all(grant.webview_patterns)});
    }
  }
  acl.opener_scope = {compile_all(opener_scope.allow), compile_all(opener_scope.deny)};
  return acl;
}

AccessControl compile_access_control(const GeneratedAppConfig& config) {
  return compile_access_control(config.command_grants, config.opener_url_scope);
}

// A command without the facility prefix passes for a front-end caller. Facility commands, and any
// command from another origin, need a matching grant; a command with no grants is refused.
Status check_invoke(const AccessControl& acl, std::string_view command, const Caller& caller) {
  // The application's own commands are governed by the origin alone.
  const bool application_command = !command.starts_with(kFacilityCommandPrefix);
  if (application_command && caller.origin_is_frontend) return {};

  if (const auto entry = acl.grants.find(command); entry != acl.grants.end()) {
    for (const auto& grant : entry->second) {
      if (grant_matches(grant, caller)) return {};
    }
  }
  return fail(fmt::format("Command {} not allowed by ACL", command));
}

// Without a webview label only the window patterns of a grant can match.
Status check_invoke(const AccessControl& acl, std::string_view command, bool origin_is_frontend,
                    std::string_view window_label) {
  return check_invoke(acl, command, Caller{origin_is_frontend, window_label, std::nullopt});
}

// Each reference starts with an empty home key, so it must name its entry; the first failure ends
// resolution, labelled with the capability's identifier.
Result<ResolvedPermissions> resolve_capability(const PermissionCatalog& catalog,
                                               const Capability& capability) {
  Resolver resolver{catalog, capability, {}, {}};
  for (const auto& reference : capability.permissions) {
    if (auto added = resolver.add(reference, {}); !added) {
      return fail(with_context(fmt::format("capability {}", capability.identifier), added.error()));
    }
  }
  return std::move(resolver.out);
}

}  // namespace zentarix::shell
