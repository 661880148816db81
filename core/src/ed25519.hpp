#pragma once
// Ed25519 verification of one signature against one public key, with the
// installer's own acceptance rules: the key is decoded leniently (y reduced
// mod p, x = 0 with the sign bit set accepted), S must be below L, and the
// equation is checked without the cofactor. Small-order keys and R pass
// through to the equation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zentarix/common/error.hpp"

namespace zentarix::core::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// The three failure texts, in the order the checks run.
inline constexpr std::string_view kBadPoint = "Cannot decompress Edwards point";
inline constexpr std::string_view kBadScalar = "Cannot use scalar with high-bit set";
inline constexpr std::string_view kBadEquation = "Verification equation was not satisfied";

// True when some x satisfies the curve equation for the key's y (its low
// 255 bits read little-endian, reduced mod p). The sign bit never matters.
bool key_decompresses(std::span<const std::uint8_t, kPublicKeySize> key);

// True when the little-endian 32-byte scalar is below the group order L.
bool scalar_below_order(std::span<const std::uint8_t, 32> scalar);

// Success, or an error whose message is one of the three texts above.
Status verify(std::span<const std::uint8_t, kPublicKeySize> key,
              std::span<const std::uint8_t, kSignatureSize> signature,
              std::span<const std::uint8_t> message);

}  // namespace zentarix::core::ed25519
