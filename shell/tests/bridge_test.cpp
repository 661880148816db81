/*
 * Checks that copies of an Invocation share one answer: an answer through any copy marks every
 * copy answered and reaches the callback once, and a second answer through any copy ends the
 * process with a message naming the command.
 */
#include "zentarix/shell/bridge.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zentarix::shell {
namespace {

// One call of the answer callback: whether it resolved, and the text it carried.
struct Delivered {
  bool resolved;
  std::string payload;
};

TEST(Invocation, EveryCopyAnswersThroughTheSameChannelOnce) {
  std::vector<Delivered> delivered;
  Invocation call = make_invocation("hub_info", json::Value::object(),
                                    make_app_handle({}, UpdaterConfig{}),
                                    [&](bool resolved, std::string payload) {
                                      delivered.push_back({resolved, std::move(payload)});
                                    });
  Invocation copy = call;
  EXPECT_FALSE(call.answered());
  copy.reject("Not signed in");
  EXPECT_TRUE(call.answered());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].resolved);
  EXPECT_EQ(delivered[0].payload, "Not signed in");
}

// The second resolve goes through a copy, so the once-only rule is checked on the state the copies
// share, not per object.
TEST(InvocationDeathTest, ASecondAnswerIsFatal) {
  EXPECT_DEATH(
      {
        Invocation call = make_invocation("auth_logout", json::Value::object(),
                                          make_app_handle({}, UpdaterConfig{}),
                                          [](bool, std::string) {});
        call.resolve("null");
        Invocation copy = call;
        copy.resolve("null");
      },
      "command auth_logout was answered twice");
}

}  // namespace
}  // namespace zentarix::shell
