// UTF-8 and UTF-16 conversions that never fail: ill-formed input becomes U+FFFD.

#include "support.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::platform {

std::wstring widen(std::string_view utf8) {
  const std::string clean = utf8_lossy(utf8);  // MultiByteToWideChar's own replacement differs
  if (clean.empty()) return {};
  const int size = static_cast<int>(clean.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, clean.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, clean.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  // wchar_t is a UTF-16 code unit on Windows.
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace zentarix::platform
