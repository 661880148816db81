/*
 * Tests read_whole_file on a large binary file, an empty file, and paths that are missing or name
 * a folder. Failures must come back as an error value with a nonzero code and a non-empty message
 * rather than as an exception. Each test writes into its own TempDir.
 */
#include "zentarix/common/file_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zentarix/testing/temp_dir.hpp"

namespace zentarix {
namespace {

TEST(ReadWholeFile, GivesEveryByteOfAFileLargerThanOneReadPiece) {
  testing::TempDir dir;
  std::string content(200'000, 'x');
  // A NUL at the start, 0xFF at offset 131072 and a newline at the end catch reads that stop at
  // NUL, lose a piece or mishandle high bytes.
  content[0] = '\0';
  content[131'072] = '\xff';
  content.back() = '\n';
  testing::write_file(dir.path() / "big.bin", content);
  const auto read = read_whole_file(dir.path() / "big.bin");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Comparing inside EXPECT_TRUE avoids printing both 200 000-byte strings on failure.
  EXPECT_TRUE(*read == content);
}

TEST(ReadWholeFile, AnEmptyFileIsEmptyText) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "empty", "");
  const auto read = read_whole_file(dir.path() / "empty");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "");
}

// A folder in place of the file is where the standard streams throw.
TEST(ReadWholeFile, AMissingFileOrAFolderIsAnErrorValue) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  // Both paths must fail the same way: an error value, not an exception.
  for (const char* name : {"missing", "folder"}) {
    const auto read = read_whole_file(dir.path() / name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_NE(read.error().value(), 0) << name;
    EXPECT_FALSE(read.error().message().empty()) << name;
  }
}

}  // namespace
}  // namespace zentarix
