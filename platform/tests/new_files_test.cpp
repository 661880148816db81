// Creating and renaming files never replaces or follows what is already there.

#include <gtest/gtest.h>

#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/directory_link.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Each test starts with a source file, an existing file holding other data, a directory named
// outside containing keep.txt, and a link named link that points at that directory.
class NewFiles : public ::testing::Test {
 protected:
  NewFiles() {
    write_file(source, "new bytes");
    write_file(existing, "someone's data");
    fs::create_directories(outside);
    write_file(outside / "keep.txt", "keep");
    auto linked = testing::make_directory_link(outside, link);
    // ADD_FAILURE rather than an ASSERT, because gtest's fatal assertions cannot be used in a
    // constructor.
    if (!linked) ADD_FAILURE() << linked.error().full_text();
  }
  // The destructor body runs before the members are destroyed, so the link is gone before temp
  // removes its folder.
  ~NewFiles() override { (void)testing::remove_directory_link(link); }

  // Declared first: the paths below are built from temp.path(), and members initialize in
  // declaration order.
  testing::TempDir temp;
  fs::path source = temp.path() / "source.bin";
  fs::path existing = temp.path() / "existing.txt";
  fs::path outside = temp.path() / "outside";
  fs::path link = temp.path() / "link";
};

TEST_F(NewFiles, EntryKindNeverLooksThroughALink) {
  EXPECT_EQ(entry_kind(temp.path() / "absent"), EntryKind::missing);
  EXPECT_EQ(entry_kind(existing), EntryKind::regular_file);
  EXPECT_EQ(entry_kind(outside), EntryKind::directory);
  EXPECT_EQ(entry_kind(link), EntryKind::link);
}

TEST_F(NewFiles, ACopyTakesOnlyAFreshName) {
  const fs::path fresh = temp.path() / "fresh.bin";
  ASSERT_TRUE(copy_file_to_new(source, fresh));
  EXPECT_EQ(read_file(fresh), "new bytes");

  // fresh is taken too once the first copy succeeded, so a second copy to it must fail.
  for (const fs::path& taken : {existing, link, fresh}) {
    EXPECT_FALSE(copy_file_to_new(source, taken)) << taken.string();
  }
  EXPECT_EQ(read_file(existing), "someone's data");
  EXPECT_EQ(entry_kind(link), EntryKind::link);
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // A missing source fails without leaving a destination behind.
  EXPECT_FALSE(copy_file_to_new(temp.path() / "absent", temp.path() / "other.bin"));
  EXPECT_EQ(entry_kind(temp.path() / "other.bin"), EntryKind::missing);
}

TEST_F(NewFiles, ARenameNeverReplaces) {
  for (const fs::path& taken : {existing, link}) {
    EXPECT_FALSE(rename_no_replace(source, taken)) << taken.string();
  }
  EXPECT_EQ(read_file(source), "new bytes");
  EXPECT_EQ(read_file(existing), "someone's data");
  EXPECT_EQ(entry_kind(link), EntryKind::link);

  const fs::path moved = temp.path() / "moved.bin";
  ASSERT_TRUE(rename_no_replace(source, moved));
  EXPECT_EQ(entry_kind(source), EntryKind::missing);
  EXPECT_EQ(read_file(moved), "new bytes");
}

}  // namespace
}  // namespace zentarix::platform
