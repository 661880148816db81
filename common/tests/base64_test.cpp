/*
 * Tests base64_encode and base64_decode for the standard alphabet with required padding. Decoding
 * is checked against the RFC 4648 vectors, a table of malformed inputs that must each produce
 * exactly one error message with no causes, and a sweep of every symbol as the last one before
 * padding. Encoding is compared with OpenSSL's EVP_EncodeBlock on random inputs of many lengths
 * and on all 256 byte values, and each result must decode back to its input.
 */
#include "zentarix/common/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zentarix {
namespace {

// Turns decoded bytes into a string so they compare directly with the string_view vectors.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct ValidCase {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10 test vectors.
constexpr ValidCase kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},       {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Decode, RfcVectorsDecode) {
  for (const auto& c : kRfcVectors) {
    SCOPED_TRACE(c.encoded);
    const auto decoded = base64_decode(c.encoded);
    // The streamed message is evaluated only when the assertion fails, so error() is read only on
    // a failed decode.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(as_text(*decoded), c.plain);
  }
}

TEST(Base64Encode, RfcVectorsEncode) {
  for (const auto& c : kRfcVectors) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
  }
}

TEST(Base64Decode, EmptyTextIsZeroBytes) {
  const auto decoded = base64_decode("");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
}

TEST(Base64Decode, AllSymbolsOfTheAlphabetDecode) {
  const auto decoded =
      base64_decode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  ASSERT_TRUE(decoded.has_value());
  // 64 symbols counting up from 0: 00 10 83 ... F3 DF BF
  ASSERT_EQ(decoded->size(), 48u);
  EXPECT_EQ((*decoded)[0], 0x00);
  EXPECT_EQ((*decoded)[1], 0x10);
  EXPECT_EQ((*decoded)[2], 0x83);
  EXPECT_EQ((*decoded)[45], 0xF3);
  EXPECT_EQ((*decoded)[46], 0xDF);
  EXPECT_EQ((*decoded)[47], 0xBF);
}

struct ErrorCase {
  std::string_view what;
  std::string_view input;
  std::string_view message;
};

// The table shows the order of checks: a symbol out of place is reported first, with its decimal
// byte value and offset, then a length that is not a multiple of four, then excess padding, then
// set unused bits in the last symbol. So "Zg=" is a length error rather than a misplaced "=",
// because nothing but end of text follows the "=", and "Z===" has a valid length but too much
// padding. Example: in "QR==" the one byte uses all six bits of Q and two of R (17), and R's low
// four bits 0001 are not zero.
const ErrorCase kErrorCases[] = {
    // A byte outside the alphabet is reported at its own offset.
    {"url-safe minus", "-_8=", "Invalid symbol 45, offset 0."},
    {"url-safe underscore", "_w==", "Invalid symbol 95, offset 0."},
    {"url-safe inside", "Zm9v+_8=", "Invalid symbol 95, offset 5."},
    {"inner line break", "Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
    {"inner carriage return", "Zm9v\r\nYmFy", "Invalid symbol 13, offset 4."},
    {"trailing line break", "Zm9v\n", "Invalid symbol 10, offset 4."},
    {"leading space", " Zm9v", "Invalid symbol 32, offset 0."},
    {"inner tab", "Zm\t9v", "Invalid symbol 9, offset 2."},
    {"non-ascii byte", "Zm9v\xC3\xA9==", "Invalid symbol 195, offset 4."},
    {"nul byte", std::string_view("Zm\0v", 4), "Invalid symbol 0, offset 2."},
    {"first of two bad bytes", "Z.m-", "Invalid symbol 46, offset 1."},
    // A misplaced byte wins over a wrong length.
    {"bad byte and bad length", "Zm-", "Invalid symbol 45, offset 2."},
    // "=" followed by anything but "=" is a symbol out of place.
    {"padding inside a group", "Zm=v", "Invalid symbol 61, offset 2."},
    {"padding between groups", "Zg==Zm8=", "Invalid symbol 61, offset 2."},
    {"padding at the start", "=Zm9", "Invalid symbol 61, offset 0."},
    {"padding then a bad byte", "Zg=-", "Invalid symbol 61, offset 2."},
    // Length not a multiple of four, including missing or partial padding.
    {"missing two padding", "Zg", "Invalid input length: 2"},
    {"missing one padding", "Zm8", "Invalid input length: 3"},
    {"partial padding", "Zg=", "Invalid input length: 3"},
    {"one symbol", "Z", "Invalid input length: 1"},
    {"lone padding", "=", "Invalid input length: 1"},
    {"five symbols", "Zm9vY", "Invalid input length: 5"},
    {"padding past the group", "Zg===", "Invalid input length: 5"},
    {"unpadded long text", "Zm9vYmE", "Invalid input length: 7"},
    // Right length, more "=" than the last group can take.
    {"three padding", "Z===", "Invalid padding"},
    {"four padding", "====", "Invalid padding"},
    {"padded whole group", "Zm9v====", "Invalid padding"},
    // Unused low bits of the last symbol set.
    {"four unused bits", "QR==", "Invalid last symbol 82, offset 1."},
    {"lowest unused bit", "Zh==", "Invalid last symbol 104, offset 1."},
    {"two unused bits", "Zm9=", "Invalid last symbol 57, offset 2."},
    {"unused bits after full groups", "Zm9vYmF=", "Invalid last symbol 70, offset 6."},
};

TEST(Base64Decode, MalformedTextsGiveTheirOneError) {
  for (const auto& c : kErrorCases) {
    SCOPED_TRACE(c.what);
    const auto decoded = base64_decode(c.input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, c.message);
    // Empty causes mean each failure is a single-level error.
    EXPECT_TRUE(decoded.error().causes.empty());
  }
}

// Tries every symbol in the last data position; only values whose unused low bits are zero may
// decode.
TEST(Base64Decode, LastSymbolMustLeaveUnusedBitsZero) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t value = 0; value < kAlphabet.size(); ++value) {
    const char symbol = kAlphabet[value];
    SCOPED_TRACE(std::string(1, symbol));

    // One data byte: the last symbol's low four bits carry nothing.
    const auto one = base64_decode(std::string("A") + symbol + "==");
    // One byte is the six bits of 'A' plus the top two of the symbol. Example: 'Q' (16) has low
    // nibble 0 and decodes to byte 0x01, that is 16 >> 4.
    if ((value & 0x0F) == 0) {
      ASSERT_TRUE(one.has_value());
      EXPECT_EQ(one->size(), 1u);
      EXPECT_EQ((*one)[0], value >> 4);
    } else {
      ASSERT_FALSE(one.has_value());
      EXPECT_EQ(one.error().message,
                "Invalid last symbol " + std::to_string(static_cast<int>(symbol)) + ", offset 1.");
    }

    // Two data bytes: the last symbol's low two bits carry nothing.
    const auto two = base64_decode(std::string("AA") + symbol + "=");
    // Two bytes take 6+6+4 bits; since 'A' is zero, the second byte is the symbol's top four bits,
    // value >> 2.
    if ((value & 0x03) == 0) {
      ASSERT_TRUE(two.has_value());
      EXPECT_EQ(two->size(), 2u);
      EXPECT_EQ((*two)[1], value >> 2);
    } else {
      ASSERT_FALSE(two.has_value());
      EXPECT_EQ(two.error().message,
                "Invalid last symbol " + std::to_string(static_cast<int>(symbol)) + ", offset 2.");
    }

    // In a full group every bit is data.
    EXPECT_TRUE(base64_decode(std::string("AAA") + symbol).has_value());
  }
}

std::string openssl_encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes; resizing to its returned count drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

TEST(Base64Encode, MatchesOpenSslAndRoundTrips) {
  // A fixed seed gives the same bytes on every run, so a failure reproduces.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  // Lengths 0 to 200 hit each remainder modulo 3 many times, so every padding form is compared.
  for (std::size_t length = 0; length <= 200; ++length) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));

    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(encoded, openssl_encode(bytes));
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Encode, EveryByteValueMatchesOpenSsl) {
  // 256 bytes are 85 full groups plus one byte, so the output ends with "==".
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const std::string encoded = base64_encode(bytes);
  EXPECT_EQ(encoded, openssl_encode(bytes));
  const auto decoded = base64_decode(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, bytes);
}

TEST(Base64Encode, TextAndByteOverloadsAgree) {
  // The explicit length keeps the leading NUL, which would otherwise end a C-string initialiser;
  // the text is 10 bytes.
  const std::string text("\x00\xFF\x10 binary", 10);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(base64_encode(text), base64_encode(bytes));
  EXPECT_EQ(base64_encode(text), "AP8QIGJpbmFyeQ==");
}

}  // namespace
}  // namespace zentarix
