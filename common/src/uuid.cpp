/*
 * Generates random version-4 UUID strings: sixteen bytes come from the operating system's random
 * source, the version and variant bits are forced, and the bytes are hex-encoded in the 8-4-4-4-12
 * grouping. A failure to get randomness ends the process through fatal rather than returning an
 * error.
 */
#include "zentarix/common/uuid.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include "zentarix/common/error.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix {
namespace {

// Fills `bytes` from the kernel's random source. Without randomness no
// identifier can be trusted to be unique, so a failure here is fatal.
void fill_from_os_random(std::span<std::uint8_t> bytes) {
#ifdef _WIN32
  // No algorithm handle is passed; the flag selects the system-preferred generator.
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Any nonzero NTSTATUS is treated as failure.
  if (status != 0) fatal("BCryptGenRandom failed with status " + std::to_string(status));
#else
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked for, so the loop continues from where it
    // stopped.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal interruption is retried, not treated as failure.
      if (errno == EINTR) continue;
      fatal(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
#endif
}

}  // namespace

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_from_os_random(bytes);
  // Keeps the low nibble and sets the high nibble to 4, so the third group starts with the digit
  // 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so the fourth group starts with one of the hex digits 8 to b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant (10xx)

  const std::span<const std::uint8_t> all(bytes);
  // 4+2+2+2+6 bytes give 32 hex digits and four hyphens, 36 characters.
  return hex_encode(all.subspan(0, 4)) + '-' + hex_encode(all.subspan(4, 2)) + '-' +
         hex_encode(all.subspan(6, 2)) + '-' + hex_encode(all.subspan(8, 2)) + '-' +
         hex_encode(all.subspan(10, 6));
}

}  // namespace zentarix
