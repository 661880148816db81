/*
 * Ed25519 verification built from two big-number pre-checks with OpenSSL BIGNUM and a final
 * OpenSSL EVP verification. verify runs key_decompresses, then scalar_below_order on S, then the
 * signature equation, and each failing step yields its fixed text. Allocation or arithmetic
 * failures in the pre-checks call fatal instead of returning an error. The curve constants are
 * rebuilt on every call and no state is kept.
 */
#include "ed25519.hpp"

#include <array>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace zentarix::core::ed25519 {
namespace {

// Deleters so each OpenSSL object is freed by its unique_ptr on every return path.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn new_bn() {
  Bn b(BN_new());
  if (!b) fatal("out of memory for a big number");
  return b;
}

// OpenSSL big-number calls return 1 on success; anything else is treated as fatal.
void require(int ok, const char* what) {
  if (ok != 1) fatal(std::string("big-number arithmetic failed: ") + what);
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kOrderL = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

Error failure(std::string_view text) { return make_error(std::string(text)); }

}  // namespace

// Both p and d are recomputed from scratch on each call.
bool key_decompresses(std::span<const std::uint8_t, kPublicKeySize> key) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) fatal("out of memory for a big-number context");

  // p = 2^255 - 19
  Bn p = new_bn();
  require(BN_set_bit(p.get(), 255), "set p");
  require(BN_sub_word(p.get(), 19), "set p");

  // d = -121665 / 121666 mod p
  Bn d = new_bn();
  Bn denominator = new_bn();
  require(BN_set_word(denominator.get(), 121666), "set d");
  // Inverts in place: denominator becomes 121666 to the power −1 mod p.
  if (BN_mod_inverse(denominator.get(), denominator.get(), p.get(), ctx.get()) == nullptr) {
    fatal("121666 has no inverse mod p");
  }
  require(BN_set_word(d.get(), 121665), "set d");
  // p − 121665 is −121665 mod p, then multiplied by the inverse to give d.
  require(BN_sub(d.get(), p.get(), d.get()), "set d");
  require(BN_mod_mul(d.get(), d.get(), denominator.get(), p.get(), ctx.get()), "set d");

  // y: the low 255 bits, reduced rather than rejected when not below p.
  Bn y(BN_lebin2bn(key.data(), static_cast<int>(key.size()), nullptr));
  if (!y) fatal("out of memory for a big number");
  if (BN_is_bit_set(y.get(), 255)) require(BN_clear_bit(y.get(), 255), "clear sign bit");
  require(BN_nnmod(y.get(), y.get(), p.get(), ctx.get()), "reduce y");

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  Bn y2 = new_bn();
  require(BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()), "y^2");
  Bn u = new_bn();
  // u = y² − 1 and v = d·y² + 1, both mod p; v is inverted below so x² = u·v⁻¹.
  require(BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()), "u");
  Bn v = new_bn();
  require(BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()), "v");
  require(BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()), "v");
  // d is not a square, so d y^2 + 1 is never zero; stay safe all the same.
  if (BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) == nullptr) {
    ERR_clear_error();
    return false;
  }
  Bn x2 = new_bn();
  require(BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()), "x^2");
  if (BN_is_zero(x2.get())) return true;  // x = 0, whatever the sign bit says

  // Euler's criterion: x^2 has a square root iff x2^((p-1)/2) = 1.
  Bn exponent = new_bn();
  // p − 1 is even, so the single right shift gives (p − 1)/2 exactly.
  require(BN_sub(exponent.get(), p.get(), BN_value_one()), "(p-1)/2");
  require(BN_rshift1(exponent.get(), exponent.get()), "(p-1)/2");
  Bn legendre = new_bn();
  require(BN_mod_exp(legendre.get(), x2.get(), exponent.get(), p.get(), ctx.get()), "legendre");
  // For a non-zero x2 the result is 1 for a square and p − 1 otherwise.
  return BN_is_one(legendre.get()) != 0;
}

// Compares from the most significant byte (index 31) down, and the first differing byte decides:
// byte 31 of 0x0f gives true at once, 0x11 gives false at once.
bool scalar_below_order(std::span<const std::uint8_t, 32> scalar) {
  for (std::size_t i = scalar.size(); i-- > 0;) {
    if (scalar[i] != kOrderL[i]) return scalar[i] < kOrderL[i];
  }
  return false;  // equal to L
}

Status verify(std::span<const std::uint8_t, kPublicKeySize> key,
              std::span<const std::uint8_t, kSignatureSize> signature,
              std::span<const std::uint8_t> message) {
  if (!key_decompresses(key)) return std::unexpected(failure(kBadPoint));
  // The second 32 bytes are S; R, the first half, is not examined here.
  if (!scalar_below_order(signature.subspan<32, 32>())) {
    return std::unexpected(failure(kBadScalar));
  }

  // With both pre-checks passed, OpenSSL's only remaining verdict is the
  // cofactorless equation over the key bytes exactly as given.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  static constexpr std::uint8_t kNoBytes = 0;
  // An empty message still passes a non-null pointer, with length 0.
  const std::uint8_t* data = message.empty() ? &kNoBytes : message.data();
  // Short-circuits, so a key or context that OpenSSL could not create also ends as kBadEquation.
  const bool ok = pkey && md &&
                  EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(md.get(), signature.data(), signature.size(), data,
                                   message.size()) == 1;
  if (!ok) {
    ERR_clear_error();  // leave nothing behind on this thread's queue
    return std::unexpected(failure(kBadEquation));
  }
  return {};
}

}  // namespace zentarix::core::ed25519
