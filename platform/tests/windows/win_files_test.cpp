/*
 * Windows tests for the platform file calls: the read-only attribute, restart-delete requests, and
 * shell links written and read back. Each test works in its own temporary folder and checks
 * results against direct Win32 calls or the platform's own readers. Path comparisons go through
 * win_tests::same_path_text.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

TEST(WinReadOnly, SetsAndClearsTheAttribute) {
  testing::TempDir temp;
  const fs::path file = temp.path() / "file.txt";
  testing::write_file(file, "x");
  // Files only: Wine keeps no read-only attribute on folders.
  ASSERT_EQ(is_readonly(file), false);
  ASSERT_TRUE(set_readonly(file, true));
  // Checked with GetFileAttributesW directly, not only through is_readonly.
  EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(is_readonly(file), true);
  ASSERT_TRUE(set_readonly(file, true));  // already set: nothing to do
  ASSERT_TRUE(set_readonly(file, false));
  EXPECT_FALSE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(is_readonly(file), false);
  // A read-only file cannot be deleted until the attribute is gone.
  ASSERT_TRUE(set_readonly(file, true));
  // DeleteFileW refusing while the flag is set shows that the real file attribute was changed.
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  ASSERT_TRUE(set_readonly(file, false));
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  // With the file gone, both calls fail, and is_readonly reports the OS not-found error.
  auto missing = is_readonly(file);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_text().ends_with("(os error 2)")) << missing.error().full_text();
  EXPECT_FALSE(set_readonly(file, false));
}

TEST(WinRestartDeletes, RequestsLandInThePendingOperations) {
  testing::TempDir temp;
  const fs::path file = temp.path() / "straggler.dll";
  testing::write_file(file, "x");
  auto scheduled = schedule_delete_at_restart(file);
  ASSERT_TRUE(scheduled) << scheduled.error().full_text();
  auto scheduled_dir = schedule_delete_at_restart(temp.path());
  ASSERT_TRUE(scheduled_dir) << scheduled_dir.error().full_text();
  const auto pending = pending_restart_deletes();
  // Uses any_of rather than comparing the whole list, so other entries already pending do not
  // affect the result.
  const auto listed = [&](const fs::path& p) {
    return std::ranges::any_of(pending, [&](const fs::path& q) {
      return win_tests::same_path_text(q.native(), p.native());
    });
  };
  EXPECT_TRUE(listed(file)) << file.string();
  EXPECT_TRUE(listed(temp.path())) << temp.path().string();
  EXPECT_TRUE(fs::exists(file));  // nothing happens before the restart
}

TEST(WinShellLink, AWrittenLinkLoadsBackWithItsTarget) {
  testing::TempDir temp;
  // A non-ASCII file name checks that the target keeps its exact text through the write and the
  // read.
  const fs::path target = temp.path() / u8"Tool \u00E9.exe";
  // The contents do not matter; the link is made to a file that exists.
  testing::write_file(target, "MZ");
  const fs::path link = temp.path() / "Tool.lnk";
  auto written = write_shell_link(link, target);
  ASSERT_TRUE(written) << written.error().error.full_text();
  ASSERT_TRUE(fs::is_regular_file(link));
  auto read = read_shell_link_target(link);
  ASSERT_TRUE(read) << read.error().full_text();
  // Compared through same_path_text rather than path equality.
  EXPECT_TRUE(win_tests::same_path_text(read->native(), target.native()))
      << read->string() << " against " << target.string();
}

TEST(WinShellLink, AMissingFolderFailsAtTheWrite) {
  testing::TempDir temp;
  const fs::path target = temp.path() / "Tool.exe";
  testing::write_file(target, "MZ");
  // Two levels of missing folder make the file write fail, reported as the write stage.
  auto written = write_shell_link(temp.path() / "no" / "such" / "Tool.lnk", target);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().stage, ShellLinkStage::write);
  // Reading a link from under the missing folder fails as well.
  EXPECT_FALSE(read_shell_link_target(temp.path() / "no" / "Tool.lnk"));
}

}  // namespace
}  // namespace zentarix::platform
