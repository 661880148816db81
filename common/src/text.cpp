/*
 * Small ASCII helpers: hex encoding of bytes, trimming of space, tab, CR and LF, and lowercasing
 * and case-insensitive comparison that touch only the letters A-Z, so bytes of 0x80 and above and
 * every other character pass through unchanged.
 */
#include "zentarix/common/text.hpp"

namespace zentarix {
namespace {

// Maps only 'A'-'Z', independent of locale, so UTF-8 bytes stay intact.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes, HexDigits digits) {
  const std::string_view alphabet =
      digits == HexDigits::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high nibble comes first, so byte 0xA7 gives the digits 'a','7' (or 'A','7' with
    // HexDigits::upper).
    out += alphabet[byte >> 4];
    out += alphabet[byte & 0x0F];
  }
  return out;
}

std::string hex_encode(std::string_view bytes, HexDigits digits) {
  // Views the same chars as unsigned bytes, so values above 0x7F index the alphabet through
  // nibbles 0-15 like any other byte.
  return hex_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digits);
}

std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view white_space = " \t\r\n";
  const auto first = text.find_first_not_of(white_space);
  // Empty or all-white text returns an empty view before find_last_not_of could give npos.
  if (first == std::string_view::npos) return {};
  // The result points into the caller's text. Example: "  ab\n" gives first 2, last 3, length 2.
  return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace zentarix
