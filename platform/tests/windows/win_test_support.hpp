#pragma once
// Small helpers for the Windows platform tests.

#include <windows.h>

#include <filesystem>
#include <string>

namespace zentarix::platform::win_tests {

// ASCII-case-insensitive comparison, as Windows compares file names.
inline bool same_path_text(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

inline std::wstring environment_value(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, n);
}

// A fresh key name under HKCU\Software so that runs never meet each other.
inline std::string unique_key(const std::string& what) {
  return "Software\\ZentarixTests\\" + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

}  // namespace zentarix::platform::win_tests
