#pragma once
// Process start-up: logging, the shell's components, the shared state, the
// command handler and set-up hook, the configuration (built on a thread with
// a large stack) and the shell's event loop. The program takes no
// command-line options.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/shell/config.hpp"

namespace zentarix::hub {

// Environment variable that overrides the built-in API base.
inline constexpr std::string_view kApiBaseVariable = "ZENTARIX_API_BASE";

// Building the configuration is deep recursive work; it gets its own thread
// with this stack so that the main thread keeps the default one.
inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;
// At most 15 characters, the system's limit for thread names.
inline constexpr std::string_view kConfigThreadName = "zentarix-config";

// The program: never returns; ends the process with the event loop's exit
// code, or with a fatal error when the application cannot be built.
[[noreturn]] void hub_main();

// Reads NO_COLOR and ZENTARIX_LOG and installs the process-wide log sink,
// then routes the records of the toolkit libraries (GLib, GTK, WebKit) to the
// same sink under the same filter. May be called again (tests); the routing
// is installed once.
void init_logging();

// ZENTARIX_API_BASE when set and valid UTF-8 (the empty text included), else
// the built-in default; then every trailing "/" is removed.
std::string resolve_api_base();
// The same from the variable's raw value (none: unset).
std::string api_base_from(const std::optional<std::string>& raw_value);

// Runs `body` on a new thread with kConfigThreadStackBytes of stack, named
// kConfigThreadName, and waits for it. Error "unable to create thread with
// 8MiB stack" with the system's error as cause when the thread cannot be made.
Status run_on_config_thread(const std::function<void()>& body);

// Body of the configuration thread: builds the configuration from the
// (empty) asset table.
shell::GeneratedAppConfig run_config_builder_thread(shell::AssetTable assets);

}  // namespace zentarix::hub
