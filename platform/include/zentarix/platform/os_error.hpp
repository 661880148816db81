#pragma once
// Errors of the operating system in the program's one error type. The text
// is the system's own description followed by " (os error N)", e.g.
// "No such file or directory (os error 2)", so that messages read the same
// whichever facility failed.

#include <string>
#include <system_error>

#include "zentarix/common/error.hpp"

namespace zentarix::platform {

// "<description> (os error N)" for an errno value.
std::string os_error_text(int error_number);
// An error without causes whose message is os_error_text(error_number).
Error os_error(int error_number);
// The same for a std::error_code (e.g. from std::filesystem); codes of
// another category keep their own message.
Error os_error(const std::error_code& code);

}  // namespace zentarix::platform
