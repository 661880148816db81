/*
 * Runs the page's commands by name. dispatch_command searches a fixed table and calls the matching
 * entry. Each entry reads its arguments from the invocation's JSON object, and the first argument
 * that is missing or unreadable rejects the call. Commands that finish at once are answered
 * through answer. The others build a task, and start spawns answer_when_done, which answers the
 * call when that task finishes. Every argument error names both the command and the key.
 */
#include "zentarix/hub/dispatch.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "zentarix/hub/background.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/state.hpp"

namespace zentarix::hub {

namespace {

using shell::Invocation;

// The success text resolves the call and the error value rejects it, so each call gets exactly one
// of the two.
void answer(const Invocation& call, CommandAnswer outcome) {
  if (outcome) {
    call.resolve(std::move(*outcome));
  } else {
    call.reject(std::move(outcome.error()));
  }
}

// The task owns its copy of the call, and so the application handle that
// keeps AppState alive while the command body runs.
shell::Task<void> answer_when_done(Invocation call, shell::Task<CommandAnswer> command) {
  // The outcome only exists once the awaited command task has finished, so a slow command never
  // holds up the entry that started it.
  answer(call, co_await std::move(command));
}

void start(const Invocation& call, shell::Task<CommandAnswer> command) {
  // The call is copied into the task's by-value parameter, so it outlives the caller's reference
  // once the entry function returns.
  shell::spawn(answer_when_done(call, std::move(command)));
}

const json::Value* find_argument(const json::Value& args, std::string_view key) {
  // When args is not an object, every key reads as absent. For example, args = [1, 2] makes
  // auth_login report a missing `email` rather than a wrong type.
  if (!args.is_object()) return nullptr;
  auto found = args.find(std::string(key));
  return found == args.end() ? nullptr : &*found;
}

Error missing_argument(std::string_view command, std::string_view key) {
  // For example, ("auth_login", "email") gives "command auth_login: missing required argument
  // `email`".
  return make_error(fmt::format("command {}: missing required argument `{}`", command, key));
}

Error invalid_argument(std::string_view command, std::string_view key, const Error& reason) {
  // The reason is appended in full, as in "command telemetry_set_opt_in: argument `optIn`:
  // <reason>".
  return make_error(fmt::format("command {}: argument `{}`: {}", command, key, reason.full_text()));
}

template <class T>
Result<T> read_required(const json::Value& args, std::string_view command, std::string_view key) {
  // An absent key counts as missing. Any value that is present, whatever its JSON type, goes to
  // json::from_value, so a conversion failure is reported as invalid rather than missing.
  const json::Value* value = find_argument(args, key);
  if (value == nullptr) return fail(missing_argument(command, key));
  auto read = json::from_value<T>(*value);
  if (!read) return fail(invalid_argument(command, key, read.error()));
  return read;
}

// ---- One entry per command ------------------------------------------------------

void run_hub_info(const Invocation& call) { answer(call, hub_info(shell::state<AppState>(call.app))); }

void run_auth_get_session(const Invocation& call) {
  answer(call, auth_get_session(shell::state<AppState>(call.app)));
}

void run_telemetry_get_opt_in(const Invocation& call) { answer(call, telemetry_get_opt_in()); }

void run_telemetry_set_opt_in(const Invocation& call) {
  auto opt_in = required_bool(call.args, call.command, "optIn");
  // The call is rejected with the error's full text and the entry returns, so telemetry_set_opt_in
  // never runs without a value.
  if (!opt_in) return call.reject(opt_in.error().full_text());
  answer(call, telemetry_set_opt_in(*opt_in));
}

void run_auth_login(const Invocation& call) {
  AppState& state = shell::state<AppState>(call.app);
  // Arguments are read in order, and each failure returns at once. If both email and password are
  // absent, only `email` is reported.
  auto email = required_text(call.args, call.command, "email");
  if (!email) return call.reject(email.error().full_text());
  auto password = required_text(call.args, call.command, "password");
  if (!password) return call.reject(password.error().full_text());
  start(call, auth_login(state, std::move(*email), std::move(*password)));
}

void run_auth_register(const Invocation& call) {
  AppState& state = shell::state<AppState>(call.app);
  auto email = required_text(call.args, call.command, "email");
  if (!email) return call.reject(email.error().full_text());
  auto password = required_text(call.args, call.command, "password");
  if (!password) return call.reject(password.error().full_text());
  // An absent or null displayName becomes an empty optional. Only a present non-string value
  // rejects the call.
  auto display_name = optional_text(call.args, call.command, "displayName");
  if (!display_name) return call.reject(display_name.error().full_text());
  start(call, auth_register(state, std::move(*email), std::move(*password), std::move(*display_name)));
}

void run_auth_logout(const Invocation& call) {
  start(call, auth_logout(shell::state<AppState>(call.app)));
}

void run_auth_whoami(const Invocation& call) {
  start(call, auth_whoami(shell::state<AppState>(call.app)));
}

void run_library_list(const Invocation& call) {
  start(call, library_list(shell::state<AppState>(call.app)));
}

// This command takes the application handle itself, not AppState.
void run_check_for_update(const Invocation& call) { start(call, check_for_update(call.app)); }

// `args` is a record: read as a whole, its failures named after the argument.
template <class Args>
std::optional<Args> read_args(const Invocation& call, Result<Args> (*read)(const json::Value&)) {
  // The whole record sits under the single key "args", so errors name `args` and not a field
  // inside it.
  const json::Value* value = find_argument(call.args, "args");
  if (value == nullptr) {
    call.reject(missing_argument(call.command, "args").full_text());
    return std::nullopt;
  }
  // The reader decides the accepted shapes. read_install_args also takes a two- or three-element
  // array.
  auto args = read(*value);
  if (!args) {
    call.reject(invalid_argument(call.command, "args", args.error()).full_text());
    return std::nullopt;
  }
  return std::move(*args);
}

void run_app_install(const Invocation& call) {
  AppState& state = shell::state<AppState>(call.app);
  auto args = read_args(call, read_install_args);
  // An empty result means read_args has already rejected the call, so the entry only returns.
  if (!args) return;
  start(call, app_install(state, std::move(*args)));
}

void run_app_uninstall(const Invocation& call) {
  AppState& state = shell::state<AppState>(call.app);
  auto args = read_args(call, read_uninstall_args);
  if (!args) return;
  start(call, app_uninstall(state, std::move(*args)));
}

void run_telemetry_send_heartbeat(const Invocation& call) {
  start(call, telemetry_send_heartbeat(shell::state<AppState>(call.app)));
}

struct CommandEntry {
  std::string_view name;
  void (*run)(const Invocation&);
};

// The table is searched in order, so if a name appeared twice the first entry would win. A command
// with no entry here is never run by dispatch_command.
constexpr std::array kCommands = {
    CommandEntry{"hub_info", run_hub_info},
    CommandEntry{"auth_get_session", run_auth_get_session},
    CommandEntry{"telemetry_get_opt_in", run_telemetry_get_opt_in},
    CommandEntry{"telemetry_set_opt_in", run_telemetry_set_opt_in},
    CommandEntry{"auth_login", run_auth_login},
    CommandEntry{"auth_register", run_auth_register},
    CommandEntry{"auth_logout", run_auth_logout},
    CommandEntry{"auth_whoami", run_auth_whoami},
    CommandEntry{"library_list", run_library_list},
    CommandEntry{"check_for_update", run_check_for_update},
    CommandEntry{"app_install", run_app_install},
    CommandEntry{"app_uninstall", run_app_uninstall},
    CommandEntry{"telemetry_send_heartbeat", run_telemetry_send_heartbeat},
};

}  // namespace

Result<std::string> required_text(const json::Value& args, std::string_view command,
                                  std::string_view key) {
  return read_required<std::string>(args, command, key);
}

Result<bool> required_bool(const json::Value& args, std::string_view command, std::string_view key) {
  return read_required<bool>(args, command, key);
}

Result<std::optional<std::string>> optional_text(const json::Value& args, std::string_view command,
                                                 std::string_view key) {
  const json::Value* value = find_argument(args, key);
  // An absent key and a JSON null both yield an empty optional instead of an error.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto read = json::from_value<std::string>(*value);
  if (!read) return fail(invalid_argument(command, key, read.error()));
  return std::optional<std::string>(std::move(*read));
}

// The call is taken by value for the lookup. Returning true means an entry ran, even if that entry
// rejected the call. False means no entry matched and nothing answered the call here.
bool dispatch_command(shell::Invocation call) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == call.command) {
      entry.run(call);
      return true;
    }
  }
  return false;
}

}  // namespace zentarix::hub
