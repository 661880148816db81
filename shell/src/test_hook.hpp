#pragma once
// A value a test puts in place of a facility (a launcher, a relauncher, a
// message box), set and read from any thread. Empty: the real facility.

#include <mutex>
#include <utility>

namespace zentarix::shell {

template <class T>
struct TestHook {
  std::mutex mutex;
  T value{};
};

template <class T>
void set_hook(TestHook<T>& hook, T value) {
  std::lock_guard lock(hook.mutex);
  hook.value = std::move(value);
}

// A copy, so that it is called without the lock held.
template <class T>
T hook_value(TestHook<T>& hook) {
  std::lock_guard lock(hook.mutex);
  return hook.value;
}

}  // namespace zentarix::shell
