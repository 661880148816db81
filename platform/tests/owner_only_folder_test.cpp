// Folders made for the user alone.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

TEST(CreateOwnerOnlyFolder, MakesAMissingFolderAndLeavesAnExistingOne) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "Zentarix";
#ifndef _WIN32
  // Even a umask that lets everyone in does not open the new folder.
  const mode_t umask_before = ::umask(0);
#endif
  // The umask is restored right after the call, before any assertion can end the test early.
  const Status made = create_owner_only_folder(folder);
#ifndef _WIN32
  ::umask(umask_before);
#endif
  ASSERT_TRUE(made) << made.error().full_text();
  EXPECT_TRUE(fs::is_directory(folder));
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // Masking with 07777 keeps the set-id and sticky bits too, so only exactly 0700 passes.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
#endif
  testing::write_file(folder / "kept", "x");
  // A second call on the folder that now exists succeeds and keeps its contents.
  const Status again = create_owner_only_folder(folder);
  EXPECT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(testing::read_file(folder / "kept"), "x");
}

TEST(CreateOwnerOnlyFolder, FailsForAFileThereOrAMissingParent) {
  testing::TempDir temp;
  testing::write_file(temp.path() / "a-file", "x");
  // One path is an existing file; the other's parent is missing, so parents are not created.
  for (const fs::path& folder : {temp.path() / "a-file", temp.path() / "missing" / "Zentarix"}) {
    const Status made = create_owner_only_folder(folder);
    ASSERT_FALSE(made) << folder;
    // Only the appended OS error code is checked, not the message text.
    EXPECT_NE(made.error().message.find("(os error "), std::string::npos) << made.error().message;
  }
  EXPECT_EQ(testing::read_file(temp.path() / "a-file"), "x");
}

}  // namespace
}  // namespace zentarix::platform
