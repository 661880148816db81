/*
 * Runs hub commands from tests as if the shell had called them. make_command_driver wraps an
 * AppState in a shell app handle. invoke then builds an invocation whose reply callback fills a
 * shared Mailbox, hands it to hub::dispatch_command, and waits a bounded time for the reply. call
 * builds on invoke and turns a refused or silent command into a gtest failure. signed_in_session
 * builds a stored session around a token the VendorDouble issued.
 */
#include "zentarix/testing/command_driver.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/hub/dispatch.hpp"
#include "zentarix/shell/bridge.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::testing {

namespace {

// Outlives the call: a late answer after the wait gave up lands here safely.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  // Stays empty until the reply callback runs; the wait's predicate checks only this field.
  std::optional<Answer> answer;
};

}  // namespace

CommandDriver make_command_driver(std::shared_ptr<hub::AppState> state,
                                  shell::UpdaterConfig updater) {
  shell::ManagedState states;
  // The state is registered in the managed set before the handle is built from it.
  shell::manage(states, std::move(state));
  return CommandDriver{shell::make_app_handle(std::move(states), std::move(updater))};
}

CallOutcome invoke(const CommandDriver& driver, std::string_view command,
                   std::string_view args_json, std::chrono::milliseconds wait) {
  auto args = json::parse_value(args_json);
  if (!args) fatal(fmt::format("test arguments are not JSON: {}", args.error().full_text()));
  // Shared because the callback keeps its own copy: if the wait times out and the reply comes
  // later, the mailbox is still alive to receive it.
  auto mailbox = std::make_shared<Mailbox>();
  shell::Invocation call = shell::make_invocation(
      std::string(command), std::move(*args), driver.app, [mailbox](bool resolved, std::string payload) {
        std::lock_guard lock(mailbox->mutex);
        mailbox->answer = Answer{resolved, std::move(payload)};
        mailbox->arrived.notify_all();
      });
  CallOutcome outcome;
  outcome.taken = hub::dispatch_command(call);
  // A command dispatch did not take will never reply, so there is nothing to wait for.
  if (!outcome.taken) return outcome;
  std::unique_lock lock(mailbox->mutex);
  // The predicate also covers a reply that arrived before the wait began and any spurious wake-up.
  // On timeout the answer stays empty.
  mailbox->arrived.wait_for(lock, wait, [&] { return mailbox->answer.has_value(); });
  // Copied while the lock is still held, so a late reply cannot change it halfway through.
  outcome.answer = mailbox->answer;
  return outcome;
}

Answer call(const CommandDriver& driver, std::string_view command, std::string_view args_json) {
  auto outcome = invoke(driver, command, args_json);
  EXPECT_TRUE(outcome.taken) << command;
  // After recording the failure it returns a default Answer, so the test goes on running.
  if (!outcome.answer) {
    ADD_FAILURE() << command << " did not answer";
    return {};
  }
  return *outcome.answer;
}

hub::StoredSession signed_in_session(VendorDouble& api, const std::string& email,
                                     std::string_view expires_at) {
  auto expiry = parse_rfc3339(expires_at);
  if (!expiry) fatal(fmt::format("test session expiry is not a time: {}", expires_at));
  return hub::StoredSession{.token = api.issue_token(email),
                            .expires_at = *expiry,
                            .end_user_id = "user-" + email.substr(0, email.find('@')),
                            .email = email,
                            .display_name = std::nullopt,
                            .api_base = api.base_url()};
}

}  // namespace zentarix::testing
