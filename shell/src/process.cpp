// Restarting the program: a fresh copy with the same arguments, started
// through the platform seam.

#include "zentarix/shell/process.hpp"

#include "test_hook.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::shell {

namespace {

TestHook<SelfRelauncher> relauncher_hook;

}  // namespace

void set_self_relauncher(SelfRelauncher relauncher) {
  set_hook(relauncher_hook, std::move(relauncher));
}

Status relaunch_self() {
  if (SelfRelauncher relauncher = hook_value(relauncher_hook)) return relauncher();
  if (auto started = platform::restart_running_program(); !started) {
    return fail(make_error("restart", started.error()));
  }
  return {};
}

}  // namespace zentarix::shell
