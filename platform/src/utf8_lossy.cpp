/*
 * Checks UTF-8 against the well-formed byte ranges of the Unicode standard. `sequence_at`
 * classifies the bytes at one position, and both public functions step through the input with it.
 * `utf8_lossy` copies each well-formed sequence and writes one replacement sequence for each
 * maximal ill-formed part. `is_valid_utf8` stops at the first ill-formed part.
 */
#include "zentarix/platform/text.hpp"

#include <cstddef>
#include <cstdint>

namespace zentarix::platform {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `pos`, or the length of its
// maximal ill-formed subpart negated (always at least one byte).
std::ptrdiff_t sequence_at(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  // 0xC0 and 0xC1 are left out, because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Below 0xA0 the three bytes would encode a value that fits in two bytes.
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    // A stray continuation byte (0x80–0xBF), 0xC0, 0xC1 or 0xF5–0xFF is a one-byte ill-formed
    // part.
    return -1;
  }

  std::size_t consumed = 1;
  for (; consumed < length; ++consumed) {
    // Input that ends inside a sequence counts as ill-formed at the bytes seen so far.
    if (pos + consumed >= bytes.size()) break;
    const std::uint8_t b = byte(pos + consumed);
    const std::uint8_t low = consumed == 1 ? second_low : 0x80;
    const std::uint8_t high = consumed == 1 ? second_high : 0xBF;
    if (b < low || b > high) break;
  }
  if (consumed == length) return static_cast<std::ptrdiff_t>(length);
  // Example: E2 82 41 needs 3 bytes, 82 fits, 41 does not, so it returns −2, and the caller
  // resumes at 41.
  return -static_cast<std::ptrdiff_t>(consumed);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a guess: each bad byte turns into three output bytes.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::ptrdiff_t n = sequence_at(bytes, pos);
    if (n > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
      pos += static_cast<std::size_t>(n);
    } else {
      out.append(replacement);
      // The step is always at least one byte, so the loop ends.
      pos += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::ptrdiff_t n = sequence_at(bytes, pos);
    if (n < 0) return false;
    pos += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zentarix::platform
