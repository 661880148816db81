/*
 * Checks how the Linux known-folder lookup derives each folder from HOME and the XDG variables,
 * where the temporary folder comes from, and that the running program's own path is found. Each
 * table case sets HOME and, for folders that have one, an XDG variable through ScopedEnv. It then
 * compares the lookup with an expected path, or with the single error text given whenever HOME is
 * needed but unusable.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

using testing::ScopedEnv;
using Env = std::optional<std::string>;

// One table row: a nullopt in variable_value or home leaves that variable unset, while an empty
// string sets it to empty.
struct FolderCase {
  const char* what;
  KnownFolder folder;
  const char* variable;  // the XDG variable of the folder, or nullptr
  Env variable_value;
  Env home;
  std::optional<std::string> expected;  // none: the lookup fails
};

TEST(KnownFolder, FollowsTheVariablesItRestsOn) {
  const FolderCase cases[] = {
      {"data from XDG", KnownFolder::local_app_data, "XDG_DATA_HOME", "/x/data", "/h", "/x/data"},
      {"data from HOME", KnownFolder::local_app_data, "XDG_DATA_HOME", std::nullopt, "/h",
       "/h/.local/share"},
      {"empty XDG counts as unset", KnownFolder::local_app_data, "XDG_DATA_HOME", "", "/h",
       "/h/.local/share"},
      {"relative XDG is ignored", KnownFolder::local_app_data, "XDG_DATA_HOME", "rel", "/h",
       "/h/.local/share"},
      {"XDG needs no HOME", KnownFolder::local_app_data, "XDG_DATA_HOME", "/x/data", std::nullopt,
       "/x/data"},
      {"no XDG, no HOME", KnownFolder::local_app_data, "XDG_DATA_HOME", std::nullopt, std::nullopt,
       std::nullopt},
      {"no XDG, empty HOME", KnownFolder::local_app_data, "XDG_DATA_HOME", "", "", std::nullopt},
      {"config from XDG", KnownFolder::roaming_app_data, "XDG_CONFIG_HOME", "/x/conf", "/h",
       "/x/conf"},
      {"config from HOME", KnownFolder::roaming_app_data, "XDG_CONFIG_HOME", std::nullopt, "/h",
       "/h/.config"},
      {"config, no HOME", KnownFolder::roaming_app_data, "XDG_CONFIG_HOME", std::nullopt, "",
       std::nullopt},
      {"desktop from XDG", KnownFolder::desktop, "XDG_DESKTOP_DIR", "/x/desk", "/h", "/x/desk"},
      {"desktop from HOME", KnownFolder::desktop, "XDG_DESKTOP_DIR", std::nullopt, "/h",
       "/h/Desktop"},
      {"desktop, no HOME", KnownFolder::desktop, "XDG_DESKTOP_DIR", std::nullopt, std::nullopt,
       std::nullopt},
      {"profile", KnownFolder::profile, nullptr, std::nullopt, "/h", "/h"},
      {"profile, HOME unset", KnownFolder::profile, nullptr, std::nullopt, std::nullopt,
       std::nullopt},
      {"profile, HOME empty", KnownFolder::profile, nullptr, std::nullopt, "", std::nullopt},
  };
  // Example: with HOME "/h" and XDG_DATA_HOME unset, empty or "rel", local_app_data falls back to
  // "/h/.local/share"; an absolute XDG value wins even with HOME unset.
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    std::optional<ScopedEnv> variable;
    if (c.variable != nullptr) variable.emplace(c.variable, c.variable_value);
    auto folder = known_folder(c.folder);
    if (c.expected) {
      // The streamed text is built only when the assertion fails, so folder.error() is reached
      // only for a failed lookup; folder->native() below is guarded the same way.
      ASSERT_TRUE(folder) << c.what << ": " << folder.error().full_text();
      EXPECT_EQ(folder->native(), *c.expected) << c.what;
    } else {
      ASSERT_FALSE(folder) << c.what << " gave " << folder->native();
      EXPECT_EQ(folder.error().full_text(), "the environment variable HOME is unset or empty")
          << c.what;
    }
  }
}

TEST(TempFolder, IsTmpdirElseTmp) {
  {
    ScopedEnv tmpdir("TMPDIR", "/var/custom-tmp");
    EXPECT_EQ(temp_folder().native(), "/var/custom-tmp");
  }
  {
    ScopedEnv tmpdir("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_folder().native(), "/tmp");
  }
  {
    ScopedEnv tmpdir("TMPDIR", "");
    // An empty TMPDIR is treated like an unset one.
    EXPECT_EQ(temp_folder().native(), "/tmp");
  }
}

TEST(RunningExecutable, IsThisTestProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error().full_text();
  EXPECT_TRUE(exe->is_absolute());
  // The name is this test binary's, and the path must be the same file the kernel reports through
  // /proc/self/exe.
  EXPECT_EQ(exe->filename().native(), "platform_known_folders_test");
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace zentarix::platform
