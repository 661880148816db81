#pragma once
// Runs the hub's commands headless, the way the shell's bridge delivers them:
// a command name and an arguments JSON text in, the single answer out.
//
//   auto state = std::make_shared<hub::AppState>(hub::build_app_state(api.base_url(), {}, {}));
//   CommandDriver driver = make_command_driver(state);
//   CallOutcome out = invoke(driver, "auth_login", R"({"email":"a@b.test","password":"pw"})");
//   ASSERT_TRUE(out.taken && out.answer);
//   EXPECT_TRUE(out.answer->resolved);

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace zentarix::testing
