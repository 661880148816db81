// The user's folders of a test: every known folder, the temporary folder and
// the current user's registry point into the test's own folder, and
// everything is as before once the scope ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

namespace zentarix::testing {
namespace {

namespace fs = std::filesystem;
using platform::KnownFolder;

std::string answer_text(KnownFolder folder) {
  auto found = platform::known_folder(folder);
  return found ? "folder " + found->string() : "error " + found.error().full_text();
}

TEST(ScopedUserFolders, EveryFolderIsInsideTheRootWhileInScope) {
  TempDir temp;
  const std::string before[] = {answer_text(KnownFolder::local_app_data),
                                answer_text(KnownFolder::roaming_app_data),
                                answer_text(KnownFolder::desktop), answer_text(KnownFolder::profile)};
  const fs::path temp_before = platform::temp_folder();
  {
    ScopedUserFolders folders(temp.path());
    const std::pair<KnownFolder, fs::path> expected[] = {
        {KnownFolder::local_app_data, temp.path() / "local"},
        {KnownFolder::roaming_app_data, temp.path() / "roaming"},
        {KnownFolder::desktop, temp.path() / "Desktop"},
        {KnownFolder::profile, temp.path() / "home"},
    };
    for (const auto& [folder, path] : expected) {
      auto found = platform::known_folder(folder);
      ASSERT_TRUE(found) << found.error().full_text();
      EXPECT_EQ(*found, path);
      EXPECT_TRUE(fs::is_directory(path)) << path.string();
    }
    EXPECT_EQ(folders.local_app_data(), temp.path() / "local");
    EXPECT_EQ(folders.temp(), temp.path() / "tmp");
    // Windows may report the temporary folder with a trailing separator.
    EXPECT_EQ((platform::temp_folder() / "x").lexically_normal(), folders.temp() / "x");
    EXPECT_TRUE(fs::is_directory(folders.temp()));
  }
  const std::string after[] = {answer_text(KnownFolder::local_app_data),
                               answer_text(KnownFolder::roaming_app_data),
                               answer_text(KnownFolder::desktop), answer_text(KnownFolder::profile)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_EQ(platform::temp_folder(), temp_before);
}

// A key written under the current user inside the scope is gone with it:
// the real hive (Linux: the real store) never saw it.
TEST(ScopedUserFolders, RegistryWritesStayInsideTheScope) {
  TempDir temp;
  const std::string key_path =
      "Software\\ZentarixTests\\scoped-" + std::to_string(platform::current_process_id());
  {
    ScopedUserFolders folders(temp.path());
    auto key = platform::registry_create_key(key_path);
    ASSERT_TRUE(key) << key.error().full_text();
    ASSERT_TRUE(platform::registry_set_dword(*key, "Name", 1));
    key->close();
    auto values = platform::registry_read_values(key_path);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ(values->front().name, "Name");
  }
  EXPECT_FALSE(platform::registry_read_values(key_path).has_value());
}

TEST(ScopedKnownFolder, InnerScopesWinAndPutBackWhatTheyFound) {
  TempDir temp;
  ScopedUserFolders folders(temp.path());
  {
    ScopedKnownFolder blocked(KnownFolder::local_app_data, temp.path() / "elsewhere");
    EXPECT_EQ(platform::known_folder(KnownFolder::local_app_data).value_or(fs::path()),
              temp.path() / "elsewhere");
    EXPECT_EQ(platform::known_folder(KnownFolder::roaming_app_data).value_or(fs::path()),
              folders.roaming_app_data());
  }
  EXPECT_EQ(platform::known_folder(KnownFolder::local_app_data).value_or(fs::path()),
            folders.local_app_data());
}

}  // namespace
}  // namespace zentarix::testing
