// The read-only attribute. GetFileAttributesW reports a link's own
// attributes, so links are never followed.

#include "support.hpp"

namespace zentarix::platform {

Result<bool> is_readonly(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_os_error());
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Status set_readonly(const std::filesystem::path& path, bool readonly) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_os_error());
  DWORD wanted = readonly ? (attributes | FILE_ATTRIBUTE_READONLY)
                          : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (wanted == attributes) return {};
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;  // 0 means "leave unchanged"
  if (!SetFileAttributesW(long_path(path).c_str(), wanted)) return fail(last_os_error());
  return {};
}

}  // namespace zentarix::platform
