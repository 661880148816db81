/*
 * Builds the shared AppState with each of its three parts in its own Locked holder, and reads from
 * it under those locks. The reads give the current token, a copy of the API base, and a session
 * summary that leaves out the token and API base, written as compact JSON.
 */
#include "zentarix/hub/state.hpp"

#include <utility>

namespace zentarix::hub {

AppState build_app_state(std::string api_base, std::optional<StoredSession> session,
                         InstalledDb installed) {
  return AppState{Locked<std::string>(std::move(api_base)),
                  Locked<std::optional<StoredSession>>(std::move(session)),
                  Locked<InstalledDb>(std::move(installed))};
}

std::optional<std::string> current_token(const AppState& state) {
  // The token is copied inside the lock, so the caller never holds a reference into the locked
  // session.
  return state.session.with([](const std::optional<StoredSession>& session) {
    return session ? std::optional<std::string>(session->token) : std::nullopt;
  });
}

std::string current_api_base(const AppState& state) { return state.api_base.copy(); }

SessionSummary session_summary(const StoredSession& session) {
  return SessionSummary{session.end_user_id, session.email, session.display_name,
                        session.expires_at};
}

std::string write_session_summary(const SessionSummary& summary) {
  return json::write_compact(summary);
}

}  // namespace zentarix::hub
