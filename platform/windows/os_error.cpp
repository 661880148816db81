// Windows error codes with the system's own text, e.g. "The system cannot
// find the file specified. (os error 2)".

#include <cstdio>
#include <cstring>
#include <string>

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // The system's texts end in a line break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Unknown error";
  return narrow(text);
}

}  // namespace

std::string os_error_text(int error_number) {
  const auto code = static_cast<DWORD>(error_number);
  return system_message(code) + " (os error " + std::to_string(error_number) + ")";
}

Error os_error(int error_number) { return make_error(os_error_text(error_number)); }

Error os_error(const std::error_code& code) {
  if (code.category() == std::system_category()) return os_error(code.value());
  if (code.category() == std::generic_category()) {
    // The C runtime's errno values, as std::filesystem reports them here.
    return make_error(std::string(std::strerror(code.value())) + " (os error " +
                      std::to_string(code.value()) + ")");
  }
  return make_error(code.message());
}

Error last_os_error() { return os_error(static_cast<int>(GetLastError())); }

Error hresult_error(HRESULT result) {
  std::string text = system_message(static_cast<DWORD>(result));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return make_error(text + " (HRESULT " + code + ")");
}

}  // namespace zentarix::platform
