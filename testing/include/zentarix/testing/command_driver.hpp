#pragma once
// Runs the hub's commands headless, the way the shell's bridge delivers them:
// a command name and an arguments JSON text in, the single answer out.
//
//   auto state = std::make_shared<hub::AppState>(hub::build_app_state(api.base_url(), {}, {}));
//   CommandDriver driver = make_command_driver(state);
//   CallOutcome out = invoke(driver, "auth_login", R"({"email":"a@b.test","password":"pw"})");
//   ASSERT_TRUE(out.taken && out.answer);
//   EXPECT_TRUE(out.answer->resolved);
//
// Most tests only want the answer: `call(driver, "library_list")` fails the
// test when the command is not taken or not answered.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/hub/records.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/shell/app_handle.hpp"

namespace zentarix::testing {

struct CommandDriver {
  shell::AppHandle app;
};

// The application has `state` as its managed AppState and `updater` as its
// updater configuration.
CommandDriver make_command_driver(std::shared_ptr<hub::AppState> state,
                                  shell::UpdaterConfig updater = {});

struct Answer {
  bool resolved = false;
  std::string payload;  // the JSON result, or the rejection text
};

struct CallOutcome {
  bool taken = false;
  // None when the handler did not take the call, or took it and did not
  // answer within the wait.
  std::optional<Answer> answer;
};

// `args_json` must be valid JSON (a test's own mistake otherwise: fatal).
CallOutcome invoke(const CommandDriver& driver, std::string_view command,
                   std::string_view args_json = "{}",
                   std::chrono::milliseconds wait = std::chrono::seconds(20));

// `invoke`, expecting the handler to take the call and answer within the
// wait; otherwise a test failure, and an empty rejection as the answer.
Answer call(const CommandDriver& driver, std::string_view command, std::string_view args_json = "{}");

class VendorDouble;

// A session signed in at `api` as `email` (an account the double knows): a
// token the double has just issued, the double's address as API base, no
// display name, and "user-" plus the part of the email before "@" as the
// user id.
hub::StoredSession signed_in_session(VendorDouble& api, const std::string& email,
                                     std::string_view expires_at = "2031-01-01T00:00:00Z");

}  // namespace zentarix::testing
