#pragma once
// Test helpers that move "the user's folders" into a test's own folder, so
// that test programs running side by side never meet each other or the real
// profile. Linux: the XDG variables, HOME and TMPDIR the stand-ins read.
// Windows: the platform's known-folder seam (no variable moves a known
// folder there), TMP and TEMP, and a registry key of the test's own standing
// in for HKEY_CURRENT_USER.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::testing {

// One known folder answers `folder_path` for the length of a test. Scopes
// nest: the innermost wins, and each puts back what it found.
class ScopedKnownFolder {
 public:
  ScopedKnownFolder(platform::KnownFolder folder, const std::filesystem::path& folder_path);
  ~ScopedKnownFolder();
  ScopedKnownFolder(const ScopedKnownFolder&) = delete;
  ScopedKnownFolder& operator=(const ScopedKnownFolder&) = delete;

 private:
  platform::KnownFolder folder_;
#ifdef _WIN32
  std::optional<Result<std::filesystem::path>> previous_;
#else
  std::unique_ptr<ScopedEnv> env_;
#endif
};

// All of the user's folders under `root`, each created: local application
// data "local", roaming application data "roaming", the desktop "Desktop",
// the profile "home" (its "Documents" named, not made), per-user state
// "state" (Linux: the registry store and the pending restart deletes) and
// the temporary folder "tmp". On Windows the current user's registry hive is
// a fresh key of this process, removed again at the end.
class ScopedUserFolders {
 public:
  explicit ScopedUserFolders(const std::filesystem::path& root);
  ~ScopedUserFolders();
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

  std::filesystem::path local_app_data() const { return root_ / "local"; }
  std::filesystem::path roaming_app_data() const { return root_ / "roaming"; }
  std::filesystem::path desktop() const { return root_ / "Desktop"; }
  std::filesystem::path profile() const { return root_ / "home"; }
  // Named, not created.
  std::filesystem::path documents() const { return root_ / "home" / "Documents"; }
  std::filesystem::path state() const { return root_ / "state"; }
  std::filesystem::path temp() const { return root_ / "tmp"; }

 private:
  std::filesystem::path root_;
  std::vector<std::unique_ptr<ScopedKnownFolder>> folders_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
#ifdef _WIN32
  struct RegistrySandbox;
  std::unique_ptr<RegistrySandbox> registry_;
#endif
};

}  // namespace zentarix::testing
