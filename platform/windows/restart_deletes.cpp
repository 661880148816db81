// Deletion at the next restart: the session manager's pending operations.

#include "support.hpp"

namespace zentarix::platform {

Status schedule_delete_at_restart(const std::filesystem::path& path) {
  if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return fail(last_os_error());
  return {};
}

// PendingFileRenameOperations holds pairs of names; a delete has an empty
// second name. The first carries the NT prefix "\??\".
std::vector<std::filesystem::path> pending_restart_deletes() {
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
    if (source.starts_with(L"\\??\\")) source.erase(0, 4);
    deletes.emplace_back(source);
  }
  return deletes;
}

}  // namespace zentarix::platform
