#pragma once
// Strict standard-alphabet base64 (RFC 4648 with "+" and "/", "=" padding
// required and exact, no white space inside, non-zero trailing bits refused).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"

namespace zentarix {

// Errors (message only, no cause):
//   "Invalid symbol {byte}, offset {offset}."   byte value in decimal, offset from 0
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {offset}."
//   "Invalid padding"
// An empty text decodes to zero bytes.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace zentarix
