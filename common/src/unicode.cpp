/*
 * Decodes UTF-8 strictly through one decoder, decode_at, and builds the validator, the white-space
 * trimmer and both lossy converters on it. When decode_at refuses a sequence, ill_formed_length
 * says how many bytes one U+FFFD replaces, so decode_lossy substitutes once per maximal ill-formed
 * subsequence and always moves forward. append_utf8 re-encodes code points for the UTF-8 outputs,
 * while the UTF-16 paths split code points into surrogate pairs or join pairs back before
 * encoding.
 */
#include "zentarix/common/unicode.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace zentarix {
namespace {

// The well-formed UTF-8 sequence starting at `at` (code point and length),
// or nothing. Overlong forms, surrogates and values above U+10FFFF are
// ill-formed.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  // Reads bytes as unsigned char so comparisons with 0x80-0xF4 work where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  std::size_t length = 0;
  char32_t c = 0;
  // C0 and C1 are left out because they could only encode values below 0x80, so two-byte overlongs
  // are refused at the lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is ill-formed, e.g. a lone E2 as the last byte.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    // Each continuation byte must be 10xxxxxx and adds six bits.
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, which one byte could hold, so it is overlong.
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, length};
}

// Length of the maximal ill-formed subsequence at `at` (at least 1): the
// lead byte plus the continuation bytes that could still have completed it.
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // The first continuation range is narrowed exactly where decode_at would refuse it: E0 needs
  // A0-BF (else overlong), ED needs 80-9F (else a surrogate), F0 needs 90-BF and F4 needs 80-8F
  // (else above U+10FFFF). Other leads keep needed at 0 and give length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t next = at + 1;
  for (std::size_t taken = 0; taken < needed && next < text.size(); ++taken) {
    const auto b = static_cast<unsigned char>(text[next]);
    if (b < low || b > high) break;
    // Only the first continuation has a narrowed range; later ones are plain 80-BF.
    low = 0x80;
    high = 0xBF;
    ++next;
  }
  // Example: E2 82 followed by 'A' gives 2, so E2 82 becomes one U+FFFD and 'A' decodes next; ED
  // A0 80 gives 1 each time, so three U+FFFD.
  return next - at;
}

// Calls `on_code_point` with each code point of `bytes` in order, and with
// U+FFFD for each maximal ill-formed subsequence.
template <class OnCodePoint>
void decode_lossy(std::string_view bytes, OnCodePoint on_code_point) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const auto decoded = decode_at(bytes, i)) {
      on_code_point(decoded->first);
      i += decoded->second;
    } else {
      on_code_point(U'\uFFFD');
      // ill_formed_length is at least 1, so the loop always advances.
      i += ill_formed_length(bytes, i);
    }
  }
}

// Callers here pass only values up to U+10FFFF, so four bytes always suffice.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Example: U+1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The listed values are the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto first = decode_at(text, 0);
    // Stops at an ill-formed byte too, so ill-formed bytes are never trimmed.
    if (!first || !is_unicode_white_space(first->first)) break;
    text.remove_prefix(first->second);
  }
  while (!text.empty()) {
    // Walks back over at most three continuation bytes to find the lead of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto last = decode_at(text, start);
    // The decoded sequence must end exactly at the end of the text; otherwise the tail is
    // ill-formed and kept. Example: a trailing E3 80 80 (U+3000) is found at size-3 and removed.
    if (!last || start + last->second != text.size() || !is_unicode_white_space(last->first)) break;
    text.remove_suffix(last->second);
  }
  return text;
}

std::u16string utf8_to_utf16_lossy(std::string_view bytes) {
  std::u16string out;
  // No code point needs more UTF-16 units than its UTF-8 bytes, and each U+FFFD replaces at least
  // one byte, so this reserve is never exceeded.
  out.reserve(bytes.size());
  decode_lossy(bytes, [&](char32_t c) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Example: U+1F600 gives v = 0xF600, then D83D and DE00.
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  });
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_lossy(bytes, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

// Accepts exactly the input that the lossy converters would pass through without any U+FFFD; empty
// input is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto decoded = decode_at(bytes, i);
    if (!decoded) return false;
    i += decoded->second;
  }
  return true;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // Only a high surrogate directly followed by a low one forms a pair; lone highs, lone lows and
    // reversed pairs each become U+FFFD.
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace zentarix
