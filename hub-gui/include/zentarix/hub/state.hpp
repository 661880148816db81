#pragma once
// AppState: the one shared state object of the hub, registered with the shell
// as managed state. Three independent parts, each behind its own mutex.
//
// Rules for every caller: take at most one part's lock at a time, hold it only
// to copy a value out or put one in (for `installed`, also while
// "hub-installed.json" is rewritten), and never across a web-API call or a
// wait for a blocking job.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zentarix/hub/records.hpp"

namespace zentarix::hub {

// A value behind its own mutex. Access goes through copy/set/with, so the
// lock is always released when the call returns.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  // Moving is for assembly before the state is shared (the shell takes the
  // state by value); the source is locked while its value is taken.
  Locked(Locked&& other) : value_(other.take()) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  Locked& operator=(Locked&&) = delete;

  T copy() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }
  // Runs f(value) under the lock and returns what f returns. f must not wait
  // for the network, for a job, or for another part's lock.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  T take() {
    std::lock_guard guard(mutex_);
    return std::move(value_);
  }

  mutable std::mutex mutex_;
  T value_{};
};

struct AppState {
  // The API base without trailing "/"; never changes after start.
  Locked<std::string> api_base;
  // None: signed out.
  Locked<std::optional<StoredSession>> session;
  // The master copy of the installed apps; "hub-installed.json" follows it.
  Locked<InstalledDb> installed;
};

AppState build_app_state(std::string api_base, std::optional<StoredSession> session,
                         InstalledDb installed);

// A copy of the session's token; none when signed out.
std::optional<std::string> current_token(const AppState& state);
// A copy of the API base.
std::string current_api_base(const AppState& state);

// The page's view of a session.
SessionSummary session_summary(const StoredSession& session);
// Compact JSON: end_user_id, email, display_name, expires_at.
std::string write_session_summary(const SessionSummary& summary);

}  // namespace zentarix::hub
