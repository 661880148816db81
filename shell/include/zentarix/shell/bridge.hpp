#pragma once
// The command bridge between the page and native code: one call of the page
// is an Invocation, handed to the application's command handler, and answered
// exactly once, with a JSON text (the page's promise resolves with it) or an
// error text (the promise rejects with it).

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "zentarix/common/json.hpp"
#include "zentarix/shell/app_handle.hpp"

namespace zentarix::shell {

// Receives the single answer: resolved (payload is JSON text) or rejected
// (payload is the error text). May be called from any thread.
using AnswerSink = std::function<void(bool resolved, std::string payload)>;

struct AnswerChannel {
  AnswerSink sink;
  std::atomic<bool> answered = false;
};

struct Invocation {
  std::string command;
  json::Value args;
  AppHandle app;
  // Shared by every copy of the invocation, so that "exactly once" holds
  // across the handler, its task and the bridge.
  std::shared_ptr<AnswerChannel> channel;

  // A second answer is a broken invariant of the handler: fatal.
  void resolve(std::string json_text) const;
  void reject(std::string error_text) const;
  bool answered() const;
};

Invocation make_invocation(std::string command, json::Value args, AppHandle app, AnswerSink sink);

// Returns true when it took the call; it then answers it, now or later. When
// it returns false the call is untouched and the bridge answers it.
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace zentarix::shell
