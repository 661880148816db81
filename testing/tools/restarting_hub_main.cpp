// zentarix-restarting-hub: stands in for the hub in the check of the demo's
// start script. Each run appends "started <pid>" to $HOME/hub-report. The
// first run (no report yet) then starts a fresh copy of itself the way the
// hub's "Restart now" does (platform::restart_running_program) and ends
// with 0; a later run waits for SIGINT or SIGTERM and ends with 0.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zentarix/platform/platform.hpp"

int main() {
  const auto home = zentarix::platform::environment_variable("HOME");
  if (!home || home->empty()) {
    std::fprintf(stderr, "HOME is not set\n");
    return 2;
  }
  const std::filesystem::path report = zentarix::platform::path_from_text(*home) / "hub-report";
  const bool first = !std::filesystem::exists(report);

  // Blocked before anything else, so that sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::FILE* out = std::fopen(report.c_str(), "a");
  if (out == nullptr) {
    std::perror("hub-report");
    return 2;
  }
  std::fprintf(out, "started %ld\n", static_cast<long>(::getpid()));
  std::fclose(out);

  if (first) {
    if (auto restarted = zentarix::platform::restart_running_program(); !restarted) {
      std::fprintf(stderr, "%s\n", restarted.error().full_text().c_str());
      return 1;
    }
    return 0;
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
