#include "zentarix/shell/managed_state.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zentarix/shell/app_handle.hpp"

namespace zentarix::shell {
namespace {

struct Counter {
  int value = 0;
};
struct Greeting {
  std::string text;
};

TEST(ManagedState, EachTypeFetchesItsOwnValueAndChangesAreShared) {
  ManagedState states;
  manage(states, std::make_shared<Counter>(Counter{7}));
  manage(states, std::make_shared<Greeting>(Greeting{"hello"}));
  AppHandle handle = make_app_handle(std::move(states), UpdaterConfig{});
  AppHandle clone = handle;

  EXPECT_EQ(state<Counter>(handle).value, 7);
  EXPECT_EQ(state<Greeting>(handle).text, "hello");
  state<Counter>(handle).value = 8;
  EXPECT_EQ(state<Counter>(clone).value, 8);
  EXPECT_EQ(&state<Greeting>(handle), &state<Greeting>(clone));
}

TEST(ManagedStateDeathTest, RegisteringATypeTwiceIsFatal) {
  EXPECT_DEATH(
      {
        ManagedState states;
        manage(states, std::make_shared<Counter>());
        manage(states, std::make_shared<Counter>());
      },
      "fatal error .*state of type zentarix::shell::.*Counter is already managed");
}

TEST(ManagedStateDeathTest, FetchingAnUnregisteredTypeIsFatal) {
  EXPECT_DEATH(
      {
        ManagedState states;
        manage(states, std::make_shared<Counter>());
        AppHandle handle = make_app_handle(std::move(states), UpdaterConfig{});
        (void)state<Greeting>(handle);
      },
      "fatal error .*state of type zentarix::shell::.*Greeting is not managed");
}

}  // namespace
}  // namespace zentarix::shell
