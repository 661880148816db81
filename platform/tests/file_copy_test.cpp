/*
 * Tests `platform::copy_file`. It replaces an existing target's whole contents, creates a missing
 * target and leaves the source as it was. A missing source fails with the system's error 2 text,
 * and the target is not touched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

TEST(CopyFile, ReplacesAnExistingTargetAndCreatesAMissingOne) {
  testing::TempDir temp;
  const fs::path source = temp.path() / "new.exe";
  testing::write_file(source, "new bytes");
  const fs::path existing = temp.path() / "app.exe";
  // Longer than the new contents, so any bytes left from the old file would show.
  testing::write_file(existing, "an older, longer file");
  // Qualified, because with `fs::path` arguments an unqualified call would also find
  // `std::filesystem::copy_file` by argument-dependent lookup and become ambiguous.
  ASSERT_TRUE(platform::copy_file(source, existing));
  EXPECT_EQ(testing::read_file(existing), "new bytes");
  const fs::path fresh = temp.path() / "fresh.exe";
  ASSERT_TRUE(platform::copy_file(source, fresh));
  EXPECT_EQ(testing::read_file(fresh), "new bytes");
  EXPECT_EQ(testing::read_file(source), "new bytes");
}

TEST(CopyFile, AMissingSourceFailsWithTheSystemsTextAndLeavesTheTarget) {
  testing::TempDir temp;
  const fs::path target = temp.path() / "app.exe";
  testing::write_file(target, "kept");
  auto copied = platform::copy_file(temp.path() / "missing.exe", target);
  ASSERT_FALSE(copied);
  // Only the suffix with the error number is checked; the text before it is the system's message.
  EXPECT_TRUE(copied.error().full_text().ends_with("(os error 2)")) << copied.error().full_text();
  EXPECT_EQ(testing::read_file(target), "kept");
}

}  // namespace
}  // namespace zentarix::platform
