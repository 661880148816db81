// Deletion at the next restart: the session manager's pending operations,
// and for a user without the rights to add one the per-user pending-deletes
// list (platform/src/pending_list.hpp) in the hub's data folder, which the
// hub works through at its next start.

#include <atomic>
#include <memory>

#include "../src/pending_list.hpp"
#include "support.hpp"
#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {
namespace {

std::atomic<bool> refused_for_tests{false};

// The hub's data folder: "Zentarix" under LocalAppData, else RoamingAppData,
// else the temporary folder.
std::filesystem::path data_folder() {
  auto base = known_folder(KnownFolder::local_app_data);
  if (!base) base = known_folder(KnownFolder::roaming_app_data);
  return join_path(base ? *base : temp_folder(), "Zentarix");
}

}  // namespace

void set_restart_delete_refused_for_tests(bool refused) { refused_for_tests = refused; }

Result<std::filesystem::path> pending_list_file() {
  return join_path(data_folder(), "pending-restart-deletes");
}

Result<PendingListLock> lock_pending_list(const std::filesystem::path& list, bool exclusive) {
  std::error_code ignored;
  std::filesystem::create_directories(list.parent_path(), ignored);
  const std::wstring lock_path = long_path(list) + L".lock";
  HANDLE file = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error());
  OVERLAPPED whole{};
  if (!LockFileEx(file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole)) {
    const Error failure = last_os_error();
    CloseHandle(file);
    return fail(failure);
  }
  // Closing the handle releases the lock.
  return PendingListLock([file] { CloseHandle(file); });
}

Status schedule_delete_at_restart(const std::filesystem::path& path) {
  const std::wstring target = long_path(path);
  if (!refused_for_tests && MoveFileExW(target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return {};
  }
  const DWORD refusal = refused_for_tests ? ERROR_ACCESS_DENIED : GetLastError();
  // Only the session manager's rights are missing; a path that is not there
  // is not worth keeping.
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return fail(os_error(static_cast<int>(refusal)));
  }
  auto list = pending_list_file();
  if (!list) return fail(list.error());
  auto lock = lock_pending_list(*list, true);
  if (!lock) return fail(with_context("lock the pending-deletes list", lock.error()));
  auto added = append_to_pending_list(*list, without_long_path_prefix(narrow(target)));
  if (!added) return fail(with_context("write the pending-deletes list", added.error()));
  return {};
}

namespace {

// PendingFileRenameOperations holds pairs of names; a delete has an empty
// second name. The first carries the NT prefix "\??\".
std::vector<std::filesystem::path> session_manager_deletes() {
  std::vector<std::filesystem::path> deletes;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return deletes;
  }
  DWORD type = 0;
  DWORD size = 0;
  const wchar_t* value = L"PendingFileRenameOperations";
  std::wstring data;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ && size > 0) {
    data.resize(size / sizeof(wchar_t) + 1);
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
      data.clear();
    }
    data.resize(size / sizeof(wchar_t));
  }
  RegCloseKey(key);

  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t end = data.find(L'\0', start);
    const std::size_t stop = end == std::wstring::npos ? data.size() : end;
    names.emplace_back(data, start, stop - start);
    start = stop + 1;
  }
  // A trailing empty string ends the list; pairs before it.
  for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
    if (!names[i + 1].empty() || names[i].empty()) continue;
    std::wstring source = names[i];
    if (source.starts_with(L"\\??\\")) source.replace(0, 4, L"\\\\?\\");
    deletes.push_back(path_from_text(without_long_path_prefix(narrow(source))));
  }
  return deletes;
}

}  // namespace

std::vector<std::filesystem::path> pending_restart_deletes() {
  std::vector<std::filesystem::path> deletes = session_manager_deletes();
  if (auto list = pending_list_file()) {
    if (auto lock = lock_pending_list(*list, false)) {
      for (auto& path : read_pending_list(*list)) deletes.push_back(std::move(path));
    }
  }
  return deletes;
}

}  // namespace zentarix::platform
