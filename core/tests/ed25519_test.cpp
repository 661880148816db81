// Ed25519 key check: RFC 8032 vectors, and crafted keys and signatures that
// pin down the lenient key decoding, the scalar bound and the cofactorless
// equation as OpenSSL evaluates it.

#include "../src/ed25519.hpp"  // private to the library; tested directly

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace zentarix::core::ed25519 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads each two-character group as one base-16 byte, so "0aff" gives {0x0a, 0xff}; a trailing odd
// character is dropped and an empty string gives an empty vector.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Every call site goes through here, so a wrong-length key or signature is reported by the two
// size expectations. The vectors are then viewed as the fixed-extent spans that verify takes.
Status check(const Bytes& key, const Bytes& signature, const Bytes& message) {
  EXPECT_EQ(key.size(), kPublicKeySize);
  EXPECT_EQ(signature.size(), kSignatureSize);
  return verify(std::span<const std::uint8_t, kPublicKeySize>(key.data(), kPublicKeySize),
                std::span<const std::uint8_t, kSignatureSize>(signature.data(), kSignatureSize),
                message);
}

// The failure text, or "ok".
std::string outcome(const Status& s) { return s ? "ok" : s.error().message; }

// Lets std::unique_ptr release OpenSSL big numbers with BN_free, so the helpers below need no
// manual cleanup on early test exits.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// The group order L in little-endian byte order. It serves as the modulus for scalar reductions
// and as the exact bound in the scalar tests.
const Bytes kOrderLE = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Passing nullptr makes OpenSSL allocate a fresh BIGNUM, which the returned Bn then owns; the
// bytes are read least significant first.
Bn bn_from_le(const Bytes& le) { return Bn(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr)); }

// Writes n as exactly 32 little-endian bytes, zero-padded at the top. BN_bn2lebinpad returns 32
// only when n fits, so a value of 2^256 or more shows up as a failed expectation.
Bytes bn_to_le32(const BIGNUM* n) {
  Bytes out(32);
  EXPECT_EQ(BN_bn2lebinpad(n, out.data(), 32), 32);
  return out;
}

// Derives the public key OpenSSL computes for a 32-byte seed. This is the reference both for the
// vectors' keys and for building R in the crafted signature below.
Bytes public_key_from_seed(const Bytes& seed) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  Bytes out(32);
  std::size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, out.data(), &len), 1);
  EVP_PKEY_free(key);
  return out;
}

// Ed25519 signing here is deterministic, so the result can be compared byte for byte with the
// expected vector signature.
Bytes openssl_sign(const Bytes& seed, const Bytes& message) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes sig(64);
  std::size_t len = sig.size();
  // An empty vector's data() may be null, so this static byte supplies a valid pointer while the
  // length passed stays zero.
  static const std::uint8_t none = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &len, message.empty() ? &none : message.data(),
                           message.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

// A signature (R, S) with R = [S]B, built without curve arithmetic of our
// own: R is the public key OpenSSL derives from a seed, S is that seed's
// clamped secret scalar reduced mod L. Against a key A of small order,
// [S]B - [k]A = R holds exactly when [k]A is the identity.
Bytes signature_with_r_equal_s_base() {
  // Any fixed seed works here. Only the relation between its public key and its clamped scalar
  // matters.
  const Bytes seed = from_hex("0101010101010101010101010101010101010101010101010101010101010101");
  std::array<std::uint8_t, 64> h{};
  SHA512(seed.data(), seed.size(), h.data());
  // The standard Ed25519 clamp on the first half of SHA-512(seed): clear the low three bits, clear
  // bit 255 and set bit 254. The public key OpenSSL derives is [a]B for this a.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  Bn a = bn_from_le(Bytes(h.begin(), h.begin() + 32));
  Bn order = bn_from_le(kOrderLE);
  BN_CTX* ctx = BN_CTX_new();
  // B has order L, so [a mod L]B equals [a]B. The reduction also keeps S below L, so the scalar
  // bound never rejects this signature.
  EXPECT_EQ(BN_nnmod(a.get(), a.get(), order.get(), ctx), 1);
  BN_CTX_free(ctx);
  return concat(public_key_from_seed(seed), bn_to_le32(a.get()));
}

// k = SHA-512(R || A || M) mod L, then mod 4: whether [k]A vanishes for an
// A of order 4.
unsigned k_mod_4(const Bytes& signature, const Bytes& key, const Bytes& message) {
  // The challenge hash input is R (the signature's first 32 bytes), then the key bytes exactly as
  // passed, then the message.
  Bytes input = concat(concat(Bytes(signature.begin(), signature.begin() + 32), key), message);
  std::array<std::uint8_t, 64> h{};
  SHA512(input.data(), input.size(), h.data());
  // All 64 hash bytes are read as one little-endian integer before reducing.
  Bn k = bn_from_le(Bytes(h.begin(), h.end()));
  Bn order = bn_from_le(kOrderLE);
  BN_CTX* ctx = BN_CTX_new();
  // The reduction mod L must come first. L is odd, so k mod 4 differs from (k mod L) mod 4 in
  // general, and only the latter decides whether [k]A vanishes.
  EXPECT_EQ(BN_nnmod(k.get(), k.get(), order.get(), ctx), 1);
  BN_CTX_free(ctx);
  return static_cast<unsigned>(BN_mod_word(k.get(), 4));
}

// ---------------------------------------------------------------------------
// RFC 8032 section 7.1

struct Rfc8032Vector {
  // The name is used only as the SCOPED_TRACE label.
  const char* name;
  const char* seed;
  const char* public_key;
  // A std::string, unlike the other fields, so the long message can be assembled from concatenated
  // literals; it holds hex and is decoded with from_hex like the rest.
  std::string message;
  const char* signature;
};

// Built once on first use and shared by reference. Tests index it by position, and the cyclic
// other-key choice below assumes exactly four entries.
const std::vector<Rfc8032Vector>& rfc8032_vectors() {
  static const std::vector<Rfc8032Vector> vectors = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
       "b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
       "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
       "c6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
       std::string("08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98") +
           "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8" +
           "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d" +
           "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc" +
           "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe" +
           "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e" +
           "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef" +
           "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7" +
           "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1" +
           "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2" +
           "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24" +
           "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270" +
           "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc" +
           "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07" +
           "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba" +
           "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a" +
           "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e" +
           "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7" +
           "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c" +
           "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8" +
           "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df" +
           "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08" +
           "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649" +
           "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4" +
           "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3" +
           "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e" +
           "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f" +
           "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5" +
           "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1" +
           "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d" +
           "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c" +
           "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
       "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436"
       "d94b5e8fcd4f681e30a6ac00a9704a188a03"},
  };
  return vectors;
}

TEST(Ed25519Rfc8032, VectorsVerify) {
  for (const auto& v : rfc8032_vectors()) {
    SCOPED_TRACE(v.name);
    const Bytes key = from_hex(v.public_key);
    const Bytes message = from_hex(v.message);
    const Bytes signature = from_hex(v.signature);
    // The vector is internally consistent: OpenSSL derives the same key and
    // (deterministically) the same signature from the seed.
    EXPECT_EQ(public_key_from_seed(from_hex(v.seed)), key);
    // Checks the signature bytes as well as validity, so an entry with a wrong seed or a mistyped
    // signature is caught here rather than passed through verify.
    EXPECT_EQ(openssl_sign(from_hex(v.seed), message), signature);
    EXPECT_EQ(outcome(check(key, signature, message)), "ok");
  }
  // Guards the assembly of the concatenated literals: a dropped or doubled piece changes the
  // decoded length away from 1023.
  EXPECT_EQ(from_hex(rfc8032_vectors()[3].message).size(), 1023u);
}

TEST(Ed25519Rfc8032, AnyChangedByteFailsTheEquation) {
  for (const auto& v : rfc8032_vectors()) {
    SCOPED_TRACE(v.name);
    const Bytes key = from_hex(v.public_key);
    const Bytes message = from_hex(v.message);
    const Bytes signature = from_hex(v.signature);

    // Appending a zero byte changes the hashed input even for the empty message, so k changes and
    // the equation no longer holds.
    Bytes longer = message;
    longer.push_back(0);
    EXPECT_EQ(outcome(check(key, signature, longer)), kBadEquation);
    // An empty message has no last byte to flip, so only the appended-byte case applies to the
    // first vector.
    if (!message.empty()) {
      Bytes flipped = message;
      flipped.back() ^= 0x01;
      EXPECT_EQ(outcome(check(key, signature, flipped)), kBadEquation);
    }
    Bytes r_changed = signature;
    // Changing R's first byte changes both the hash input and the point compared against, so the
    // check lands on the equation, not on point decoding.
    r_changed[0] ^= 0x01;
    EXPECT_EQ(outcome(check(key, r_changed, message)), kBadEquation);
    Bytes s_changed = signature;
    // Byte 32 is the lowest byte of S. Flipping its low bit moves S by one, and the expected
    // kBadEquation shows it stays under the bound for these vectors.
    s_changed[32] ^= 0x01;
    EXPECT_EQ(outcome(check(key, s_changed, message)), kBadEquation);
    // Another vector's key, same signature.
    const Bytes other_key = from_hex(rfc8032_vectors()[(&v - &rfc8032_vectors()[0] + 1) % 4].public_key);
    EXPECT_EQ(outcome(check(other_key, signature, message)), kBadEquation);
  }
}

// ---------------------------------------------------------------------------
// Key decoding

TEST(Ed25519KeyDecoding, DecompressesExactlyWhenTheCurveHasAnX) {
  // Expectations worked out independently: x^2 = (y^2-1)/(d y^2+1) mod p,
  // checked for being a square.
  struct Case {
    // Used only as the SCOPED_TRACE label.
    const char* what;
    const char* key_hex;
    // The expected result of key_decompresses: true when some x satisfies the curve equation for
    // the decoded y.
    bool decompresses;
  };
  const Case cases[] = {
      {"identity (0,1)", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"identity with sign bit", "0100000000000000000000000000000000000000000000000000000000000080", true},
      {"(0,-1), x = 0", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"(0,-1) with sign bit", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
      {"y = 0 (order 4)", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = p, same point as y = 0", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p + 1, the identity", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p + 3", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = 2^255 - 1 = p + 18", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = 2: no x", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 2 with sign bit: no x", "0200000000000000000000000000000000000000000000000000000000000080", false},
      {"y = 7: no x", "0700000000000000000000000000000000000000000000000000000000000000", false},
      {"y = p + 2: no x", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 17: no x", "feffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"RFC 8032 TEST 1 key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes key = from_hex(c.key_hex);
    // The y values at or above p in the table expect the same result as y mod p, which shows the
    // decoder reduces y rather than refusing it.
    EXPECT_EQ(key_decompresses(std::span<const std::uint8_t, 32>(key.data(), 32)), c.decompresses);
  }
}

TEST(Ed25519Verify, KeyWithoutXFailsBeforeTheScalarIsLookedAt) {
  Bytes signature = from_hex(rfc8032_vectors()[0].signature);
  // S = L would be refused by the scalar bound. Expecting kBadPoint instead shows the key is
  // decoded and rejected before S is examined.
  std::copy(kOrderLE.begin(), kOrderLE.end(), signature.begin() + 32);  // S = L
  for (const char* key_hex : {"0200000000000000000000000000000000000000000000000000000000000000",
                              "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    SCOPED_TRACE(key_hex);
    // The empty message is enough here, since the failure comes before any hashing.
    EXPECT_EQ(outcome(check(from_hex(key_hex), signature, {})), kBadPoint);
  }
}

// ---------------------------------------------------------------------------
// Scalar bound

TEST(Ed25519Verify, ScalarAtOrAboveTheOrderIsRefused) {
  // The first vector has an empty message, matching the empty message each case below is checked
  // against.
  const auto& v = rfc8032_vectors()[0];
  const Bytes key = from_hex(v.public_key);
  const Bytes good = from_hex(v.signature);

  // S + L: the same point, so only the bound stops this malleated signature.
  Bn s = bn_from_le(Bytes(good.begin() + 32, good.end()));
  Bn order = bn_from_le(kOrderLE);
  // S < L here, so S + L is below 2L, which stays under 2^256 and fits the 32-byte encoding used
  // in the table.
  ASSERT_EQ(BN_add(s.get(), s.get(), order.get()), 1);
  Bn order_minus_one = bn_from_le(kOrderLE);
  ASSERT_EQ(BN_sub_word(order_minus_one.get(), 1), 1);
  Bn order_plus_one = bn_from_le(kOrderLE);
  ASSERT_EQ(BN_add_word(order_plus_one.get(), 1), 1);

  // Each case replaces only S and keeps the valid R, so a kBadScalar result comes from the bound
  // alone.
  struct Case {
    const char* what;
    Bytes s;
    std::string_view expected;
  };
  const Case cases[] = {
      {"S = L", kOrderLE, kBadScalar},
      {"S = L + 1", bn_to_le32(order_plus_one.get()), kBadScalar},
      {"S = valid S + L", bn_to_le32(s.get()), kBadScalar},
      {"S = 2^256 - 1", Bytes(32, 0xff), kBadScalar},
      {"S with only the top bit set", from_hex("0000000000000000000000000000000000000000000000000000000000000080"),
       kBadScalar},
      {"S = L - 1 passes the bound", bn_to_le32(order_minus_one.get()), kBadEquation},
      {"S = 0 passes the bound", Bytes(32, 0), kBadEquation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every s in the table is 32 bytes, so the signature is always the 64 bytes check expects.
    Bytes signature(32 + c.s.size());
    std::copy_n(good.begin(), 32, signature.begin());
    std::copy(c.s.begin(), c.s.end(), signature.begin() + 32);
    EXPECT_EQ(outcome(check(key, signature, {})), c.expected);
  }
  // Confirms the unmodified S is under L. The "valid S + L" case therefore differs from an
  // accepted signature only in exceeding the bound.
  EXPECT_TRUE(scalar_below_order(std::span<const std::uint8_t, 32>(good.data() + 32, 32)));
}

// ---------------------------------------------------------------------------
// Lenient encodings and small-order points, as OpenSSL evaluates them

TEST(Ed25519Verify, EveryEncodingOfTheIdentityKeyIsAcceptedAndLoadedUnchanged) {
  // Against the identity, [S]B - [k]O = [S]B = R for any message.
  const Bytes signature = signature_with_r_equal_s_base();
  // The message is arbitrary because [k]O is the identity for every k.
  const Bytes message = to_bytes("any message at all");
  for (const char* key_hex : {
           "0100000000000000000000000000000000000000000000000000000000000000",  // canonical
           "0100000000000000000000000000000000000000000000000000000000000080",  // x = 0, sign bit set
           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // both at once
       }) {
    SCOPED_TRACE(key_hex);
    const Bytes key = from_hex(key_hex);
    // Each of the four encodings decodes to the identity, so the signature built with R = [S]B
    // verifies under all of them.
    EXPECT_EQ(outcome(check(key, signature, message)), "ok");

    // Loading each encoding into OpenSSL and reading it back shows OpenSSL keeps the raw bytes as
    // given instead of re-encoding them canonically.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    ASSERT_NE(pkey, nullptr);
    Bytes loaded(32);
    std::size_t len = loaded.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, loaded.data(), &len), 1);
    EVP_PKEY_free(pkey);
    EXPECT_EQ(loaded, key);
  }
}

TEST(Ed25519Verify, NonCanonicalKeyBytesAreHashedAsGiven) {
  // A = (sqrt(-1), 0) has order 4, so [S]B - [k]A = R exactly when k = 0 mod 4.
  // Its canonical encoding has y = 0, the non-canonical one y = p.
  const Bytes canonical = from_hex("0000000000000000000000000000000000000000000000000000000000000000");
  // The same point as the canonical encoding, written with y = p instead of y = 0.
  const Bytes non_canonical = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const Bytes signature = signature_with_r_equal_s_base();

  // A message whose k vanishes only when the bytes as given go into the hash.
  Bytes hashed_as_given;
  Bytes k_nonzero;
  // Tries up to 256 messages for two kinds. One gives k = 0 mod 4 with the given bytes but not
  // with the canonical ones; the other gives nonzero k with the given bytes. If hash outputs are
  // uniform, about 3 in 16 messages are of the first kind.
  for (int i = 0; i < 256 && (hashed_as_given.empty() || k_nonzero.empty()); ++i) {
    const Bytes m = to_bytes("message " + std::to_string(i));
    const unsigned raw = k_mod_4(signature, non_canonical, m);
    const unsigned reduced = k_mod_4(signature, canonical, m);
    if (hashed_as_given.empty() && raw == 0 && reduced != 0) hashed_as_given = m;
    if (k_nonzero.empty() && raw != 0) k_nonzero = m;
  }
  // Failing here means the search found no suitable message, not that verify misbehaved.
  ASSERT_FALSE(hashed_as_given.empty());
  ASSERT_FALSE(k_nonzero.empty());

  // Succeeds only if verify hashes the non-canonical key bytes as given; hashing the canonical
  // form would give k not divisible by 4.
  EXPECT_EQ(outcome(check(non_canonical, signature, hashed_as_given)), "ok");
  // The same point under its canonical bytes yields a different k, nonzero mod 4, so [k]A is not
  // the identity and the equation fails.
  EXPECT_EQ(outcome(check(canonical, signature, hashed_as_given)), kBadEquation);
  // Shows the non-canonical key is not accepted unconditionally: with k not divisible by 4 the
  // equation still fails.
  EXPECT_EQ(outcome(check(non_canonical, signature, k_nonzero)), kBadEquation);
}

TEST(Ed25519Verify, SmallOrderRIsNotRejectedButANonCanonicalRNeverMatches) {
  // The canonical identity serves both as the key and as R.
  const Bytes identity = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  const Bytes zero_s(32, 0);
  const Bytes message = to_bytes("m");
  // [0]B - [k]O is the identity, whose canonical encoding is R.
  EXPECT_EQ(outcome(check(identity, concat(identity, zero_s), message)), "ok");
  const Bytes non_canonical_identity =
      from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // The non-canonical R decodes to the same identity, but the expected kBadEquation shows the
  // computed point's canonical bytes are compared with R's bytes as given.
  EXPECT_EQ(outcome(check(identity, concat(non_canonical_identity, zero_s), message)), kBadEquation);
}

TEST(Ed25519Verify, SmallOrderKeysFailTheEquationWithoutCrashing) {
  // Reuses a genuine signature so that only the key differs from an accepted case.
  const auto& v = rfc8032_vectors()[0];
  const Bytes signature = from_hex(v.signature);
  for (const char* key_hex : {
           "0100000000000000000000000000000000000000000000000000000000000000",  // order 1
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
           "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
           "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
           "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
       }) {
    SCOPED_TRACE(key_hex);
    // Each small-order key must come out as an ordinary equation failure, neither accepted nor
    // refused earlier as a bad point.
    EXPECT_EQ(outcome(check(from_hex(key_hex), signature, from_hex(v.message))), kBadEquation);
  }
}

}  // namespace
}  // namespace zentarix::core::ed25519
