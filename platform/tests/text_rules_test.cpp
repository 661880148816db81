// Pieces of the seam that are plain text and byte rules, the same on both
// platforms.
#include <gtest/gtest.h>

#include <algorithm>

#include "../src/pending_list.hpp"
#include "../src/registry_values.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

TEST(QuoteCommandArgument, FollowsTheWindowsCommandLineRules) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"C:\\Apps\\Foo", "\"C:\\Apps\\Foo\""},
      // The backslash would escape the closing quote: doubled.
      {"C:\\Apps\\Foo\\", "\"C:\\Apps\\Foo\\\\\""},
      {"\\\\server\\share\\", "\"\\\\server\\share\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_command_argument(c.text), c.quoted) << c.text;
}

TEST(PendingList, EachPathIsOneLineWhateverItHolds) {
  const std::vector<std::filesystem::path> paths = {
      path_from_text("C:\\Apps\\Held"), path_from_text("/opt/line\nbreak"),
      path_from_text("/opt/back\\slash\\n"), path_from_text("caf\xC3\xA9")};
  std::string text;
  for (const auto& path : paths) text += pending_list_line(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(parse_pending_list(text), paths);
  // A last line without its break was cut short: not a request.
  EXPECT_EQ(parse_pending_list(text + "/opt/cut"), paths);
}

TEST(RegistryTextData, IsUtf16LittleEndianWithOneTerminator) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> data;
  };
  const std::vector<Case> cases{
      {"", std::vector<std::uint8_t>{0, 0}},
      {"A", std::vector<std::uint8_t>{'A', 0, 0, 0}},
      {"\xC3\xBC", std::vector<std::uint8_t>{0xFC, 0x00, 0, 0}},                      // U+00FC
      {"\xE2\x9C\x93", std::vector<std::uint8_t>{0x13, 0x27, 0, 0}},                  // U+2713
      {"\xF0\x9F\x98\x80", std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}},  // U+1F600, a surrogate pair
      {std::string("a\xFF") + "b", std::vector<std::uint8_t>{'a', 0, 0xFD, 0xFF, 'b', 0, 0, 0}},  // -> U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_text_data(c.text), c.data) << c.text;
  }
}

TEST(RegistryDwordData, IsFourBytesLittleEndian) {
  EXPECT_EQ(registry_dword_data(0x12345678u), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(registry_dword_data(0u), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace zentarix::platform
