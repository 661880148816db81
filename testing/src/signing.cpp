/*
 * Signs bytes with Ed25519 test keys kept as PEM files in ZENTARIX_TEST_KEYS_DIR, and packs a
 * manifest with its signature into a base64 envelope. The key is read from disk again on every
 * call. Any failure goes to fatal rather than being returned.
 */
#include "zentarix/testing/signing.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/common/error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Anything that is not an Ed25519 private key in PEM form goes to fatal, including a missing file
// or another key type.
PkeyPtr load_private_key(std::string_view key_name) {
  const auto path = test_key_path(key_name);
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) fatal("cannot open test key " + platform::path_to_text(path));
  PkeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    fatal("test key " + platform::path_to_text(path) + " is not an Ed25519 private key in PEM form");
  }
  return key;
}

}  // namespace

std::filesystem::path test_key_path(std::string_view key_name) {
  // For example, key "manifest-primary" maps to test-manifest-primary.pem in the keys folder.
  return platform::join_path(platform::path_from_text(ZENTARIX_TEST_KEYS_DIR),
                             "test-" + std::string(key_name) + ".pem");
}

std::vector<std::uint8_t> test_public_key(std::string_view key_name) {
  const PkeyPtr key = load_private_key(key_name);
  std::vector<std::uint8_t> out(32);
  // len goes in as the buffer size and comes back as the bytes written; an Ed25519 public key must
  // be exactly 32.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != 32) {
    fatal("cannot extract the public half of test key " + std::string(key_name));
  }
  return out;
}

std::vector<std::uint8_t> sign_ed25519(std::string_view key_name,
                                       std::span<const std::uint8_t> bytes) {
  const PkeyPtr key = load_private_key(key_name);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 signatures are always 64 bytes; any other length counts as failure.
  std::vector<std::uint8_t> signature(64);
  std::size_t len = signature.size();
  // Ed25519 hashes internally: no digest is named and the one-shot call is required.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &len, bytes.data(), bytes.size()) != 1 ||
      len != 64) {
    fatal("Ed25519 signing with test key " + std::string(key_name) + " failed");
  }
  return signature;
}

std::vector<std::uint8_t> sign_ed25519(std::string_view key_name, std::string_view bytes) {
  // Views the characters as bytes without copying them.
  return sign_ed25519(key_name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()));
}

SignedEnvelope make_envelope(std::string_view manifest_json, std::string_view key_name) {
  const auto signature = sign_ed25519(key_name, manifest_json);
  // The manifest is encoded byte for byte as signed, so a verifier checks the signature against
  // the decoded bytes, not a re-serialized form.
  return SignedEnvelope{base64_encode(manifest_json), base64_encode(signature)};
}

std::string envelope_json(const SignedEnvelope& envelope) {
  // Base64 text never needs JSON escaping.
  return R"({"manifest_b64":")" + envelope.manifest_b64 + R"(","signature_b64":")" +
         envelope.signature_b64 + R"("})";
}

}  // namespace zentarix::testing
