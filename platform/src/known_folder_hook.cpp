// Known folders as callers see them: the platform's own lookup
// (platform/<os>/known_folders.cpp), unless a test has named a folder itself.

#include <map>
#include <mutex>

#include "known_folder_native.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

// An entry overrides the native lookup for its folder, and may hold an error result as well as a
// path.
struct FolderHook {
  std::mutex mutex;
  std::map<KnownFolder, Result<std::filesystem::path>> answers;
};

// A function-local static, so it is built on first use, and that construction is thread-safe.
FolderHook& hook() {
  static FolderHook instance;
  return instance;
}

}  // namespace

// The lock covers only the map lookup; the native lookup runs after it has been released.
Result<std::filesystem::path> known_folder(KnownFolder folder) {
  {
    std::lock_guard guard(hook().mutex);
    if (auto found = hook().answers.find(folder); found != hook().answers.end()) {
      return found->second;
    }
  }
  return native_known_folder(folder);
}

// Returns the override that was replaced, so a test can put it back; passing none removes the
// override.
std::optional<Result<std::filesystem::path>> set_known_folder_for_tests(
    KnownFolder folder, std::optional<Result<std::filesystem::path>> answer) {
  std::lock_guard guard(hook().mutex);
  std::optional<Result<std::filesystem::path>> previous;
  if (auto found = hook().answers.find(folder); found != hook().answers.end()) {
    previous = std::move(found->second);
    hook().answers.erase(found);
  }
  if (answer) hook().answers.emplace(folder, std::move(*answer));
  return previous;
}

}  // namespace zentarix::platform
