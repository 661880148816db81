// Facility command keys, argument reading and the "app" queries.

#include "zentarix/shell/facilities.hpp"

#include <fmt/format.h>

#include "zentarix/shell/acl.hpp"

namespace zentarix::shell {

// Splits the text after the prefix at its first bar. A missing prefix, a missing bar, or an empty
// facility or operation gives nullopt. For example, "window|title" gives {"window","title"}, while
// "window|" and "|title" are refused. Any later bar stays inside the operation.
std::optional<FacilityKey> parse_facility_command(std::string_view command) {
  if (!command.starts_with(kFacilityCommandPrefix)) return std::nullopt;
  command.remove_prefix(kFacilityCommandPrefix.size());
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return std::nullopt;
  return FacilityKey{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

Error not_provided(std::string_view command) {
  return make_error(fmt::format("{} is not provided by this shell", command));
}

namespace {

// Null when `args` is not an object or lacks `key`. The pointer points into `args` and is valid
// only while `args` is.
const json::Value* find_argument(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(std::string(key));
  return found == args.end() ? nullptr : &*found;
}

Error wrong_type(std::string_view command, std::string_view key, std::string_view expected) {
  return make_error(fmt::format("{}: argument `{}` must be {}", command, key, expected));
}

}  // namespace

// Absent and null both count as missing. Any other non-string value, such as 5, is a type error.
Result<std::string> text_argument(const json::Value& args, std::string_view command,
                                  std::string_view key) {
  const json::Value* value = find_argument(args, key);
  if (value == nullptr || value->is_null()) {
    return fail(fmt::format("{}: missing required argument `{}`", command, key));
  }
  if (!value->is_string()) return fail(wrong_type(command, key, "a string"));
  return value->get<std::string>();
}

// Absent or null gives an empty optional rather than an error, but a present non-string still
// fails.
Result<std::optional<std::string>> optional_text_argument(const json::Value& args,
                                                          std::string_view command,
                                                          std::string_view key) {
  const json::Value* value = find_argument(args, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrong_type(command, key, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

// Answers from the generated config's settings, except shell_version, which comes from the shell's
// own constant. Any other operation is reported as not provided.
Result<json::Value> app_query(std::string_view operation, std::string_view command,
                              const GeneratedAppConfig& config) {
  const AppSettings& settings = config.settings;
  if (operation == "name") return json::Value(settings.product_name);
  if (operation == "version") return json::Value(settings.version);
  if (operation == "identifier") return json::Value(settings.identifier);
  if (operation == "shell_version") return json::Value(std::string(kShellVersion));
  // This shell runs the program as built, never from an installer package.
  if (operation == "bundle_type") return json::Value(nullptr);
  if (operation == "supports_multiple_windows") return json::Value(true);
  return fail(not_provided(command));
}

}  // namespace zentarix::shell
