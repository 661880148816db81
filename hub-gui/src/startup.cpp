/*
 * Starts the hub application. It installs logging from the environment, then builds a shell app
 * with its components, the shared state loaded from the data folder, the command handler and the
 * setup hook. The generated app config is built on a separate thread with its own stack size. It
 * then runs the shell and ends the process directly with the shell's exit code.
 */
#include "zentarix/hub/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "zentarix/common/log.hpp"
#include "zentarix/common/unicode.hpp"
#include "zentarix/hub/app_config.hpp"
#include "zentarix/hub/background.hpp"
#include "zentarix/hub/data_folder.hpp"
#include "zentarix/hub/dispatch.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/platform/thread.hpp"
#include "zentarix/shell/builder.hpp"
#include "zentarix/shell/toolkit_log.hpp"

namespace zentarix::hub {

// The environment is read through the seam: on Windows the C runtime would
// read it in the ANSI code page.
void init_logging() {
  // When the filter variable is unset, the filter is built from an empty optional.
  const log::Filter filter =
      log::filter_from_env_value(platform::environment_variable(log::kFilterVariable));
  // Only the NO_COLOR value is read here; colour_from_env_value decides what it means for
  // colouring.
  const bool colour = log::colour_from_env_value(platform::environment_variable("NO_COLOR"));
  // Taken from the same filter, so the toolkit's own log records are routed with the same most
  // verbose level the hub accepts.
  const std::optional<log::Level> most_verbose = log::max_level(filter);
  log::install(filter, colour);
  shell::route_toolkit_log_records(most_verbose);
}

std::string api_base_from(const std::optional<std::string>& raw_value) {
  std::string base = raw_value && is_valid_utf8(*raw_value)
                         ? *raw_value
                         : std::string(default_api_base());
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string resolve_api_base() {
  return api_base_from(platform::environment_variable(kApiBaseVariable));
}

// A failure to create the thread is returned with context added; on success the result is an empty
// Status.
Status run_on_config_thread(const std::function<void()>& body) {
  if (auto ran = platform::run_on_thread_with_stack(kConfigThreadName, kConfigThreadStackBytes, body);
      !ran) {
    return fail(with_context("unable to create thread with 8MiB stack", ran.error()));
  }
  return {};
}

shell::GeneratedAppConfig run_config_builder_thread(shell::AssetTable assets) {
  return build_generated_app_config(std::move(assets));
}

void hub_main() {
  init_logging();

  // The opener, updater and process components are registered before the state and the handlers
  // are set.
  shell::AppBuilder builder = shell::make_builder();
  shell::register_component(builder, shell::Component::opener);
  shell::register_component(builder, shell::Component::updater);
  shell::register_component(builder, shell::Component::process);

  std::string api_base = resolve_api_base();
  tidy_data_folder();
  std::optional<StoredSession> session = load_stored_session();
  InstalledDb installed = load_installed_db();
  // The API base, the stored session (or none) and the installed database are moved into the state
  // the shell manages.
  shell::manage_state(builder,
                      build_app_state(std::move(api_base), std::move(session), std::move(installed)));
  shell::set_command_handler(builder, dispatch_command);
  shell::set_setup_hook(builder, startup_hook);

  std::optional<shell::GeneratedAppConfig> config;
  shell::AssetTable assets;  // nothing of the page is compiled in
  // The lambda captures by reference. It moves the empty asset table into the builder and fills
  // `config`, which stays empty until the body runs.
  if (auto made = run_on_config_thread(
          [&config, &assets] { config.emplace(run_config_builder_thread(std::move(assets))); });
      !made) {
    fatal(made.error().full_text());
  }

  // Dereferencing `config` relies on the body having run before run_on_config_thread returned.
  Result<int> exit_code = shell::run(std::move(builder), std::move(*config));
  if (!exit_code) {
    fatal(fmt::format("running the application failed: {}", exit_code.error().full_text()));
  }
  // Background tasks may still be running on the runtime's threads: end the
  // process here rather than run static destructors under their feet.
  std::fflush(nullptr);
  // std::_Exit skips atexit handlers and static destructors and does not flush stdio, which is why
  // the fflush(nullptr) before it flushes every open C stream.
  std::_Exit(*exit_code);
}

}  // namespace zentarix::hub
