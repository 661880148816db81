#pragma once
// Process exit and restart for the page. Page arguments: exit {code?: number}
// (default 0), restart {}.

#include <functional>

#include "zentarix/common/error.hpp"

namespace zentarix::shell {

// Starts a fresh copy of the running program with its own arguments.
using SelfRelauncher = std::function<Status()>;

// Test seam: replaces the relauncher until reset with an empty function.
void set_self_relauncher(SelfRelauncher relauncher);
Status relaunch_self();

}  // namespace zentarix::shell
