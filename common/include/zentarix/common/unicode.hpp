#pragma once
// Small Unicode helpers over UTF-8 text.

#include <string>
#include <string_view>

namespace zentarix {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Strips leading and trailing characters with the White_Space property.
// Bytes that are not well-formed UTF-8 stop the stripping and stay in place,
// so a decoder after it still sees (and refuses) them.
std::string_view trim_unicode_white_space(std::string_view utf8);

// UTF-16 of UTF-8 bytes; each maximal ill-formed subsequence becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view bytes);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes
// U+FFFD (the Unicode recommendation), so the text is safe to show.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 of UTF-16 code units; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

}  // namespace zentarix
