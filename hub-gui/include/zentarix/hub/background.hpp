#pragma once
// Work the hub does without the page asking: a one-time update check at
// start, and the telemetry heartbeat (30 s after start, then 6 h after each
// attempt ends) that reports the installed apps to the web API. The
// heartbeat is also sent on demand by the command telemetry_send_heartbeat.
//
// startup_hook is the shell's set-up hook: it starts both tasks detached and
// returns at once. It also has the blocking workers delete what an uninstall
// left for the next start (platform::retry_pending_deletes): on Windows a
// normal user may not ask the system to delete a held file at restart.

#include "zentarix/common/version.hpp"
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/records.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/shell/app_handle.hpp"
#include "zentarix/shell/runtime.hpp"

namespace zentarix::hub {

inline constexpr std::string_view kHeartbeatClientVersion = kVersion;

// How the heartbeat loop waits: the given duration, without holding a worker.
using HeartbeatWait = std::function<shell::Task<void>(std::chrono::steady_clock::duration)>;

struct HeartbeatTimings {
  // From the start of the loop to the first attempt.
  std::chrono::steady_clock::duration first_delay = std::chrono::seconds(30);
  // From the end of one attempt to the start of the next, whatever its outcome.
  std::chrono::steady_clock::duration period = std::chrono::seconds(21600);
  // Empty: shell::sleep_for. Tests pass their own to watch the loop's rhythm.
  HeartbeatWait wait;
};

// What telemetry_send_heartbeat resolves with: the answer's counts, or zeros
// and the full error text.
struct HeartbeatResult {
  std::uint32_t accepted = 0;
  std::uint32_t rejected_unclaimed = 0;
  std::uint32_t rejected_bad_build = 0;
  std::optional<std::string> error;
};
ZENTARIX_JSON_RECORD(HeartbeatResult, accepted, rejected_unclaimed, rejected_bad_build, error)

// The set-up hook: starts the update check, the heartbeat loop and the retry
// of pending deletes; always succeeds.
Status startup_hook(const shell::AppHandle& app);

void spawn_update_check(shell::AppHandle app);
void spawn_pending_deletes_retry();
shell::Task<void> retry_pending_deletes();
void spawn_heartbeat_loop(shell::AppHandle app, HeartbeatTimings timings = {});

// Asks the self-update facility once whether a newer release exists and only
// logs the outcome; downloads and asks nothing.
shell::Task<void> startup_update_check(shell::AppHandle app);

// Never returns: wait, then attempt and wait again, until the process ends.
// A failed attempt is logged at DEBUG ("heartbeat skipped") and changes nothing.
shell::Task<void> heartbeat_loop(shell::AppHandle app, HeartbeatTimings timings = {});

// One heartbeat: opt-in, session and installed apps checked in that order,
// then one request with every installed app. After an accepted request
// last_sent_at is recorded (a failed save is ignored): only that field is
// changed in the setting as it stands then, so an opt-out made meanwhile stays.
shell::Task<Result<HeartbeatResponseDto>> send_heartbeat(AppState& state);

// The request for a copy of the installed-apps map: each entry's own
// license_id, no build id, its installed version.
HeartbeatRequest heartbeat_request(const InstalledDb& installed);

// "task join: {}" as an error value.
Error wrap_join_error(shell::JoinError error);

// The on-demand heartbeat; always resolves, with HeartbeatResult.
shell::Task<CommandAnswer> telemetry_send_heartbeat(AppState& state);

}  // namespace zentarix::hub
