/*
 * Turns OS error numbers and std::error_code values into the library's Error. The text pairs the
 * system's description with the number, ending in e.g. " (os error 13)".
 */
#include "zentarix/platform/os_error.hpp"

#include <string.h>

namespace zentarix::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns either `buffer` or a static text.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

Error os_error(int error_number) { return make_error(os_error_text(error_number)); }

Error os_error(const std::error_code& code) {
  // Values in these two categories are errno numbers on Linux, so they get the same text as the
  // int overload; any other category keeps its own message.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error(code.value());
  }
  return make_error(code.message());
}

}  // namespace zentarix::platform
