/*
 * Tests `list_folder`, `remove_tree` and `remove_entry` on a fixture tree holding a sub-folder, a
 * read-only file and links to a folder and a file outside the tree. The outside folder and one of
 * its files are made read-only. The permission bits of everything outside are recorded at set-up,
 * and each removal test compares against that record to show that nothing reached through a link
 * was changed or deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "posix_mode.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// A tree with a real sub-folder, a read-only file and links to a folder and
// a file outside it; the outside folder and one of its files are read-only.
class FolderWalk : public ::testing::Test {
 protected:
  // `fs::create_directories` makes `tree` along with `sub/deeper`.
  FolderWalk() {
    fs::create_directories(tree / "sub" / "deeper");
    testing::write_file(tree / "sub" / "deeper" / "inner.txt", "inner");
    testing::write_file(tree / "plain.txt", "plain");
    testing::write_file(tree / "locked.txt", "locked");
    fs::create_directories(outside / "nested");
    testing::write_file(outside / "keep.txt", "keep");
    testing::write_file(outside / "nested" / "deep.txt", "deep");
    fs::create_directory_symlink(outside, tree / "dir-link");
    fs::create_symlink(outside / "keep.txt", tree / "file-link");
    EXPECT_TRUE(set_readonly(tree / "locked.txt", true));
    EXPECT_TRUE(set_readonly(outside / "keep.txt", true));
    // The outside folder is made read-only last, after its file has been marked.
    EXPECT_TRUE(set_readonly(outside, true));
    // The snapshot is taken after every attribute has been set, so it is the state the tests
    // compare against.
    outside_modes = modes_below(outside);
  }
  // The write bit is given back so the temporary folder can delete `outside` and its contents.
  ~FolderWalk() override { (void)set_readonly(outside, false); }

  // Every path below and including `root` with its permission bits.
  static std::map<fs::path, mode_t> modes_below(const fs::path& root) {
    // The root itself is included along with every path below it.
    std::map<fs::path, mode_t> modes{{root, mode_of(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      modes[entry.path()] = mode_of(entry.path());
    }
    return modes;
  }

  void expect_outside_untouched() {
    EXPECT_EQ(modes_below(outside), outside_modes);
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(testing::read_file(outside / "nested" / "deep.txt"), "deep");
  }

  testing::TempDir temp;
  fs::path tree = temp.path() / "tree";
  fs::path outside = temp.path() / "outside";
  std::map<fs::path, mode_t> outside_modes;
};

TEST_F(FolderWalk, ListsLinksAsEntriesOfTheirOwn) {
  auto entries = list_folder(tree);
  ASSERT_TRUE(entries) << entries.error().full_text();
  struct Expected {
    bool descend;
    bool readonly;
  };
  // A link to a folder is not to be descended, so a walk never enters `outside` through it.
  const std::map<fs::path, Expected> expected{
      {tree / "sub", {true, false}},         {tree / "plain.txt", {false, false}},
      {tree / "locked.txt", {false, true}},  {tree / "dir-link", {false, false}},
      {tree / "file-link", {false, false}},  // a link has no read-only bit of its own
  };
  // The count check rules out extra entries as well as missing ones.
  ASSERT_EQ(entries->size(), expected.size());
  for (const FolderEntry& entry : *entries) {
    const auto found = expected.find(entry.path);
    ASSERT_NE(found, expected.end()) << entry.path;
    EXPECT_EQ(entry.is_directory_to_descend, found->second.descend) << entry.path;
    EXPECT_EQ(entry.readonly, found->second.readonly) << entry.path;
  }
}

TEST_F(FolderWalk, ListingAMissingFolderFailsWithTheSystemsText) {
  auto entries = list_folder(temp.path() / "missing");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().full_text(), "No such file or directory (os error 2)");
  // A regular file is refused as a folder to list.
  EXPECT_FALSE(list_folder(tree / "plain.txt"));  // a file is no folder to list
}

TEST_F(FolderWalk, RemovingTheTreeRemovesTheLinksButNotWhatTheyPointTo) {
  auto removed = remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error().full_text();
  // `symlink_status` does not follow links, so a removed path counts as gone only if no entry of
  // that name is left at all.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  expect_outside_untouched();
}

TEST_F(FolderWalk, ALinkGivenAsTheTreeIsRemovedItself) {
  auto removed = remove_tree(tree / "dir-link");
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "dir-link")));
  // Only the link goes; the tree that held it keeps its other entries.
  EXPECT_TRUE(fs::exists(tree / "plain.txt"));
  expect_outside_untouched();
}

// One entry at a time: a folder with entries stays; files, links (never
// their targets) and an emptied folder go; a missing one is no error.
TEST_F(FolderWalk, RemovingOneEntry) {
  // A folder that still has entries is refused with error 39 and keeps its contents.
  const auto refused = remove_entry(tree / "sub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(tree / "sub" / "deeper" / "inner.txt"));
  // The order matters: `inner.txt` goes before `deeper`, which is then empty and can go. The
  // read-only `locked.txt` goes too, and the missing path counts as success.
  for (const fs::path& entry : {tree / "plain.txt", tree / "locked.txt", tree / "file-link",
                                tree / "dir-link", tree / "sub" / "deeper" / "inner.txt",
                                tree / "sub" / "deeper", temp.path() / "missing"}) {
    const auto removed = remove_entry(entry);
    ASSERT_TRUE(removed) << entry << ": " << removed.error().full_text();
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << entry;
  }
  expect_outside_untouched();
}

TEST_F(FolderWalk, AMissingTreeIsNothingToRemove) {
  // A path whose parent is missing too is also nothing to remove.
  EXPECT_TRUE(remove_tree(temp.path() / "missing"));
  EXPECT_TRUE(remove_tree(temp.path() / "missing" / "below"));
}

}  // namespace
}  // namespace zentarix::platform
