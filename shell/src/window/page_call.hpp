#pragma once
// The native end of the page relay, as far as both window parts share it:
// reading a call, checking it, answering it and handing it on. Each part
// carries the texts over its own message channel.

#include <optional>
#include <string>
#include <string_view>

#include "window/app_core.hpp"

namespace zentarix::shell {

// A call as the relay sends it: the JSON text {id, cmd, args?}.
struct PageCall {
  json::Value id;
  std::string command;
  json::Value args;
};

Result<PageCall> read_page_call(std::string_view text);

// A value as JSON text for the page. Error texts may hold bytes that are not
// UTF-8; they are replaced, so that they never stop an answer.
std::string page_text(const json::Value& value);

// The answer to call `id`: {id, ok, json} with the value's JSON text, or
// {id, ok: false, error}.
json::Value answer_record(const json::Value& id, bool resolved, const std::string& payload);

// Checks a call from the window `label`, whose document is on the front end
// or not. A refusal is logged and returned (the caller answers it); else the
// facility it names, or none for one of the application's commands, which
// are the main window's alone.
Result<std::optional<FacilityKey>> admit_page_call(const AppCore& app, const PageCall& call, bool frontend,
                                                   const std::string& label);

// An application command: the command handler's, or "not found".
void run_app_command(const AppCore& app, Invocation invocation);

}  // namespace zentarix::shell
