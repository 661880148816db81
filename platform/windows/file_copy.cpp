// File copy through CopyFileW. The C++ library's copy_file cannot be used
// here: it takes any existing target for the source itself (it compares
// inode numbers, which this library reports as 0) and refuses to overwrite.

#include "support.hpp"

namespace zentarix::platform {

Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CopyFileW(long_path(from).c_str(), long_path(to).c_str(), FALSE)) return fail(last_os_error());
  return {};
}

}  // namespace zentarix::platform
