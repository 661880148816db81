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

}  // namespace zentarix
