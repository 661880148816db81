#pragma once
// The signed install manifest: the records the web API sends, the trusted
// signing keys, and the check that turns an envelope into a Manifest.
//
//   auto manifest = verify_manifest(env.manifest_b64, env.signature_b64,
//                                   trusted_manifest_keys());
//
// Everything here is synchronous, keeps no state and logs nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/common/time.hpp"

namespace zentarix::core {

// The web API's answer to a manifest request: standard base64 of the exact
// manifest bytes that were signed, and of the 64-byte Ed25519 signature.
struct ManifestEnvelope {
  std::string manifest_b64;
  std::string signature_b64;
  friend bool operator==(const ManifestEnvelope&, const ManifestEnvelope&) = default;
};
ZENTARIX_JSON_RECORD(ManifestEnvelope, manifest_b64, signature_b64)

struct AppInfo {
  std::string id;
  std::string name;
  std::string publisher;
  std::string version;   // opaque
  std::string platform;  // opaque
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};
ZENTARIX_JSON_RECORD(AppInfo, id, name, publisher, version, platform)

struct Payload {
  std::string download_url;
  std::optional<std::string> sha256_hex;  // none when absent or null
  std::uint64_t size_bytes = 0;
  std::string filename;
  std::string artifact_type;  // opaque
  friend bool operator==(const Payload&, const Payload&) = default;
};
ZENTARIX_JSON_RECORD(Payload, download_url, sha256_hex, size_bytes, filename, artifact_type)

// Member order is the order "install-manifest.json" is written in.
struct Manifest {
  std::uint32_t v = 0;
  // Times are kept as the text received: messages quote them unchanged and
  // the record is written back byte for byte.
  std::string issued_at;
  std::string expires_at;
  std::string license_id;
  AppInfo app;
  Payload payload;
  json::Value install_options;  // required; null is an ordinary value here
  std::optional<bool> is_protected;  // JSON key "protected"
  std::optional<bool> code_signed;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
ZENTARIX_JSON_RECORD(Manifest, v, issued_at, expires_at, license_id, app, payload, install_options,
                     (is_protected, "protected"), code_signed)

// One trusted key: normally 32 raw Ed25519 public-key bytes; entries of any
// other length are tolerated and skipped by verify_manifest.
using PublicKeyBytes = std::vector<std::uint8_t>;
using TrustedKeys = std::vector<PublicKeyBytes>;

// The keys baked into this build (first, then the optional second), each
// kept only when it decodes to exactly 32 bytes. Never fails; built afresh
// on every call.
TrustedKeys trusted_manifest_keys();

// What trusted_manifest_keys does with the two build texts: the first is
// decoded as it stands, the second after trimming white space (blank means
// none); a text that does not decode to 32 bytes is dropped silently.
TrustedKeys manifest_keys_from_texts(std::string_view first, std::string_view second);

// Decodes and verifies an envelope: base64 of both texts (surrounding white
// space allowed), signature length, signature against the first trusted key
// that accepts it, schema, version 1, and the validity window (accepted from
// 60 s before issued_at up to and including 10 s after expires_at). `clock`
// is read once.
Result<Manifest> verify_manifest(std::string_view manifest_b64, std::string_view signature_b64,
                                 const TrustedKeys& trusted_keys, const Clock& clock = now_utc);

// Reads a manifest under the strict record rules only (no signature,
// version or time check): used on "install-manifest.json" as well.
Result<Manifest> read_manifest(std::string_view text);
Result<Manifest> read_manifest(std::span<const std::uint8_t> bytes);

}  // namespace zentarix::core
