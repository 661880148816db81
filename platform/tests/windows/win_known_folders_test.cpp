/*
 * Checks the platform layer's folder lookups against what Windows itself reports: each known
 * folder against the environment variable Windows sets to the same place, the temp folder against
 * TEMP, and the running executable against this test program. Paths are compared with
 * same_path_text, which ignores ASCII case, so a drive letter or folder written in another case
 * still matches.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;
using win_tests::environment_value;
using win_tests::same_path_text;

TEST(WinKnownFolder, MatchesTheUsersFolders) {
  struct Case {
    KnownFolder folder;
    const wchar_t* variable;  // the variable Windows sets to the same folder
  };
  const Case cases[] = {{KnownFolder::local_app_data, L"LOCALAPPDATA"},
                        {KnownFolder::roaming_app_data, L"APPDATA"},
                        {KnownFolder::profile, L"USERPROFILE"}};
  for (const auto& c : cases) {
    auto folder = known_folder(c.folder);
    ASSERT_TRUE(folder) << folder.error().full_text();
    EXPECT_TRUE(same_path_text(folder->native(), environment_value(c.variable)))
        << folder->string() << " against %" << fs::path(c.variable).string() << "%";
    EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  }
  // Desktop has no matching variable in the table, so only its form and its final name are
  // checked.
  auto desktop = known_folder(KnownFolder::desktop);
  ASSERT_TRUE(desktop) << desktop.error().full_text();
  EXPECT_TRUE(desktop->is_absolute());
  EXPECT_EQ(desktop->filename(), "Desktop");
}

TEST(WinTempFolder, IsTheFolderTheSystemReports) {
  const fs::path temp = temp_folder();
  EXPECT_TRUE(fs::is_directory(temp)) << temp.string();
  fs::path expected(environment_value(L"TEMP"));
  // temp_folder may differ from TEMP only by one trailing backslash; either form passes.
  EXPECT_TRUE(same_path_text(fs::path(temp).native(), expected.native()) ||
              same_path_text(temp.native(), expected.native() + L"\\"))
      << temp.string() << " against " << expected.string();
}

TEST(WinRunningExecutable, IsThisTestProgram) {
  auto self = running_executable();
  ASSERT_TRUE(self) << self.error().full_text();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*self));
  EXPECT_EQ(self->extension(), ".exe");
  // Holds only while the test executable is built under a name containing this text.
  EXPECT_NE(self->filename().string().find("win_known_folders_test"), std::string::npos);
}

}  // namespace
}  // namespace zentarix::platform
