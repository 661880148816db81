// File copy through std::filesystem.

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

// Copies with overwrite_existing, so an existing target is replaced; the error_code overload
// reports a failure as a Status instead of throwing.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

}  // namespace zentarix::platform
