// Environment variables: the bytes as they are, when they are UTF-8.

#include <cstdlib>

#include "zentarix/platform/platform.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace zentarix::platform
