/*
 * Builds command invocations whose answer travels through one shared channel, so every copy of an
 * invocation shares one answer flag and one sink. Both resolve and reject go through answer.
 */
#include "zentarix/shell/bridge.hpp"

#include <fmt/format.h>

#include "zentarix/common/error.hpp"

namespace zentarix::shell {

namespace {

void answer(const Invocation& call, bool resolved, std::string payload) {
  // exchange sets the flag and returns its previous value in one atomic step, so only the first
  // answer from any copy or thread reaches the sink; a second one ends the process.
  if (call.channel->answered.exchange(true)) {
    fatal(fmt::format("command {} was answered twice", call.command));
  }
  call.channel->sink(resolved, std::move(payload));
}

}  // namespace

void Invocation::resolve(std::string json_text) const { answer(*this, true, std::move(json_text)); }

void Invocation::reject(std::string error_text) const { answer(*this, false, std::move(error_text)); }

bool Invocation::answered() const { return channel->answered.load(); }

Invocation make_invocation(std::string command, json::Value args, AppHandle app, AnswerSink sink) {
  auto channel = std::make_shared<AnswerChannel>();
  channel->sink = std::move(sink);
  return Invocation{std::move(command), std::move(args), std::move(app), std::move(channel)};
}

}  // namespace zentarix::shell
