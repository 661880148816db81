// Processes through the Tool Help snapshot and process handles.

#include "support.hpp"

#include <tlhelp32.h>

namespace zentarix::platform {

Result<std::vector<ProcessEntry>> process_snapshot() {
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return fail(last_os_error());
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // A snapshot that yields no first entry is an empty list, not a failure:
  // only a snapshot that cannot be taken is reported.
  if (!Process32FirstW(snapshot.handle, &entry)) return entries;
  do {
    entries.push_back(ProcessEntry{entry.th32ProcessID});
  } while (Process32NextW(snapshot.handle, &entry));
  return entries;
}

Result<std::filesystem::path> process_image_path(std::uint32_t pid) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return fail(last_os_error());
  wchar_t buffer[1024];
  DWORD size = 1024;
  if (!QueryFullProcessImageNameW(process.handle, 0, buffer, &size)) return fail(last_os_error());
  return std::filesystem::path(std::wstring(buffer, size));
}

Status terminate_process(std::uint32_t pid, std::uint32_t exit_code) {
  OwnedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!process.valid()) return fail(last_os_error());
  if (!TerminateProcess(process.handle, exit_code)) return fail(last_os_error());
  return {};
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace zentarix::platform
