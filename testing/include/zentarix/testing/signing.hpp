#pragma once
// Signing with the test keys of testing/keys/ (never valid for a release):
// lets tests and the vendor double produce manifest envelopes that the test
// build's trusted keys accept.
//
//   auto env = zentarix::testing::make_envelope(R"({"v":1,...})");
//   // env.manifest_b64, env.signature_b64, or envelope_json(env) as the API sends it
//
// A key that cannot be loaded means a broken test set-up: these helpers stop
// the program with a fatal error naming the file instead of returning errors.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentarix::testing {

// The two test key pairs whose public halves the test build trusts.
inline constexpr std::string_view kPrimaryKey = "manifest-primary";
inline constexpr std::string_view kSecondaryKey = "manifest-secondary";

// "manifest-primary" -> <ZENTARIX_TEST_KEYS_DIR>/test-manifest-primary.pem
std::filesystem::path test_key_path(std::string_view key_name);

// The 32 raw bytes of the named key's public half.
std::vector<std::uint8_t> test_public_key(std::string_view key_name);

// Plain Ed25519 (no context, no prehash): 64 signature bytes.
std::vector<std::uint8_t> sign_ed25519(std::string_view key_name,
                                       std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> sign_ed25519(std::string_view key_name, std::string_view bytes);

struct SignedEnvelope {
  std::string manifest_b64;   // standard base64 of the manifest bytes, unchanged
  std::string signature_b64;  // standard base64 of the 64-byte signature
};

// Signs `manifest_json` exactly as given (any text, valid JSON or not).
SignedEnvelope make_envelope(std::string_view manifest_json,
                             std::string_view key_name = kPrimaryKey);

// The envelope as the web API answers: {"manifest_b64":"...","signature_b64":"..."}
std::string envelope_json(const SignedEnvelope& envelope);

}  // namespace zentarix::testing
