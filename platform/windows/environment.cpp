// Environment variables, read in UTF-16: the C runtime's getenv would give
// them in the ANSI code page, which cannot hold every name.

#include "support.hpp"

namespace zentarix::platform {
namespace {

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is an unset variable, or one set to the empty text.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the size needed, terminator included
  }
  if (!is_valid_utf16(value)) return std::nullopt;
  return narrow(value);
}

}  // namespace zentarix::platform
