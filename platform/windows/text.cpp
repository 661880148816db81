// UTF-8 and UTF-16 conversions that never fail: ill-formed input becomes U+FFFD.

#include "support.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::platform {

std::wstring widen(std::string_view utf8) {
  // wchar_t is a UTF-16 code unit on Windows.
  const std::u16string units = utf8_to_utf16_lossy(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view utf16) {
  // wchar_t is a UTF-16 code unit on Windows.
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace zentarix::platform
