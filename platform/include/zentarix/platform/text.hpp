#pragma once
// Turning bytes of unknown quality into text that is safe to show.

#include <string>
#include <string_view>

namespace zentarix::platform {

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation).
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zentarix::platform
