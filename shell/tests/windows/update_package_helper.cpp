// Stands in for an update package in the Windows tests. A package starts
// without arguments, so what it reports goes to the file named by the
// inherited ZENTARIX_UPDATE_MARK: its argument count (the program name
// included) on the first line, its own path (UTF-8) on the second.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>

#include "zentarix/platform/platform.hpp"

int main() {
  std::wstring mark(32768, L'\0');
  const DWORD mark_length = GetEnvironmentVariableW(L"ZENTARIX_UPDATE_MARK", mark.data(), 32768);
  if (mark_length == 0 || mark_length >= 32768) return 64;
  mark.resize(mark_length);

  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), 32768));
  int count = 0;
  LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
  const std::string report = std::to_string(count) + "\n" + zentarix::platform::path_to_text(std::filesystem::path(self)) + "\n";

  // Written aside and renamed into place, so a test that sees the mark
  // never reads it half written.
  const std::wstring partial = mark + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 65;
  DWORD written = 0;
  const bool wrote = WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
                     written == report.size();
  CloseHandle(file);
  if (!wrote) return 66;
  return MoveFileExW(partial.c_str(), mark.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 67;
}
