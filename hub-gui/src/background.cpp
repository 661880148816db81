// The set-up hook and the two tasks it starts: the update check at start and
// the heartbeat loop. Neither reports to the page; both only log.

#include <utility>

#include "zentarix/common/log.hpp"
#include "zentarix/hub/background.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/shell/updater.hpp"

namespace zentarix::hub {

namespace {

shell::Task<void> wait_for(const HeartbeatTimings& timings,
                           std::chrono::steady_clock::duration duration) {
  if (timings.wait) {
    co_await timings.wait(duration);
  } else {
    co_await shell::sleep_for(duration);
  }
}

void log_skipped(const Error& error) {
  // The message alone: causes can hold server answers that are not worth a log line.
  log::emit(log::Level::debug, kHubLogTarget, "heartbeat skipped",
            {log::field("error", error.plain_text())});
}

void log_update_outcome(const Result<std::optional<shell::AvailableUpdate>>& checked) {
  if (!checked) {
    log::emit(log::Level::warn, kHubLogTarget, "updater check failed",
              {log::field("error", checked.error().full_text())});
  } else if (!*checked) {
    log::emit(log::Level::debug, kHubLogTarget, "no update available");
  } else {
    log::emit(log::Level::info, kHubLogTarget,
              "update available — the updater will prompt the user",
              {log::field("version", (*checked)->version)});
  }
}

}  // namespace

Status startup_hook(const shell::AppHandle& app) {
  spawn_update_check(app);
  spawn_heartbeat_loop(app);
  spawn_pending_deletes_retry();
  return {};
}

void spawn_pending_deletes_retry() { shell::spawn(retry_pending_deletes()); }

shell::Task<void> retry_pending_deletes() {
  auto job = [] { return platform::retry_pending_deletes(); };
  co_await shell::run_blocking(job);
}

void spawn_update_check(shell::AppHandle app) { shell::spawn(startup_update_check(std::move(app))); }

void spawn_heartbeat_loop(shell::AppHandle app, HeartbeatTimings timings) {
  shell::spawn(heartbeat_loop(std::move(app), std::move(timings)));
}

shell::Task<void> startup_update_check(shell::AppHandle app) {
  auto updater = shell::updater(app);
  if (!updater) {
    log::emit(log::Level::warn, kHubLogTarget, "updater plugin init failed",
              {log::field("error", updater.error().full_text())});
    co_return;
  }
  const auto checked = co_await shell::check(std::move(*updater));
  log_update_outcome(checked);
}

shell::Task<void> heartbeat_loop(shell::AppHandle app, HeartbeatTimings timings) {
  co_await wait_for(timings, timings.first_delay);
  for (;;) {
    // Fetched on every round; a missing AppState is a broken start-up (fatal).
    AppState& state = shell::state<AppState>(app);
    const Result<HeartbeatResponseDto> sent = co_await send_heartbeat(state);
    if (!sent) log_skipped(sent.error());
    co_await wait_for(timings, timings.period);
  }
}

}  // namespace zentarix::hub
