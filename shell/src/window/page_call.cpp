// Reading, checking and handing on the page's calls.

#include "window/page_call.hpp"

#include <fmt/format.h>

#include "zentarix/common/log.hpp"

namespace zentarix::shell {

Result<PageCall> read_page_call(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return fail(with_context("the bridge received a malformed call", parsed.error()));
  // Every malformed case gives the same message; only a JSON syntax error carries the parser's
  // detail.
  if (!parsed->is_object()) return fail("the bridge received a malformed call");
  const auto id = parsed->find("id");
  const auto command = parsed->find("cmd");
  // The id must be a number and cmd a string. The id is kept as a JSON value, so the answer echoes
  // it unchanged.
  if (id == parsed->end() || !id->is_number() || command == parsed->end() || !command->is_string()) {
    return fail("the bridge received a malformed call");
  }
  const auto args = parsed->find("args");
  // A missing args becomes an empty object; a present one is passed on whatever its JSON type.
  return PageCall{*id, command->get<std::string>(), args == parsed->end() ? json::Value::object() : *args};
}

std::string page_text(const json::Value& value) {
  // The output is compact, with non-ASCII text left as is. Invalid UTF-8 is replaced instead of
  // making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

json::Value answer_record(const json::Value& id, bool resolved, const std::string& payload) {
  json::Value answer = json::Value::object();
  answer["id"] = id;
  answer["ok"] = resolved;
  // The payload stays a string under json or error, and the relay parses the json text a second
  // time.
  answer[resolved ? "json" : "error"] = payload;
  return answer;
}

Result<std::optional<FacilityKey>> admit_page_call(const AppCore& app, const PageCall& call, bool frontend,
                                                   const std::string& label) {
  const auto refused = [&](Error reason) -> Result<std::optional<FacilityKey>> {
    log::emit(log::Level::warn, kLogTarget, "command refused",
              {log::field("command", call.command), log::field("window", label),
               log::field("reason", reason.full_text())});
    return fail(std::move(reason));
  };
  const Caller caller{frontend, label, std::nullopt};
  if (auto allowed = check_invoke(app.acl, call.command, caller); !allowed) return refused(allowed.error());
  auto facility = parse_facility_command(call.command);
  // Commands that name no facility belong to the application and pass only from the window
  // labelled main, even when the access check would let any front-end window through.
  if (!facility && label != "main") {
    return refused(make_error(fmt::format("Command {} not allowed by ACL", call.command)));
  }
  // This is tested first so the log fields are built only when debug logging is on.
  if (log::enabled(log::Level::debug, kLogTarget)) {
    log::emit(log::Level::debug, kLogTarget, "command",
              {log::field("command", call.command), log::field("window", label)});
  }
  return facility;
}

void run_app_command(const AppCore& app, Invocation invocation) {
  const bool taken = app.command_handler && app.command_handler(invocation);
  // A handler that takes the invocation owns its answer; only an untaken, unanswered invocation is
  // rejected here.
  if (!taken && !invocation.answered()) invocation.reject(fmt::format("command {} not found", invocation.command));
}

}  // namespace zentarix::shell
