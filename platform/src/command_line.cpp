// The Windows command-line rules for one quoted argument, as the C runtime
// and CommandLineToArgvW split a command line again. Plain text rules, so
// the Linux build writes the same registry texts.

#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

std::string quote_command_argument(std::string_view text) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');  // they precede the closing quote
  quoted += '"';
  return quoted;
}

}  // namespace zentarix::platform
