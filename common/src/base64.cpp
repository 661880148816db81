#include "zentarix/common/base64.hpp"

#include <array>
#include <fmt/format.h>

namespace zentarix {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kNotASymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotASymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kDecodeTable = make_decode_table();

std::uint8_t symbol_value(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

Error invalid_symbol(std::string_view text, std::size_t offset) {
  return make_error(fmt::format("Invalid symbol {}, offset {}.",
                                static_cast<unsigned>(static_cast<unsigned char>(text[offset])),
                                offset));
}

// The offset of the first byte that cannot stand where it stands: a byte
// outside the alphabet, or a "=" that is followed by anything but more "=".
// Returns text.size() when every byte is in place.
std::size_t first_misplaced_byte(std::string_view text) {
  std::size_t first_pad = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kPad) {
      if (first_pad == text.size()) first_pad = i;
      continue;
    }
    if (first_pad != text.size()) return first_pad;  // data after padding
    if (symbol_value(c) == kNotASymbol) return i;
  }
  return text.size();
}

}  // namespace

// The checks run in a fixed order so that every malformed text has exactly
// one answer: misplaced bytes first (they are the most specific), then the
// length, then the amount of padding, then the unused bits of the last symbol.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (const std::size_t bad = first_misplaced_byte(text); bad != text.size()) {
    return fail(invalid_symbol(text, bad));
  }
  if (text.size() % 4 != 0) {
    return fail(fmt::format("Invalid input length: {}", text.size()));
  }

  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == kPad) ++padding;
  // With the length a multiple of four, one or two "=" is always exactly
  // what the last group needs; three or more leave it with under two symbols.
  if (padding > 2) return fail("Invalid padding");

  const std::string_view data = text.substr(0, text.size() - padding);
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 4 * 3 + 2);

  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : data) {
    bits = (bits << 6) | symbol_value(c);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
    }
    bits &= (1u << bit_count) - 1;  // keep only the bits not yet emitted
  }
  // The leftover bits (2 or 4 of them) of a padded group carry no data and
  // must be zero, so that every byte string has exactly one encoding.
  if (bits != 0) {
    const std::size_t last = data.size() - 1;
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<unsigned>(static_cast<unsigned char>(data[last])), last));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kPad;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zentarix
