/*
 * Decodes, authenticates and parses signed install manifests. verify_manifest base64-decodes the
 * manifest and its signature, checks the signature against the configured Ed25519 public keys, and
 * parses the JSON into a Manifest only after it verifies. It then requires schema v1 and checks
 * the issued/expiry window against one clock reading. Each stage fails with its own message. The
 * key list is built from one or two base64 build settings.
 */
#include "zentarix/core/manifest.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ed25519.hpp"
#include "zentarix/common/base64.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::core {
namespace {


// Invalid base64 or a length other than an Ed25519 public key gives nullopt, so that key is left
// out of the list.
std::optional<PublicKeyBytes> decode_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != ed25519::kPublicKeySize) return std::nullopt;
  return std::move(*bytes);
}

// Tries each 32-byte key in order; the first that verifies wins. Only the
// last failure is kept for the message.
Status check_signature(std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t, ed25519::kSignatureSize> signature,
                       const TrustedKeys& trusted_keys) {
  std::optional<Error> last_failure;
  for (const auto& key : trusted_keys) {
    // A key of the wrong size is skipped without being recorded as a failure; if no key had the
    // right size, the message reports "None".
    if (key.size() != ed25519::kPublicKeySize) continue;
    auto verified = ed25519::verify(
        std::span<const std::uint8_t, ed25519::kPublicKeySize>(key.data(), key.size()), signature,
        message);
    if (verified) return {};
    last_failure = std::move(verified.error());
  }
  const std::string last = last_failure ? last_failure->full_text() : "None";
  return fail(fmt::format("manifest signature did not verify against any trusted key (last error: {})",
                          last));
}

Status check_validity_window(const Manifest& manifest, Timestamp now) {
  // Expiry is checked before issued_at is parsed, so an expired manifest is reported as expired
  // even when its issued_at cannot be parsed.
  const auto expires_at = parse_rfc3339(manifest.expires_at);
  if (!expires_at) {
    return fail(make_error(fmt::format("unparseable expires_at: {}", manifest.expires_at),
                           std::string("not RFC3339")));
  }
  // 10 s of grace after expiry, 60 s of tolerated clock skew before issue.
  if (add_seconds(*expires_at, 10) < now) {
    return fail(fmt::format("manifest expired at {} (now {}) — re-fetch from the delivery page",
                            manifest.expires_at, format_whole_seconds(now)));
  }
  const auto issued_at = parse_rfc3339(manifest.issued_at);
  if (!issued_at) {
    return fail(make_error(fmt::format("unparseable issued_at: {}", manifest.issued_at),
                           std::string("not RFC3339")));
  }
  // With now 12:00:00, issued_at 12:01:00 passes and 12:01:01 fails.
  if (*issued_at > add_seconds(now, 60)) {
    return fail(fmt::format(
        "manifest issued_at {} is more than 60s in the future — clock skew or replay",
        manifest.issued_at));
  }
  return {};
}

}  // namespace

TrustedKeys manifest_keys_from_texts(std::string_view first, std::string_view second) {
  TrustedKeys keys;
  // The first text is decoded untrimmed, and an undecodable key is dropped, so the list can end up
  // empty; verify_manifest then refuses every manifest.
  if (auto key = decode_key(first)) keys.push_back(std::move(*key));
  // The second key is optional: an empty or blank build setting means none.
  const std::string_view second_trimmed = trim_unicode_white_space(second);
  if (!second_trimmed.empty()) {
    if (auto key = decode_key(second_trimmed)) keys.push_back(std::move(*key));
  }
  return keys;
}

// Both texts come from build-time macros; the first key is tried first.
TrustedKeys trusted_manifest_keys() {
  return manifest_keys_from_texts(ZENTARIX_ED25519_PUBLIC_KEY_B64,
                                  ZENTARIX_ED25519_PUBLIC_KEY_B64_SECONDARY);
}

// Parses only, with no signature or validity check; install records on disk are read through this.
Result<Manifest> read_manifest(std::string_view text) { return json::read<Manifest>(text); }

Result<Manifest> read_manifest(std::span<const std::uint8_t> bytes) {
  // The bytes are viewed as characters in place, without conversion.
  return read_manifest(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Manifest> verify_manifest(std::string_view manifest_b64, std::string_view signature_b64,
                                 const TrustedKeys& trusted_keys, const Clock& clock) {
  // Whitespace around both base64 inputs is trimmed before decoding.
  auto manifest_bytes = base64_decode(trim_unicode_white_space(manifest_b64));
  if (!manifest_bytes) {
    return fail(make_error("manifest_b64 is not valid base64", manifest_bytes.error()));
  }
  auto signature = base64_decode(trim_unicode_white_space(signature_b64));
  if (!signature) {
    return fail(make_error("signature_b64 is not valid base64", signature.error()));
  }
  // The length check must come first: the fixed-extent span below requires exactly 64 bytes.
  if (signature->size() != ed25519::kSignatureSize) {
    return fail(fmt::format("signature must be 64 bytes (got {})", signature->size()));
  }
  if (trusted_keys.empty()) {
    return fail(
        "no trusted public keys available — installer build is broken "
        "(ZENTARIX_ED25519_PUBLIC_KEY_B64 was not baked in)");
  }
  if (auto verified = check_signature(
          *manifest_bytes,
          std::span<const std::uint8_t, ed25519::kSignatureSize>(signature->data(),
                                                                 signature->size()),
          trusted_keys);
      !verified) {
    return fail(std::move(verified.error()));
  }

  // The JSON is parsed only after the signature verified, so parsing never sees unauthenticated
  // bytes.
  auto manifest = read_manifest(*manifest_bytes);
  if (!manifest) {
    return fail(make_error("manifest JSON did not match expected schema", manifest.error()));
  }
  if (manifest->v != 1) {
    return fail(fmt::format(
        "manifest schema v{} is not supported by this installer build (only v1 today)",
        manifest->v));
  }
  // One reading of the clock serves both ends of the window.
  if (auto in_window = check_validity_window(*manifest, clock()); !in_window) {
    return fail(std::move(in_window.error()));
  }
  return manifest;
}

}  // namespace zentarix::core
