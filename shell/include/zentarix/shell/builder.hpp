#pragma once
// The application builder: what start-up hands the shell before it runs.
//
//   auto builder = shell::make_builder();
//   shell::register_component(builder, shell::Component::opener);
//   shell::register_component(builder, shell::Component::updater);
//   shell::register_component(builder, shell::Component::process);
//   shell::manage_state(builder, std::move(app_state));
//   shell::set_command_handler(builder, dispatch_command);
//   shell::set_setup_hook(builder, startup_hook);
//   Result<int> code = shell::run(std::move(builder), std::move(config));
//
// `run` lives in the window part (target zentarix_shell_gtk); everything else
// here is plain data.

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/shell/app_handle.hpp"
#include "zentarix/shell/bridge.hpp"
#include "zentarix/shell/config.hpp"
#include "zentarix/shell/managed_state.hpp"

namespace zentarix::shell {

// The shell's optional components; their operations ("plugin:opener|...",
// "plugin:updater|...", "plugin:process|...") exist only when registered.
enum class Component { opener, updater, process };

// Called once on the main thread after the windows of the configuration
// exist; an error stops the process (fatal).
using SetupHook = std::function<Status(const AppHandle&)>;

struct AppBuilder {
  std::vector<Component> components;  // in registration order
  ManagedState states;
  CommandHandler command_handler;
  SetupHook setup_hook;
  // An extra trust anchor for the updater's HTTPS requests (tests only).
  std::string updater_extra_ca_file;
};

AppBuilder make_builder();

// A component registered twice is a broken invariant of start-up: fatal.
void register_component(AppBuilder& builder, Component component,
                        std::source_location where = std::source_location::current());

// One value per type; a second value of the same type is fatal.
template <class T>
void manage_state(AppBuilder& builder, T value,
                  std::source_location where = std::source_location::current()) {
  manage<T>(builder.states, std::make_shared<T>(std::move(value)), where);
}

void set_command_handler(AppBuilder& builder, CommandHandler handler);
void set_setup_hook(AppBuilder& builder, SetupHook hook);

bool has_component(const AppBuilder& builder, Component component);
std::string_view component_name(Component component);  // "opener", "updater", "process"

// The update-feed member this build reads ("linux-x64" here).
std::string_view update_platform();

// The updater settings of the configuration ("updater" component settings:
// `endpoints`, `pubkey`) with the running version and this build's platform.
UpdaterConfig updater_config_from(const GeneratedAppConfig& config, std::string extra_ca_file);

// Builds the application (GTK main loop on the calling thread, the windows of
// the configuration, their web views and the command bridge), calls the
// set-up hook once the windows exist, runs the loop and returns its exit
// code. Fails when the application cannot be built (no display). A window
// that cannot be created is fatal, before the set-up hook runs.
Result<int> run(AppBuilder builder, GeneratedAppConfig config);

}  // namespace zentarix::shell
