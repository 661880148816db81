/*
 * Tests the byte-level text helpers. Hex encoding writes two digits per byte, keeping leading
 * zeros, in lower or upper case. Trimming and case folding act only on ASCII and leave multi-byte
 * sequences byte for byte as they were.
 */
#include "zentarix/common/text.hpp"

#include <gtest/gtest.h>

#include <array>

namespace zentarix {
namespace {

TEST(HexEncode, TwoDigitsAByteInEitherCase) {
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(hex_encode(bytes, HexDigits::upper), "000FA5FF");
  EXPECT_EQ(hex_encode(std::string_view("\x01\xFE", 2)), "01fe");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(TrimAsciiWhiteSpace, StripsBothEndsOnly) {
  EXPECT_EQ(trim_ascii_white_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_ascii_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_ascii_white_space("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // not ASCII
}

TEST(AsciiCase, FoldsAToZOnly) {
  EXPECT_EQ(ascii_lower("C:\\Apps\\\xC3\x89T\xC3\xA9 HTTPS"), "c:\\apps\\\xC3\x89t\xC3\xA9 https");
  EXPECT_TRUE(equals_ignoring_ascii_case("HTTPS://", "https://"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  // A length difference alone makes the comparison false, even when the shorter string is a prefix
  // of the longer.
  EXPECT_FALSE(equals_ignoring_ascii_case("ab", "abc"));
}

}  // namespace
}  // namespace zentarix
