// The application builder's plain-data part; `run` is in gtk/app.cpp.

#include "zentarix/shell/builder.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zentarix::shell {

AppBuilder make_builder() { return AppBuilder{}; }

// Registering a component twice ends the process, reporting the caller's location; components keep
// their registration order.
void register_component(AppBuilder& builder, Component component, std::source_location where) {
  if (has_component(builder, component)) {
    fatal(fmt::format("component {} is already registered", component_name(component)), where);
  }
  builder.components.push_back(component);
}

void set_command_handler(AppBuilder& builder, CommandHandler handler) {
  builder.command_handler = std::move(handler);
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup_hook = std::move(hook); }

bool has_component(const AppBuilder& builder, Component component) {
  return std::find(builder.components.begin(), builder.components.end(), component) !=
         builder.components.end();
}

// The final return covers values outside the named cases.
std::string_view component_name(Component component) {
  switch (component) {
    case Component::opener:
      return "opener";
    case Component::updater:
      return "updater";
    case Component::process:
      return "process";
  }
  return "unknown";
}

// Chosen at compile time: every non-Windows build reports "linux-x64". The value must equal a
// member name of the feed's platforms.
std::string_view update_platform() {
#if defined(_WIN32)
  return "windows-x64";
#else
  return "linux-x64";
#endif
}

// The version comes from the general settings and the platform from the build; endpoints and
// pubkey are read only from an "updater" settings entry that is an object.
UpdaterConfig updater_config_from(const GeneratedAppConfig& config, std::string extra_ca_file) {
  UpdaterConfig updater{.endpoints = {},
                        .pubkey = {},
                        .extra_ca_file = std::move(extra_ca_file),
                        .current_version = config.settings.version,
                        .platform = std::string(update_platform())};
  // Malformed settings leave the fields empty; obtaining the updater then
  // fails with a clear text instead of the whole application.
  const auto found = config.settings.component_settings.find("updater");
  if (found == config.settings.component_settings.end() || !found->second.is_object()) {
    return updater;
  }
  const json::Value& settings = found->second;
  if (auto endpoints = settings.find("endpoints");
      endpoints != settings.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) updater.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  // A missing or non-string pubkey stays empty, so the failure surfaces only when the updater is
  // built.
  if (auto pubkey = settings.find("pubkey"); pubkey != settings.end() && pubkey->is_string()) {
    updater.pubkey = pubkey->get<std::string>();
  }
  return updater;
}

}  // namespace zentarix::shell
