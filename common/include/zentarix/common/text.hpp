#pragma once
// ASCII text helpers shared across the modules: hexadecimal digits, white
// space trimming and case folding. None of them touches a byte outside
// ASCII, so UTF-8 text passes through unchanged.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zentarix {

// Two hexadecimal digits a byte, lower case unless asked otherwise.
enum class HexDigits { lower, upper };
std::string hex_encode(std::span<const std::uint8_t> bytes, HexDigits digits = HexDigits::lower);
std::string hex_encode(std::string_view bytes, HexDigits digits = HexDigits::lower);

// The text without leading and trailing spaces, tabs, carriage returns and
// line feeds.
std::string_view trim_ascii_white_space(std::string_view text);

// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace zentarix
