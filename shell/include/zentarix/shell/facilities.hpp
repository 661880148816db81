#pragma once
// The shell's own facility operations that need no window: command keys,
// the application queries and path arithmetic. Answers are JSON values; the
// bridge writes them compactly for the page.
//
// Arguments the page passes (a JSON object):
//   app:  name, version, identifier, shell_version, bundle_type,
//         supports_multiple_windows            -- none
//   path: basename {path, ext?}, dirname {path}, extname {path},
//         is_absolute {path}, normalize {path}, join {paths: [..]},
//         resolve {paths: [..]}, resolve_directory {directory, path?}

#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/shell/config.hpp"

namespace zentarix::shell {

// This shell's own version, answered by "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

// "plugin:window|title" -> {"window", "title"}; none for a name without the
// prefix or without "|".
struct FacilityKey {
  std::string facility;
  std::string operation;
};
std::optional<FacilityKey> parse_facility_command(std::string_view command);

// "plugin:tray|new is not provided by this shell"
Error not_provided(std::string_view command);

// Argument reading for facility operations; refusals name the command and
// the argument: "plugin:path|join: missing required argument `paths`".
Result<std::string> text_argument(const json::Value& args, std::string_view command,
                                  std::string_view key);
Result<std::optional<std::string>> optional_text_argument(const json::Value& args,
                                                          std::string_view command,
                                                          std::string_view key);

// The "app" facility's queries.
Result<json::Value> app_query(std::string_view operation, std::string_view command,
                              const GeneratedAppConfig& config);

// Where resolve_directory looks: the user's home and the XDG variables, read
// by the caller so that tests can pass their own.
struct DirectoryEnvironment {
  std::string home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> xdg_state_home;
  std::optional<std::string> xdg_runtime_dir;
  std::string temp;            // the system's temporary folder
  std::string identifier;      // the application's identifier (App* folders)
  std::string executable_dir;  // folder of the running program
};
DirectoryEnvironment current_directory_environment(std::string identifier);

// The "path" facility's operations.
Result<json::Value> path_operation(std::string_view operation, std::string_view command,
                                   const json::Value& args, const DirectoryEnvironment& env);

}  // namespace zentarix::shell
