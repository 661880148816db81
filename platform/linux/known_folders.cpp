// Known folders after the XDG base-directory rules.

#include <unistd.h>

#include <array>
#include <climits>
#include <cerrno>
#include <cstdlib>

#include "support.hpp"
#include "../src/known_folder_native.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

// Returns a copy of the value, so a later change to the environment cannot alter it; an empty
// value counts as unset, just like a missing one.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Error missing_variable(std::string_view name) {
  return make_error("the environment variable " + std::string(name) + " is unset or empty");
}

}  // namespace

// Uses the variable only when it holds an absolute path, otherwise HOME joined with under_home;
// e.g. XDG_DATA_HOME unset and HOME=/home/u gives /home/u/.local/share. HOME itself is not checked
// for being absolute.
Result<std::filesystem::path> xdg_folder(const char* variable, std::string_view under_home) {
  // The XDG rules treat an empty or relative value as unset.
  if (auto value = non_empty_env(variable); value && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  auto home = non_empty_env("HOME");
  if (!home) return fail(missing_variable("HOME"));
  std::filesystem::path folder(*home);
  // An empty under_home leaves the folder as HOME itself.
  if (!under_home.empty()) folder /= std::filesystem::path(std::string(under_home));
  return folder;
}

Result<std::filesystem::path> native_known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return xdg_folder("XDG_DATA_HOME", ".local/share");
    case KnownFolder::roaming_app_data:
      return xdg_folder("XDG_CONFIG_HOME", ".config");
    case KnownFolder::desktop:
      // The desktop and documents folders are taken only from the environment here; without the
      // variable they fall back to a fixed name under HOME.
      return xdg_folder("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::documents:
      return xdg_folder("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::profile:
      if (auto home = non_empty_env("HOME")) return std::filesystem::path(*home);
      return fail(missing_variable("HOME"));
  }
  // Reached only for a KnownFolder value that no case above handles.
  return fail("unknown known folder");
}

std::filesystem::path temp_folder() {
  // Any non-empty TMPDIR is taken as given, relative or not, and "/tmp" otherwise, so this never
  // fails.
  if (auto value = non_empty_env("TMPDIR")) return std::filesystem::path(*value);
  return std::filesystem::path("/tmp");
}

Result<std::filesystem::path> running_executable() {
  // One byte more than PATH_MAX: readlink writes no terminator, and a result that fills the whole
  // buffer may have been cut short.
  std::array<char, PATH_MAX + 1> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0) return fail(os_error(errno));
  // A length equal to the buffer size cannot be told apart from a truncated link, so it is
  // reported as ENAMETOOLONG.
  if (static_cast<std::size_t>(length) >= buffer.size()) return fail(os_error(ENAMETOOLONG));
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

}  // namespace zentarix::platform
