// Restarting the program: a fresh copy with the same arguments, started
// through the platform seam.

#include "zentarix/shell/process.hpp"

#include <mutex>

#include "zentarix/platform/platform.hpp"

namespace zentarix::shell {

namespace {

std::mutex relauncher_mutex;
SelfRelauncher relauncher_hook;

}  // namespace

void set_self_relauncher(SelfRelauncher relauncher) {
  std::lock_guard lock(relauncher_mutex);
  relauncher_hook = std::move(relauncher);
}

Status relaunch_self() {
  SelfRelauncher relauncher;
  {
    std::lock_guard lock(relauncher_mutex);
    relauncher = relauncher_hook;
  }
  if (relauncher) return relauncher();
  if (auto started = platform::restart_running_program(); !started) {
    return fail(make_error("restart", started.error()));
  }
  return {};
}

}  // namespace zentarix::shell
