#pragma once
// A thread with a stack of a chosen size, for work that needs more than the
// default stack (the main thread keeps the executable's default).

#include <cstddef>
#include <functional>
#include <string_view>

#include "zentarix/common/error.hpp"

namespace zentarix::platform {

// Runs `body` on a new thread named `name` (at most 15 characters) whose
// stack of `stack_bytes` is reserved when the thread is created, and waits
// for it to end. Fails with the system's error when the thread cannot be
// created; `body` has not run then.
Status run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                const std::function<void()>& body);

}  // namespace zentarix::platform
