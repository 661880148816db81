#include "zentarix/common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentarix {
namespace {

TEST(TrimUnicodeWhiteSpace, StripsEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\nabc \n", "abc"},
      {"\xC2\xA0" "abc" "\xE3\x80\x80", "abc"},        // NBSP, ideographic space
      {"\xE2\x80\xA8" "a b" "\xC2\x85", "a b"},        // line separator, NEL; inner space kept
      {"   ", ""},
      {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},    // zero-width space is not White_Space
      {" \xFF abc \xFF ", "\xFF abc \xFF"},            // ill-formed bytes stop the stripping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.text), c.expected) << c.text;
  }
}

TEST(Utf8ToUtf16Lossy, EncodesBmpAndSupplementaryAndReplacesIllFormedRuns) {
  EXPECT_EQ(utf8_to_utf16_lossy("A\xC3\xA9"), std::u16string(u"A\u00E9"));
  EXPECT_EQ(utf8_to_utf16_lossy("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  // A truncated three-byte sequence is one replacement; a stray byte another.
  EXPECT_EQ(utf8_to_utf16_lossy("\xE2\x82x\x80"), std::u16string(u"\uFFFDx\uFFFD"));
  // Surrogates encoded in UTF-8 are ill-formed: one replacement per byte.
  EXPECT_EQ(utf8_to_utf16_lossy("\xED\xA0\x80"), std::u16string(u"\uFFFD\uFFFD\uFFFD"));
  EXPECT_EQ(utf8_to_utf16_lossy(""), std::u16string());
}

}  // namespace
}  // namespace zentarix
