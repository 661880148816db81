/*
 * Tests the Unicode helpers over UTF-8 and UTF-16: trimming of white-space characters, conversion
 * in both directions, and lossy cleaning of UTF-8. Ill-formed input is never refused. It is
 * replaced, and the cases pin down how many replacements each ill-formed run produces.
 */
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
  // Trimming stops at the first byte that does not start a white-space character, so an ill-formed
  // byte shields the spaces behind it.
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
  // A code point above the BMP becomes a surrogate pair, which the u"\U..." literal also produces.
  EXPECT_EQ(utf8_to_utf16_lossy("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  // A truncated three-byte sequence is one replacement; a stray byte another.
  EXPECT_EQ(utf8_to_utf16_lossy("\xE2\x82x\x80"), std::u16string(u"\uFFFDx\uFFFD"));
  // Surrogates encoded in UTF-8 are ill-formed: one replacement per byte.
  EXPECT_EQ(utf8_to_utf16_lossy("\xED\xA0\x80"), std::u16string(u"\uFFFD\uFFFD\uFFFD"));
  EXPECT_EQ(utf8_to_utf16_lossy(""), std::u16string());
}

// The replacement sequence that the lossy converters emit, concatenated into the expected strings
// below.
const std::string fffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* what;
  std::string bytes;
  std::string text;
};

// As the cases show, a lead byte followed by a prefix that could still be valid counts as one
// replacement. When the second byte is already out of range, as in the overlong, surrogate and
// above-range forms, each byte is replaced on its own.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const LossyCase cases[] = {
      {"ascii", "plain/ascii", "plain/ascii"},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
      {"truncated three-byte form is one subpart", "\xE2\x82z", fffd + "z"},
      {"truncated at the end", "ok\xF0\x9F\x98", "ok" + fffd},
      {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"highest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.what;
    // This line ties the validator to the cleaner: is_valid_utf8 must be true exactly when
    // utf8_lossy leaves the bytes unchanged.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.what;
  }
}

TEST(Utf16ToUtf8Lossy, EncodesPairsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"caf\u00E9 \u20AC"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{u'a', 0xD800, u'b'}), "a" + fffd + "b");
  // A low surrogate followed by a high one is not a pair, so each is replaced separately.
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xDC00, 0xD800}), fffd + fffd);
  EXPECT_EQ(utf16_to_utf8_lossy(u""), "");
}

}  // namespace
}  // namespace zentarix
