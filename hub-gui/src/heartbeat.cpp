// The telemetry heartbeat: one report of the installed apps to the web API,
// shared by the background loop and the on-demand command.

#include <utility>

#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/hub/api_client.hpp"
#include "zentarix/hub/background.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/stores.hpp"

namespace zentarix::hub {

namespace {

void log_heartbeat_sent(const HeartbeatResponseDto& answer) {
  log::emit(log::Level::info, kHubLogTarget, "heartbeat sent",
            {log::field("accepted", answer.accepted),
             log::field("rejected_unclaimed", answer.rejected_unclaimed),
             log::field("rejected_bad_build", answer.rejected_bad_build)});
}

// Only last_sent_at changes, in the setting as stored now: the user may have
// opted out while the request was in flight, and that choice must stand.
void record_sent_now() {
  (void)update_telemetry_config([](TelemetryConfig& config) { config.last_sent_at = now_utc(); });
}

}  // namespace

HeartbeatRequest heartbeat_request(const InstalledDb& installed) {
  HeartbeatRequest request;
  request.client_version = std::string(kHeartbeatClientVersion);
  request.installed.reserve(installed.entries.size());
  for (const auto& [key, entry] : installed.entries) {
    // The entry's own identifier: a hand-edited file may store it under another key.
    request.installed.push_back(HeartbeatItem{.license_id = entry.license_id,
                                              .installed_build_id = std::nullopt,
                                              .installed_version_string = entry.installed_version});
  }
  return request;
}

Error wrap_join_error(shell::JoinError error) { return make_error(join_error_text(error)); }

shell::Task<Result<HeartbeatResponseDto>> send_heartbeat(AppState& state) {
  if (!load_telemetry_config().opt_in) co_return fail("telemetry opted out");
  std::optional<std::string> token = current_token(state);
  if (!token) co_return fail("not signed in");
  std::string api_base = current_api_base(state);
  const InstalledDb installed = state.installed.copy();
  if (installed.entries.empty()) co_return fail("nothing to report (empty library / no installs)");

  auto job = [api_base = std::move(api_base), token = std::move(*token),
              request = heartbeat_request(installed)] {
    return api_heartbeat(api_base, token, request);
  };
  auto joined = co_await shell::run_blocking(std::move(job));
  if (!joined) co_return std::unexpected(wrap_join_error(std::move(joined.error())));
  if (!*joined) co_return std::unexpected(std::move(joined->error()));
  const HeartbeatResponseDto answer = **joined;

  record_sent_now();  // a failed save is ignored: the heartbeat was sent
  log_heartbeat_sent(answer);
  co_return answer;
}

shell::Task<CommandAnswer> telemetry_send_heartbeat(AppState& state) {
  Result<HeartbeatResponseDto> sent = co_await send_heartbeat(state);
  HeartbeatResult result;
  if (sent) {
    result.accepted = sent->accepted;
    result.rejected_unclaimed = sent->rejected_unclaimed;
    result.rejected_bad_build = sent->rejected_bad_build;
  } else {
    result.error = sent.error().full_text();
  }
  co_return json::write_compact(result);
}

}  // namespace zentarix::hub
