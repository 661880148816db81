// Path rules of Linux: "/" only, exact case, std::filesystem's join.

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::platform {

std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::filesystem::path join_path(const std::filesystem::path& dir, std::string_view rest) {
  // An absolute rest replaces dir, as a rest with a drive does on Windows.
  return dir / std::filesystem::path(std::string(rest));
}

std::string fold_case_for_containment(std::string_view text) { return std::string(text); }

bool is_path_separator(char c) { return c == '/'; }

char preferred_separator() { return '/'; }

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(os_error(errno));
  return std::filesystem::path(resolved.get());
}

std::string without_long_path_prefix(std::string_view path_text) { return std::string(path_text); }

std::string_view program_file_suffix() { return {}; }

}  // namespace zentarix::platform
