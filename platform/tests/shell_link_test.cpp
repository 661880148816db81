/*
 * Tests writing and reading Windows shell link (.lnk) files for a POSIX target path:
 * write_shell_link builds the binary file, and read_shell_link_target parses the target back out.
 * Beyond round trips, the tests pick the written bytes apart at fixed offsets with u32_at. They
 * check the header fields, the LinkInfo block with its ANSI and UTF-16 copies of the path, and the
 * closing terminal block. Write failures carry a stage, build or write, so a refused target can be
 * told from a failed file write. Reading must refuse empty, foreign and truncated files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// Reads a little-endian 32-bit value by walking bytes offset+3 down to offset and shifting each
// one in, so the bytes 4C 00 00 00 give 0x4C. bytes.at throws past the end, so callers assert the
// size first.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

class ShellLink : public ::testing::Test {
 protected:
  testing::TempDir temp;

  // Always writes App.lnk in the temp folder, so each call replaces the previous link. On failure
  // it records the error but still returns the path, and the caller's later read then fails.
  fs::path write(const fs::path& target) {
    const auto link = temp.path() / "App.lnk";
    auto written = write_shell_link(link, target);
    EXPECT_TRUE(written) << written.error().error.full_text();
    return link;
  }
};

TEST_F(ShellLink, TargetsRoundTrip) {
  // Non-ASCII names and the root itself must come back exactly as written.
  const fs::path targets[] = {
      "/opt/apps/Tool/tool.exe",
      "/home/u/.local/share/Caf\xC3\xA9 \xE2\x82\xAC/\xF0\x9F\x98\x80 app.exe",
      "/",
  };
  for (const auto& target : targets) {
    const auto link = write(target);
    auto read = read_shell_link_target(link);
    ASSERT_TRUE(read) << target << ": " << read.error().full_text();
    EXPECT_EQ(*read, target);
  }
}

TEST_F(ShellLink, HeaderAndLinkInfoFollowTheFormat) {
  const std::string target = "/opt/Caf\xC3\xA9/app.exe";  // 16 characters
  const auto bytes = testing::read_file(write(target));

  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  // The file must hold at least the 0x4C-byte header plus the 0x24-byte LinkInfo header before any
  // offset below is read.
  ASSERT_GE(bytes.size(), 0x4Cu + 0x24u);
  EXPECT_EQ(u32_at(bytes, 0), 0x4Cu);                            // HeaderSize
  EXPECT_EQ(std::memcmp(bytes.data() + 4, clsid, 16), 0);        // LinkCLSID
  EXPECT_EQ(u32_at(bytes, 20), 0x82u);                           // HasLinkInfo | IsUnicode
  EXPECT_EQ(u32_at(bytes, 24), 0x80u);                           // FILE_ATTRIBUTE_NORMAL
  EXPECT_EQ(u32_at(bytes, 60), 1u);                              // SW_SHOWNORMAL
  EXPECT_EQ(bytes.substr(64, 12), std::string(12, '\0'));       // hot key and reserved

  // LinkInfo starts right after the 0x4C-byte header; every offset read from it is relative to its
  // start.
  const std::size_t info = 0x4C;
  const std::uint32_t info_size = u32_at(bytes, info);
  EXPECT_EQ(u32_at(bytes, info + 4), 0x24u);  // header with the Unicode offsets
  EXPECT_EQ(u32_at(bytes, info + 8), 1u);     // VolumeIDAndLocalBasePath
  const std::uint32_t volume = u32_at(bytes, info + 12);
  EXPECT_EQ(u32_at(bytes, info + volume + 4), 3u);  // DRIVE_FIXED
  const std::uint32_t ansi = u32_at(bytes, info + 16);
  // The ANSI copy holds one '?' per non-ASCII character. Building a std::string from the pointer
  // stops at the first NUL, which is where that field ends.
  EXPECT_EQ(std::string(bytes.data() + info + ansi), "/opt/Caf?/app.exe");
  EXPECT_EQ(u32_at(bytes, info + 20), 0u);  // no network location
  const std::uint32_t unicode = u32_at(bytes, info + 28);
  // The explicit length is needed because the literal holds NUL bytes; without it the string would
  // end at the first one.
  const std::string expected_utf16 = std::string("/\0o\0p\0t\0/\0C\0a\0f\0\xE9\0/\0a\0p\0p\0.\0e\0x\0e\0\0\0", 34);
  EXPECT_EQ(bytes.substr(info + unicode, expected_utf16.size()), expected_utf16);

  // LinkInfo is followed directly by the terminal block.
  EXPECT_EQ(bytes.size(), info + info_size + 4);
  // The terminal block is four zero bytes, so the file ends on a zero u32.
  EXPECT_EQ(u32_at(bytes, bytes.size() - 4), 0u);
}

// A character outside the Basic Multilingual Plane is one '?' in the ANSI
// field, though it takes two UTF-16 code units.
TEST_F(ShellLink, TheAnsiFieldHasOneMarkACharacter) {
  const auto bytes = testing::read_file(write("/opt/\xF0\x9F\x98\x80\xC3\xA9/app.exe"));
  const std::size_t info = 0x4C;
  ASSERT_GE(bytes.size(), info + 0x24u);
  // The two literals are joined so that the question marks next to the slash cannot be read as a
  // trigraph. One '?' stands for the four-byte sequence and one for the two-byte sequence.
  EXPECT_EQ(std::string(bytes.data() + info + u32_at(bytes, info + 16)), "/opt/?" "?/app.exe");
}

TEST_F(ShellLink, BuildRefusesTargetsThatNameNoAbsoluteFile) {
  // An empty target, two relative ones and one with a byte that is never valid in UTF-8 must all
  // fail at the build stage, before any file is created.
  const fs::path targets[] = {"", "relative/app.exe", "app.exe", "/opt/bad\xFF/app.exe"};
  for (const auto& target : targets) {
    const auto link = temp.path() / "refused.lnk";
    auto written = write_shell_link(link, target);
    ASSERT_FALSE(written) << target;
    EXPECT_EQ(written.error().stage, ShellLinkStage::build) << target;
    EXPECT_FALSE(written.error().error.message.empty());
    EXPECT_FALSE(fs::exists(link)) << target;
  }
}

TEST_F(ShellLink, WriteFailuresCarryTheOsError) {
  // A missing parent folder and a folder already sitting at the link's name both fail at the write
  // stage, with the OS error text.
  auto missing_folder = write_shell_link(temp.path() / "no such folder" / "App.lnk", "/opt/app");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().stage, ShellLinkStage::write);
  EXPECT_EQ(missing_folder.error().error.full_text(), "No such file or directory (os error 2)");

  fs::create_directory(temp.path() / "folder.lnk");
  auto onto_folder = write_shell_link(temp.path() / "folder.lnk", "/opt/app");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().stage, ShellLinkStage::write);
  EXPECT_EQ(onto_folder.error().error.full_text(), "Is a directory (os error 21)");
}

TEST_F(ShellLink, AnExistingLinkIsReplaced) {
  // The first target is longer, so any bytes left over from it would spoil the read of the shorter
  // second link.
  const auto link = write("/opt/first/a-much-longer-name-than-the-second.exe");
  write("/opt/b.exe");
  auto read = read_shell_link_target(link);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, "/opt/b.exe");
}

TEST_F(ShellLink, ReadingRefusesOtherAndDamagedFiles) {
  const auto good = testing::read_file(write("/opt/tool/tool.exe"));
  const auto file = temp.path() / "bad.lnk";
  // The last entry keeps the full length but changes the first byte, so the header size no longer
  // matches.
  const std::string contents[] = {
      "",
      "not a link at all",
      good.substr(0, 0x4C),         // header only
      good.substr(0, 0x4C + 0x30),  // LinkInfo cut short
      std::string(1, 'X') + good.substr(1),
  };
  for (const auto& content : contents) {
    testing::write_file(file, content);
    auto read = read_shell_link_target(file);
    EXPECT_FALSE(read) << "accepted " << content.size() << " bytes";
  }
  // A missing file fails with the OS error rather than a format error.
  auto missing = read_shell_link_target(temp.path() / "missing.lnk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentarix::platform
