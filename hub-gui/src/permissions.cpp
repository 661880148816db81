// The permission catalog of the shell's facilities and what the main window's
// page is granted from it: the default sets of the core facilities, of the
// URL opener, of process exit/restart and of the updater.

#include <fmt/format.h>

#include "zentarix/hub/app_config.hpp"
#include "zentarix/shell/acl.hpp"

namespace zentarix::hub {

namespace {

// "is_always_on_top" -> "allow-is-always-on-top".
std::string allow_permission(std::string_view operation) {
  std::string id = fmt::format("allow-{}", operation);
  // Every underscore is replaced, not only the first. For example, "set_always_on_top" becomes
  // "allow-set-always-on-top".
  for (auto& c : id) {
    if (c == '_') c = '-';
  }
  return id;
}

// A facility whose default set allows `granted`; `withheld` are its
// operations that only an explicit grant would allow.
shell::FacilityPermissions facility(std::string description, std::vector<std::string> granted,
                                    std::vector<std::string> withheld = {}) {
  shell::FacilityPermissions permissions;
  permissions.description = std::move(description);
  // Only granted operations get an allow- identifier in the default set. The operations list is
  // granted followed by withheld, so facility("x", {"exit"}, {"open_path"}) gives default_set
  // {"allow-exit"} and operations {"exit", "open_path"}.
  for (const auto& operation : granted) permissions.default_set.push_back(allow_permission(operation));
  permissions.operations = std::move(granted);
  permissions.operations.insert(permissions.operations.end(), withheld.begin(), withheld.end());
  return permissions;
}

}  // namespace

shell::PermissionCatalog permission_catalog() {
  shell::PermissionCatalog catalog;

  // The "core:" prefix on these keys matters. It is what the aggregate "core" entry uses to find
  // the facilities whose default sets it includes.
  catalog["core:app"] = facility(
      "Application queries and listeners; the default set reads, it never changes the application.",
      {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
       "supports_multiple_windows", "version", "shell_version"},
      {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
       "remove_data_store", "set_app_theme", "set_dock_visibility"});

  catalog["core:event"] = facility("Events between the page and native code.",
                                   {"emit", "emit_to", "listen", "unlisten"});

  catalog["core:image"] = facility("Images handed between the page and native code.",
                                   {"from_bytes", "from_path", "new", "rgba", "size"});

  catalog["core:menu"] = facility(
      "Menus and their items.",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
       "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
       "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
       "set_checked", "set_enabled", "set_icon", "set_text", "text"});

  catalog["core:path"] = facility("Path arithmetic and the application's known folders.",
                                  {"basename", "dirname", "extname", "is_absolute", "join",
                                   "normalize", "resolve", "resolve_directory"});

  catalog["core:resources"] = facility("Native resources held for the page.", {"close"});

  catalog["core:tray"] = facility(
      "The tray icon.",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
       "set_title", "set_tooltip", "set_visible"});

  catalog["core:webview"] = facility(
      "Web views; the default set only reads.",
      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
      {"create_webview", "create_webview_window", "set_webview_position", "set_webview_size",
       "set_webview_focus", "webview_close"});

  catalog["core:window"] = facility(
      "Windows; the default set only reads, it changes no window.",
      {"activity_name", "available_monitors", "current_monitor", "cursor_position",
       "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
       "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
       "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
       "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
       "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
      {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "set_always_on_top",
       "set_decorations", "set_focus", "set_fullscreen", "set_icon", "set_max_size",
       "set_min_size", "set_position", "set_resizable", "set_size", "set_title", "show",
       "start_dragging", "toggle_maximize", "unmaximize", "unminimize"});

  // This runs after every "core:" facility has been inserted, because the loop reads the catalog
  // as it is at that point. A "core:" facility added further down would be left out of core's
  // default set.
  shell::FacilityPermissions core;
  core.description = "The default sets of every core facility.";
  for (const auto& [key, entry] : catalog) {
    // For example, "core:app" contributes "core:app:default". The "core" key has no colon suffix,
    // so it never includes itself.
    if (key.starts_with("core:")) core.default_set.push_back(key + ":default");
  }
  catalog["core"] = std::move(core);

  auto opener = facility("Opens URLs and reveals files with the system's default handlers.",
                         {"open_url", "reveal_item_in_dir"}, {"open_path"});
  // The scope permission restricts URLs to the mailto, tel, http and https patterns. Pushing it
  // onto the default set means "opener:default" carries these scopes along with open_url and
  // reveal_item_in_dir. open_path stays withheld.
  opener.scope_permissions.push_back(
      {"allow-default-urls", "Allows mailto, tel, http and https URLs.",
       {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}});
  opener.default_set.push_back("allow-default-urls");
  catalog["opener"] = std::move(opener);

  catalog["process"] = facility("Ends or restarts the program.", {"exit", "restart"});

  catalog["updater"] = facility("Checks for, downloads and installs updates of the program.",
                                {"check", "download", "download_and_install", "install"});
  return catalog;
}

shell::Capability main_window_capability() {
  // The granted list names "process:allow-restart" on its own as well as "process:default".
  return shell::Capability{
      "main-window",
      shell::GrantContext::local,
      {"main"},
      {},
      {"core:default", "opener:default", "process:default", "process:allow-restart",
       "updater:default"}};
}

MainWindowPermissions main_window_permissions(const shell::PermissionCatalog& catalog) {
  // Every permission the capability names is resolved against the catalog. Any failure is fatal,
  // so renaming a catalog key without also changing the matching "<key>:default" here stops the
  // program at this point.
  auto resolved = shell::resolve_capability(catalog, main_window_capability());
  if (!resolved) fatal(fmt::format("built-in permissions: {}", resolved.error().full_text()));
  // The opener's URL scopes are taken from the resolved global scopes stored under the key
  // "opener".
  return MainWindowPermissions{std::move(resolved->command_grants),
                               std::move(resolved->global_scopes["opener"])};
}

}  // namespace zentarix::hub
