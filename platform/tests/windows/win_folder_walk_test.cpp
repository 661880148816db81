#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/directory_link.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// Link attributes as this system reports them: a directory that is also a
// reparse point.
bool is_directory_link(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & link) == link;
}

// A tree with a real sub-folder, a read-only file and a link (a junction on
// Windows, a host link under Wine) to a folder outside it that holds a
// read-only file and a sub-folder of its own.
class WinFolderWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tree / "sub" / "deeper");
    testing::write_file(tree / "sub" / "deeper" / "inner.txt", "inner");
    testing::write_file(tree / "plain.txt", "plain");
    testing::write_file(tree / "locked.txt", "locked");
    ASSERT_TRUE(set_readonly(tree / "locked.txt", true));
    fs::create_directories(outside / "nested");
    testing::write_file(outside / "keep.txt", "keep");
    testing::write_file(outside / "nested" / "deep.txt", "deep");
    ASSERT_TRUE(set_readonly(outside / "keep.txt", true));
    auto linked = testing::make_directory_link(outside, link);
    ASSERT_TRUE(linked) << linked.error().full_text();
    ASSERT_TRUE(is_directory_link(link)) << std::hex << GetFileAttributesW(link.c_str());
    // Seen through the link, the outside folder's contents.
    ASSERT_TRUE(fs::exists(link / "nested" / "deep.txt"));
  }
  void TearDown() override {
    if (is_directory_link(link)) (void)testing::remove_directory_link(link);
  }

  void expect_outside_untouched() {
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(testing::read_file(outside / "nested" / "deep.txt"), "deep");
    EXPECT_EQ(is_readonly(outside / "keep.txt"), true);
  }

  testing::TempDir temp;
  fs::path tree = temp.path() / "tree";
  fs::path outside = temp.path() / "outside";
  fs::path link = tree / "link";
};

TEST_F(WinFolderWalk, ListsTheLinkAsAnEntryNotToEnter) {
  auto entries = list_folder(tree);
  ASSERT_TRUE(entries) << entries.error().full_text();
  struct Expected {
    bool descend;
    bool readonly;
  };
  const std::map<std::wstring, Expected> expected{{L"sub", {true, false}},
                                                  {L"plain.txt", {false, false}},
                                                  {L"locked.txt", {false, true}},
                                                  {L"link", {false, false}}};
  ASSERT_EQ(entries->size(), expected.size());
  for (const FolderEntry& entry : *entries) {
    EXPECT_TRUE(win_tests::same_path_text(entry.path.parent_path().native(), tree.native()))
        << entry.path.string();
    const auto found = expected.find(entry.path.filename().native());
    ASSERT_NE(found, expected.end()) << entry.path.string();
    EXPECT_EQ(entry.is_directory_to_descend, found->second.descend) << entry.path.string();
    EXPECT_EQ(entry.readonly, found->second.readonly) << entry.path.string();
  }
  auto missing = list_folder(temp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_text().ends_with("(os error 3)")) << missing.error().full_text();
}

TEST_F(WinFolderWalk, RemovingTheTreeNeverReachesThroughTheLink) {
  ASSERT_TRUE(set_readonly(tree / "locked.txt", false));
  auto removed = remove_tree(tree);
  if (testing::running_under_wine()) {
    // Wine cannot remove a host link through any Win32 call: the removal
    // stops there with the system's error instead of emptying the target.
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().full_text().ends_with("(os error 145)"))
        << removed.error().full_text();
    EXPECT_TRUE(is_directory_link(link));
  } else {
    ASSERT_TRUE(removed) << removed.error().full_text();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  }
  expect_outside_untouched();
}

TEST_F(WinFolderWalk, ARealTreeGoesWholeAndAMissingOneIsNoError) {
  ASSERT_TRUE(testing::remove_directory_link(link));
  auto read_only_left = remove_tree(tree);
  ASSERT_FALSE(read_only_left);  // the read-only file stops it, as documented
  EXPECT_TRUE(read_only_left.error().full_text().ends_with("(os error 5)"))
      << read_only_left.error().full_text();
  ASSERT_TRUE(set_readonly(tree / "locked.txt", false));
  auto removed = remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(remove_tree(tree));
  EXPECT_TRUE(remove_tree(tree / "below"));
  expect_outside_untouched();
}

}  // namespace
}  // namespace zentarix::platform
