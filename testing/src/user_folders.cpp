/*
 * Points a test's user folders (application data, desktop, profile, documents, state and temp) at
 * directories under a given root for the lifetime of a ScopedUserFolders. On Windows each known
 * folder is overridden through platform::set_known_folder_for_tests, and HKEY_CURRENT_USER is
 * mapped onto a throwaway registry key. Elsewhere each folder is an environment variable set
 * through ScopedEnv. The constructor creates the directories and then stacks the scoped overrides;
 * the destructor unwinds them newest first.
 */
#include "zentarix/testing/user_folders.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zentarix::testing {

namespace fs = std::filesystem;
using platform::KnownFolder;

#ifdef _WIN32

// The value returned by the override call is kept in previous_ and handed back to the same call
// when this object is destroyed.
ScopedKnownFolder::ScopedKnownFolder(KnownFolder folder, const fs::path& folder_path)
    : folder_(folder), previous_(platform::set_known_folder_for_tests(folder, folder_path)) {}

ScopedKnownFolder::~ScopedKnownFolder() {
  platform::set_known_folder_for_tests(folder_, std::move(previous_));
}

// HKEY_CURRENT_USER of this process mapped onto a key of its own, so that
// what a test writes under the current user never reaches the real hive.
struct ScopedUserFolders::RegistrySandbox {
  RegistrySandbox() {
    // The process id, tick count and counter together keep key names apart, both between sandboxes
    // made in the same tick and between concurrent test processes.
    static std::atomic<int> counter = 0;
    path = L"Software\\ZentarixTests\\profile-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot create the test registry hive");
    // This makes the process's HKEY_CURRENT_USER resolve to key. On failure the key just created
    // is closed and deleted, so nothing is left behind under the real hive.
    status = RegOverridePredefKey(HKEY_CURRENT_USER, key);
    if (status != ERROR_SUCCESS) {
      RegCloseKey(key);
      RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
      throw std::runtime_error("cannot map HKEY_CURRENT_USER onto the test registry hive");
    }
  }
  ~RegistrySandbox() {
    // The mapping is undone first, so that path once again names the key under the real
    // HKEY_CURRENT_USER when its tree is deleted.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(key);
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  std::wstring path;  // under the real HKEY_CURRENT_USER
  HKEY key = nullptr;
};

#else

namespace {

// The environment variable overridden for each folder; a value outside the enum falls out of the
// switch to the logic_error.
const char* variable_of(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return "XDG_DATA_HOME";
    case KnownFolder::roaming_app_data:
      return "XDG_CONFIG_HOME";
    case KnownFolder::desktop:
      return "XDG_DESKTOP_DIR";
    case KnownFolder::profile:
      return "HOME";
    case KnownFolder::documents:
      return "XDG_DOCUMENTS_DIR";
  }
  throw std::logic_error("unknown known folder");
}

}  // namespace

ScopedKnownFolder::ScopedKnownFolder(KnownFolder folder, const fs::path& folder_path)
    : folder_(folder), env_(std::make_unique<ScopedEnv>(variable_of(folder), folder_path.string())) {}

ScopedKnownFolder::~ScopedKnownFolder() = default;

#endif

ScopedUserFolders::ScopedUserFolders(const fs::path& root) : root_(root) {
  for (const fs::path& dir :
       {local_app_data(), roaming_app_data(), desktop(), profile(), state(), temp()}) {
    fs::create_directories(dir);
  }
  const std::pair<KnownFolder, fs::path> known[] = {
      {KnownFolder::local_app_data, local_app_data()},
      {KnownFolder::roaming_app_data, roaming_app_data()},
      {KnownFolder::desktop, desktop()},
      {KnownFolder::profile, profile()},
      {KnownFolder::documents, documents()},
  };
  // Each ScopedKnownFolder restores its own folder's earlier setting when it is popped in the
  // destructor.
  for (const auto& [folder, path] : known) {
    folders_.push_back(std::make_unique<ScopedKnownFolder>(folder, path));
  }
#ifdef _WIN32
  // The Windows temp-path lookup reads TMP and then TEMP, so both are pointed at temp().
  for (const char* name : {"TMP", "TEMP"}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, temp().string()));
  }
  // The registry sandbox is made last, after every folder override, and the destructor tears it
  // down first.
  registry_ = std::make_unique<RegistrySandbox>();
#else
  env_.push_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", state().string()));
  env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", temp().string()));
#endif
}

ScopedUserFolders::~ScopedUserFolders() {
#ifdef _WIN32
  registry_.reset();
#endif
  // Put back in the opposite order of setting, as nested scopes would.
  while (!env_.empty()) env_.pop_back();
  while (!folders_.empty()) folders_.pop_back();
}

}  // namespace zentarix::testing
