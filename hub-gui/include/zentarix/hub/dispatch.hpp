#pragma once
// The command handler the shell calls for every page call that is not one of
// its own facility operations: exact name matching (case and spaces count),
// argument reading, then the command runs inline (the four synchronous ones)
// or as a task on the shell's runtime.

#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/shell/bridge.hpp"

namespace zentarix::hub {

// True when the call was taken (the name is a command of the hub); it is then
// answered, now or later. False leaves it untouched for the shell to refuse.
bool dispatch_command(shell::Invocation call);

// Argument reading; failures read e.g. "command auth_login: missing required
// argument `email`" or "command telemetry_set_opt_in: argument `optIn`:
// invalid type: string \"no\", expected a boolean".
Result<std::string> required_text(const json::Value& args, std::string_view command,
                                  std::string_view key);
Result<bool> required_bool(const json::Value& args, std::string_view command, std::string_view key);
// A missing key and null both mean none.
Result<std::optional<std::string>> optional_text(const json::Value& args, std::string_view command,
                                                 std::string_view key);

}  // namespace zentarix::hub
