// Delete at restart: Linux has no such request, so every one goes to the
// per-user pending-deletes list (platform/src/pending_list.hpp),
//   $XDG_STATE_HOME/zentarix/pending-restart-deletes
// which retry_pending_deletes works through at the hub's next start.

#include <cerrno>

#include "../src/pending_list.hpp"
#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Result<std::filesystem::path> pending_list_file() {
  auto state = user_state_folder();
  if (!state) return fail(with_context("locate the pending-deletes list", state.error()));
  return *state / "zentarix" / "pending-restart-deletes";
}

Result<PendingListLock> lock_pending_list(const std::filesystem::path& list, bool exclusive) {
  std::filesystem::path lock_path = list;
  lock_path += ".lock";
  auto lock = lock_file(lock_path, exclusive);
  if (!lock) return fail(lock.error());
  auto held = std::make_shared<FileLock>(std::move(*lock));
  return PendingListLock([held]() mutable { held.reset(); });
}

Status schedule_delete_at_restart(const std::filesystem::path& path) {
  if (path.empty()) return fail(os_error(ENOENT));
  // The list is read long after this call: a relative path must not come to
  // mean another file then.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(os_error(ec));
  auto list = pending_list_file();
  if (!list) return fail(list.error());
  auto lock = lock_pending_list(*list, true);
  if (!lock) return fail(lock.error());
  return append_to_pending_list(*list, absolute);
}

std::vector<std::filesystem::path> pending_restart_deletes() {
  auto list = pending_list_file();
  if (!list) return {};
  auto lock = lock_pending_list(*list, false);
  if (!lock) return {};
  return read_pending_list(*list);
}

}  // namespace zentarix::platform
