/*
 * Tests `is_readonly` and `set_readonly` on Linux. The flag is exactly the owner write bit, both
 * ways, and setting it twice changes nothing more. A symbolic link is neither followed nor reports
 * its target's bits. A missing path fails with the system's "not found" text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "posix_mode.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// Records a failed query and returns false, so the test goes on to its other checks.
bool readonly(const fs::path& path) {
  auto flag = is_readonly(path);
  EXPECT_TRUE(flag) << path << ": " << flag.error().full_text();
  return flag.value_or(false);
}

class FileAttributes : public ::testing::Test {
 protected:
  testing::TempDir temp;
};

TEST_F(FileAttributes, ReadOnlyTogglesTheOwnerWriteBitAlone) {
  const std::pair<fs::path, bool> entries[] = {{temp.path() / "file", false},
                                               {temp.path() / "dir", true}};
  for (const auto& [path, is_dir] : entries) {
    if (is_dir) {
      fs::create_directory(path);
    } else {
      testing::write_file(path, "x");
    }
    // With the mode 0764, any change beyond the owner write bit would show: clearing it gives
    // exactly 0564.
    ASSERT_EQ(chmod(path.c_str(), 0764), 0);
    EXPECT_FALSE(readonly(path)) << path;

    ASSERT_TRUE(set_readonly(path, true)) << path;
    EXPECT_TRUE(readonly(path)) << path;
    EXPECT_EQ(mode_of(path), 0564u) << path;
    ASSERT_TRUE(set_readonly(path, true)) << path;  // idempotent
    EXPECT_EQ(mode_of(path), 0564u) << path;

    ASSERT_TRUE(set_readonly(path, false)) << path;
    EXPECT_FALSE(readonly(path)) << path;
    EXPECT_EQ(mode_of(path), 0764u) << path;
  }
}

TEST_F(FileAttributes, ASymbolicLinkIsNeverFollowed) {
  const auto target = temp.path() / "target";
  const auto link = temp.path() / "link";
  testing::write_file(target, "x");
  fs::create_symlink(target, link);

  ASSERT_TRUE(set_readonly(link, true));
  EXPECT_EQ(mode_of(target) & S_IWUSR, S_IWUSR) << "the target was changed through the link";
  EXPECT_FALSE(readonly(link));

  // The target is made read-only by hand, so a link that reported its target's bits would read as
  // read-only.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  EXPECT_FALSE(readonly(link)) << "the link reported its target's attribute";
  ASSERT_TRUE(set_readonly(link, false));
  EXPECT_EQ(mode_of(target), 0444u) << "the target was changed through the link";

  const auto dangling = temp.path() / "dangling";
  fs::create_symlink(temp.path() / "nowhere", dangling);
  EXPECT_FALSE(readonly(dangling));
  // On a dangling link there is no target to reach, and the call still succeeds.
  EXPECT_TRUE(set_readonly(dangling, true));
}

TEST_F(FileAttributes, AMissingPathIsAnOsError) {
  const auto missing = temp.path() / "missing";
  // Both the query and the change must fail with error 2.
  auto flag = is_readonly(missing);
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().full_text(), "No such file or directory (os error 2)");
  auto set = set_readonly(missing, true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().full_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentarix::platform
