// The four commands that answer inline on the thread that delivers the
// page's calls; each does only short work (a lock, a small file).

#include <fmt/format.h>

#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/stores.hpp"

namespace zentarix::hub {

std::string join_error_text(const shell::JoinError& error) {
  return fmt::format("task join: {}", error.description);
}

CommandAnswer hub_info(const AppState& state) {
  const std::uint64_t installed_count =
      state.installed.with([](const InstalledDb& db) { return db.entries.size(); });
  const HubInfo info{.version = std::string(kReportedVersion),
                     .api_base = current_api_base(state),
                     .platform = std::string(kReportedPlatform),
                     .core_version = std::string(kReportedVersion),
                     .installed_count = installed_count};
  return json::write_compact(info);
}

CommandAnswer auth_get_session(const AppState& state) {
  auto summary = state.session.with([](const std::optional<StoredSession>& session) {
    return session ? std::optional<SessionSummary>(session_summary(*session)) : std::nullopt;
  });
  return summary ? write_session_summary(*summary) : std::string("null");
}

CommandAnswer telemetry_get_opt_in() { return json::write_compact(load_telemetry_config()); }

CommandAnswer telemetry_set_opt_in(bool opt_in) {
  // Through the serialised updater, so a heartbeat recording last_sent_at at
  // the same moment does not undo this change (or the other way round).
  auto saved = update_telemetry_config([opt_in](TelemetryConfig& config) { config.opt_in = opt_in; });
  if (!saved) return std::unexpected(saved.error().full_text());
  return std::string("null");
}

}  // namespace zentarix::hub
