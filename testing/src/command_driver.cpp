#include "zentarix/testing/command_driver.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/hub/dispatch.hpp"
#include "zentarix/shell/bridge.hpp"

namespace zentarix::testing {

namespace {

// Outlives the call: a late answer after the wait gave up lands here safely.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Answer> answer;
};

}  // namespace

CommandDriver make_command_driver(std::shared_ptr<hub::AppState> state,
                                  shell::UpdaterConfig updater) {
  shell::ManagedState states;
  shell::manage(states, std::move(state));
  return CommandDriver{shell::make_app_handle(std::move(states), std::move(updater))};
}

CallOutcome invoke(const CommandDriver& driver, std::string_view command,
                   std::string_view args_json, std::chrono::milliseconds wait) {
  auto args = json::parse_value(args_json);
  if (!args) fatal(fmt::format("test arguments are not JSON: {}", args.error().full_text()));
  auto mailbox = std::make_shared<Mailbox>();
  shell::Invocation call = shell::make_invocation(
      std::string(command), std::move(*args), driver.app, [mailbox](bool resolved, std::string payload) {
        std::lock_guard lock(mailbox->mutex);
        mailbox->answer = Answer{resolved, std::move(payload)};
        mailbox->arrived.notify_all();
      });
  CallOutcome outcome;
  outcome.taken = hub::dispatch_command(call);
  if (!outcome.taken) return outcome;
  std::unique_lock lock(mailbox->mutex);
  mailbox->arrived.wait_for(lock, wait, [&] { return mailbox->answer.has_value(); });
  outcome.answer = mailbox->answer;
  return outcome;
}

}  // namespace zentarix::testing
