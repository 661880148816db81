// Manifest envelopes: decoding, signature against the trusted keys, the
// record rules, the version and the validity window, in that order.

#include "zentarix/core/manifest.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/testing/signing.hpp"

namespace zentarix::core {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zentarix::testing::kPrimaryKey;
using zentarix::testing::kSecondaryKey;
using zentarix::testing::make_envelope;
using zentarix::testing::test_public_key;

// This compact JSON has a two-hour window from 11:00 to 13:00 UTC. install_options is nested, with
// members out of order, so the tests can show it is returned as a parsed value. Most tests derive
// variants from this text with replaced().
constexpr std::string_view kManifest =
    R"({"v":1,"issued_at":"2026-03-01T11:00:00Z","expires_at":"2026-03-01T13:00:00Z",)"
    R"("license_id":"lic-42",)"
    R"("app":{"id":"app-7","name":"Sample Editor","publisher":"Sample Works","version":"2.4.0","platform":"windows-x64"},)"
    R"("payload":{"download_url":"https://cdn.example.test/editor.exe","sha256_hex":"00ff","size_bytes":1234,"filename":"editor.exe","artifact_type":"exe"},)"
    R"("install_options":{"b":1,"a":{"d":true,"c":null}},"protected":true,"code_signed":false})";

// A fixture that fails to parse is reported as a test failure, and a default Timestamp is returned
// so the caller keeps running.
Timestamp at(std::string_view rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Timestamp{});
}
// Adds only to the nanosecond field with no carry into seconds, so callers keep the sum below one
// second, as the 999'999'999 case does.
Timestamp plus_nanos(Timestamp t, std::uint32_t nanos) {
  t.nanos += nanos;
  return t;
}
// Each call of the returned clock yields the same instant.
Clock fixed_clock(Timestamp t) {
  return [t] { return t; };
}
// Well inside the window of kManifest.
const Timestamp kNoon = at("2026-03-01T12:00:00Z");

// Primary first, then secondary, the order the test build's trusted list must have.
TrustedKeys test_keys() { return {test_public_key(kPrimaryKey), test_public_key(kSecondaryKey)}; }

// Only the first occurrence is replaced. A missing search text fails the test and returns the text
// unchanged.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto pos = out.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) out.replace(pos, from.size(), to);
  return out;
}

// Signs `json` with `key` and verifies it against the two test keys.
Result<Manifest> sign_and_verify(std::string_view json, Timestamp now = kNoon,
                                 std::string_view key = kPrimaryKey) {
  // The signature is made over the exact bytes of json, then the envelope's base64 texts are
  // passed to verify_manifest.
  const auto env = make_envelope(json, key);
  return verify_manifest(env.manifest_b64, env.signature_b64, test_keys(), fixed_clock(now));
}

// Collapsing success to "ok" lets one string comparison check both outcomes.
std::string error_text(const Result<Manifest>& r) {
  return r ? std::string("ok") : r.error().full_text();
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes); }

// ---------------------------------------------------------------------------
// Trusted keys

TEST(TrustedManifestKeys, TheTestBuildTrustsBothTestKeysInOrder) {
  // The keys built into this test binary are the two test keys, in order.
  EXPECT_EQ(trusted_manifest_keys(), test_keys());
}

TEST(TrustedManifestKeys, BuildTextsAreDecodedByTheirOwnRules) {
  // The first key text is taken exactly as given. The second is trimmed of white space, including
  // Unicode spaces, and each must decode with padding to exactly 32 bytes. A text that fails is
  // dropped, and the rest keep their order.
  const std::string one = b64(test_public_key(kPrimaryKey));
  const std::string two = b64(test_public_key(kSecondaryKey));
  const PublicKeyBytes k1 = test_public_key(kPrimaryKey);
  const PublicKeyBytes k2 = test_public_key(kSecondaryKey);
  const std::string short_key = base64_encode(std::string(31, 'x'));
  struct Case {
    const char* what;
    std::string first, second;
    TrustedKeys expected;
  };
  const Case cases[] = {
      {"both", one, two, {k1, k2}},
      {"second empty", one, "", {k1}},
      {"second blank", one, " \t\r\n", {k1}},
      {"second trimmed", one, "  " + two + "\n", {k1, k2}},
      {"second trimmed of Unicode space", one, "\u00a0" + two + "\u3000", {k1, k2}},
      {"first is not trimmed", " " + one, two, {k2}},
      {"first does not decode", "not base64!", two, {k2}},
      {"first decodes to 31 bytes", short_key, two, {k2}},
      {"second decodes to 31 bytes", one, short_key, {k1}},
      {"second unpadded", one, two.substr(0, two.size() - 1), {k1}},
      {"neither", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(manifest_keys_from_texts(c.first, c.second), c.expected);
  }
}

// ---------------------------------------------------------------------------
// A good envelope

TEST(VerifyManifest, AcceptsASignedManifestAndReturnsEveryField) {
  // Every manifest field comes back as parsed, including the optional flags.
  const auto m = sign_and_verify(kManifest);
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(m->v, 1u);
  EXPECT_EQ(m->issued_at, "2026-03-01T11:00:00Z");
  EXPECT_EQ(m->expires_at, "2026-03-01T13:00:00Z");
  EXPECT_EQ(m->license_id, "lic-42");
  EXPECT_EQ(m->app, (AppInfo{"app-7", "Sample Editor", "Sample Works", "2.4.0", "windows-x64"}));
  EXPECT_EQ(m->payload, (Payload{"https://cdn.example.test/editor.exe", "00ff", 1234, "editor.exe",
                                 "exe"}));
  // The comparison is between parsed values, so member order does not matter.
  EXPECT_EQ(m->install_options, json::Value::parse(R"({"a":{"c":null,"d":true},"b":1})"));
  EXPECT_EQ(m->is_protected, true);
  EXPECT_EQ(m->code_signed, false);
}

TEST(VerifyManifest, ReadsTheClockExactlyOnce) {
  const auto env = make_envelope(kManifest);
  int reads = 0;
  // The counter shows that the clock is read exactly once during verification.
  const auto m = verify_manifest(env.manifest_b64, env.signature_b64, test_keys(), [&] {
    ++reads;
    return kNoon;
  });
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(reads, 1);
}

TEST(VerifyManifest, SecondKeyVerifiesAndTheFirstKeysFailureIsNotReported) {
  EXPECT_EQ(error_text(sign_and_verify(kManifest, kNoon, kSecondaryKey)), "ok");

  // With only the primary key trusted, the secondary signature fails. The message reports the last
  // key's error, which comes from the curve arithmetic library.
  const auto env = make_envelope(kManifest, kSecondaryKey);
  const auto only_first = verify_manifest(env.manifest_b64, env.signature_b64,
                                          {test_public_key(kPrimaryKey)}, fixed_clock(kNoon));
  EXPECT_EQ(error_text(only_first),
            "manifest signature did not verify against any trusted key "
            "(last error: Verification equation was not satisfied)");
}

// ---------------------------------------------------------------------------
// Base64 of the two texts

TEST(VerifyManifest, SurroundingWhiteSpaceIsTrimmedFromBothTexts) {
  const auto env = make_envelope(kManifest);
  // Padding includes ASCII white space and Unicode spaces and separators, and each is trimmed from
  // both ends of both texts.
  for (const std::string pad : {" ", "\r\n", "\t \n", "\u00a0", "\u3000\u2028", "\u0085\u2003"}) {
    SCOPED_TRACE(pad);
    const auto m = verify_manifest(pad + env.manifest_b64 + pad, pad + env.signature_b64 + pad,
                                   test_keys(), fixed_clock(kNoon));
    EXPECT_EQ(error_text(m), "ok");
  }
}

TEST(VerifyManifest, MalformedBase64IsRefusedWithTheDecodersReason) {
  // One byte more than a multiple of three, so its base64 ends in "==".
  const std::string json = std::string(kManifest) + "\n";
  // A size with remainder 1 after dividing by 3 leaves one byte in the last group, so the base64
  // ends in "==".
  ASSERT_EQ(json.size() % 3, 1u);
  const auto env = make_envelope(json);
  std::string line_break = env.manifest_b64;
  // The line feed is byte 10 and sits at offset 8, which the decoder's cause reports.
  line_break.insert(8, "\n");
  std::string unpadded = env.manifest_b64;
  // Dropping the trailing "=" characters gives a text that this decoder refuses.
  unpadded.erase(unpadded.find_last_not_of('=') + 1);
  ASSERT_NE(unpadded, env.manifest_b64) << "the fixture must need padding";
  std::string nbsp_inside = env.manifest_b64;
  // The no-break space is encoded in UTF-8 starting with byte 194, so inner white space is
  // rejected at offset 4 instead of being trimmed.
  nbsp_inside.insert(4, "\u00a0");

  struct Case {
    const char* what;
    std::string manifest_b64;
    std::string expected_cause_prefix;
  };
  // The empty prefix accepts any cause text for the unpadded case; only the cause count is fixed.
  const Case cases[] = {
      {"line break inside", line_break, "Invalid symbol 10, offset 8."},
      {"padding missing", unpadded, ""},
      {"white space inside is not trimmed", nbsp_inside, "Invalid symbol 194, offset 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = verify_manifest(c.manifest_b64, env.signature_b64, test_keys(), fixed_clock(kNoon));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "manifest_b64 is not valid base64");
    ASSERT_EQ(m.error().causes.size(), 1u);
    EXPECT_THAT(m.error().causes[0], StartsWith(c.expected_cause_prefix));
  }
}

TEST(VerifyManifest, UrlSafeAlphabetIsRefused) {
  // Runs of "?" and "~" put both "/" and "+" into the base64 text whatever
  // the alignment.
  const std::string json = replaced(kManifest, R"("license_id")", R"("note":"??????~~~~~~","license_id")");
  const auto env = make_envelope(json);
  // The first '+' or '/' locates where the decoder must stop.
  const auto first = env.manifest_b64.find_first_of("+/");
  ASSERT_NE(first, std::string::npos);
  std::string url_safe = env.manifest_b64;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');

  const auto m = verify_manifest(url_safe, env.signature_b64, test_keys(), fixed_clock(kNoon));
  // The error names the URL-safe replacement, '-' (45) or '_' (95), at the offset of the first
  // changed character.
  const int symbol = env.manifest_b64[first] == '+' ? '-' : '_';
  EXPECT_EQ(error_text(m), "manifest_b64 is not valid base64: Invalid symbol " +
                               std::to_string(symbol) + ", offset " + std::to_string(first) + ".");
}

TEST(VerifyManifest, SignatureTextIsDecodedAfterTheManifestText) {
  const auto env = make_envelope(kManifest);
  // '$' is symbol 36, at offset 3 of the signature text.
  const auto bad_signature =
      verify_manifest(env.manifest_b64, "abc$", test_keys(), fixed_clock(kNoon));
  EXPECT_EQ(error_text(bad_signature),
            "signature_b64 is not valid base64: Invalid symbol 36, offset 3.");

  // When both texts are bad, the manifest text is reported first, and this happens before the
  // empty key list is considered.
  const auto both_bad = verify_manifest("ab$c", "abc$", {}, fixed_clock(kNoon));
  EXPECT_EQ(error_text(both_bad), "manifest_b64 is not valid base64: Invalid symbol 36, offset 2.");
}

TEST(VerifyManifest, EmptyManifestTextDecodesToNothingAndFailsLater) {
  const auto signature = zentarix::testing::sign_ed25519(kPrimaryKey, std::string_view());
  // Base64 of the empty text decodes to zero bytes, and the signature over zero bytes is valid.
  const auto m = verify_manifest("", b64(signature), test_keys(), fixed_clock(kNoon));
  ASSERT_FALSE(m);
  // The empty message verifies; the empty text is no JSON.
  EXPECT_EQ(m.error().message, "manifest JSON did not match expected schema");
}

// ---------------------------------------------------------------------------
// Lengths and keys

TEST(VerifyManifest, SignatureLengthIsCheckedBeforeTheKeys) {
  const auto env = make_envelope(kManifest);
  struct Case {
    std::size_t length;
    TrustedKeys keys;
  };
  // Wrong lengths, including 0 and 1, are refused even when the key list is empty, so the length
  // check comes before the key check.
  const Case cases[] = {{0, test_keys()}, {63, {}}, {65, test_keys()}, {1, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Byte values do not matter; only the decoded length is checked.
    const std::string signature_b64 = b64(std::vector<std::uint8_t>(c.length, 7));
    const auto m = verify_manifest(env.manifest_b64, signature_b64, c.keys, fixed_clock(kNoon));
    EXPECT_EQ(error_text(m), "signature must be 64 bytes (got " + std::to_string(c.length) + ")");
  }
}

TEST(VerifyManifest, EmptyKeyListIsABrokenBuild) {
  const auto env = make_envelope(kManifest);
  // An empty list means the build has no public key, which is reported in place of a signature
  // failure.
  const auto m = verify_manifest(env.manifest_b64, env.signature_b64, {}, fixed_clock(kNoon));
  EXPECT_EQ(error_text(m),
            "no trusted public keys available — installer build is broken "
            "(ZENTARIX_ED25519_PUBLIC_KEY_B64 was not baked in)");
}

TEST(VerifyManifest, OnlyTheLastTriedKeysFailureIsReported) {
  const auto env = make_envelope(kManifest, kSecondaryKey);
  const PublicKeyBytes primary = test_public_key(kPrimaryKey);
  PublicKeyBytes not_a_point(32, 0);
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  const PublicKeyBytes short_key(31, 1);
  const PublicKeyBytes long_key(33, 1);

  struct Case {
    const char* what;
    TrustedKeys keys;
    std::string last_error;
  };
  // Keys that are not 32 bytes are skipped without recording an error, so when only those are
  // present the last error reads "None". Otherwise the error of the last 32-byte key tried is
  // reported.
  const Case cases[] = {
      {"no 32-byte key", {short_key, long_key, {}}, "None"},
      {"bad point, then a wrong key", {not_a_point, primary}, "Verification equation was not satisfied"},
      {"wrong key, then a bad point", {primary, not_a_point}, "Cannot decompress Edwards point"},
      {"skipped entries leave the failure alone", {not_a_point, short_key}, "Cannot decompress Edwards point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = verify_manifest(env.manifest_b64, env.signature_b64, c.keys, fixed_clock(kNoon));
    EXPECT_EQ(error_text(m), "manifest signature did not verify against any trusted key (last error: " +
                                 c.last_error + ")");
  }

  // A wrong-length entry before the right key does not stop the search.
  const auto found = verify_manifest(env.manifest_b64, env.signature_b64,
                                     {short_key, not_a_point, test_public_key(kSecondaryKey)},
                                     fixed_clock(kNoon));
  // The search goes past a skipped entry and a key that fails, and stops at the matching key.
  EXPECT_EQ(error_text(found), "ok");
}

TEST(VerifyManifest, ScalarAtOrAboveTheOrderFailsAgainstEveryKey) {
  const auto env = make_envelope(kManifest);
  auto signature = base64_decode(env.signature_b64).value();
  // This table replaces bytes 32 to 63, the scalar half of the Ed25519 signature. Each key then
  // refuses the signature with the scalar error.
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0x10};
  std::copy(std::begin(order), std::end(order), signature.begin() + 32);
  const auto m = verify_manifest(env.manifest_b64, b64(signature), test_keys(), fixed_clock(kNoon));
  EXPECT_EQ(error_text(m),
            "manifest signature did not verify against any trusted key "
            "(last error: Cannot use scalar with high-bit set)");
}

TEST(VerifyManifest, TheSignedBytesAreVerifiedExactlyAsDecoded) {
  const auto env = make_envelope(kManifest);
  // Changes that keep the JSON meaning (a space, swapped members, a trailing newline) still break
  // verification, so no canonical form is computed before checking.
  const std::string spaced = replaced(kManifest, R"("v":1,)", R"("v": 1,)");
  const std::string reordered =
      replaced(kManifest, R"("protected":true,"code_signed":false)", R"("code_signed":false,"protected":true)");
  for (const auto& other : {spaced, reordered, std::string(kManifest) + "\n"}) {
    const auto m = verify_manifest(base64_encode(other), env.signature_b64, test_keys(),
                                   fixed_clock(kNoon));
    EXPECT_EQ(error_text(m),
              "manifest signature did not verify against any trusted key "
              "(last error: Verification equation was not satisfied)");
  }
}

// ---------------------------------------------------------------------------
// Order of the later steps

TEST(VerifyManifest, SignatureIsCheckedBeforeTheJson) {
  // The text is not JSON and is signed by a key that is not trusted. The signature failure is
  // reported, so parsing never ran.
  const auto env = make_envelope("this is not JSON", kSecondaryKey);
  const auto m = verify_manifest(env.manifest_b64, env.signature_b64,
                                 {test_public_key(kPrimaryKey)}, fixed_clock(kNoon));
  EXPECT_THAT(error_text(m), StartsWith("manifest signature did not verify"));

  // Correctly signed non-JSON reaches the parser, and the parser's cause carries a position.
  const auto signed_garbage = sign_and_verify("this is not JSON");
  ASSERT_FALSE(signed_garbage);
  EXPECT_EQ(signed_garbage.error().message, "manifest JSON did not match expected schema");
  ASSERT_EQ(signed_garbage.error().causes.size(), 1u);
  // The parser's cause carries the line and column of the fault.
  EXPECT_THAT(signed_garbage.error().causes[0], HasSubstr(" at line 1 column "));
}

TEST(VerifyManifest, OnlyVersionOneIsSupported) {
  // Any v other than 1 is refused with its own number quoted.
  const std::string v2 = replaced(kManifest, R"("v":1,)", R"("v":2,)");
  EXPECT_EQ(error_text(sign_and_verify(v2)),
            "manifest schema v2 is not supported by this installer build (only v1 today)");

  // The version is checked before the times.
  const std::string v0_expired =
      replaced(replaced(kManifest, R"("v":1,)", R"("v":0,)"), "2026-03-01T13:00:00Z", "2020-01-01T00:00:00Z");
  EXPECT_EQ(error_text(sign_and_verify(v0_expired)),
            "manifest schema v0 is not supported by this installer build (only v1 today)");

  // The largest u32 is read correctly and only then refused as unsupported.
  const std::string v_max = replaced(kManifest, R"("v":1,)", R"("v":4294967295,)");
  EXPECT_EQ(error_text(sign_and_verify(v_max)),
            "manifest schema v4294967295 is not supported by this installer build (only v1 today)");
}

TEST(VerifyManifest, VersionsThatAreNotPlainU32AreReadingErrors) {
  struct Case {
    const char* v;
    const char* cause_prefix;
  };
  // Fractions, exponents and strings are type errors. A negative value or 2^32 is a value error,
  // because v must fit an unsigned 32-bit field.
  const Case cases[] = {
      {"1.0", "invalid type: "},
      {"1e0", "invalid type: "},
      {"-1", "invalid value: "},
      {"4294967296", "invalid value: "},
      {"\"1\"", "invalid type: "},
      {"null", "invalid type: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    const auto m = sign_and_verify(replaced(kManifest, R"("v":1,)", std::string(R"("v":)") + c.v + ","));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "manifest JSON did not match expected schema");
    ASSERT_EQ(m.error().causes.size(), 1u);
    EXPECT_THAT(m.error().causes[0], StartsWith(c.cause_prefix));
    EXPECT_THAT(m.error().causes[0], HasSubstr(" at line 1 column "));
  }
}

// ---------------------------------------------------------------------------
// Validity window

TEST(VerifyManifest, WindowBoundariesAreInclusiveAtFullPrecision) {
  // Expiry has 10 s of grace, and issued_at may lie up to 60 s ahead of now. Both limits are
  // inclusive to the nanosecond.
  const Timestamp expires = at("2026-03-01T13:00:00Z");
  const Timestamp issued = at("2026-03-01T11:00:00Z");
  const std::string expired_prefix = "manifest expired at 2026-03-01T13:00:00Z (now ";
  const std::string future =
      "manifest issued_at 2026-03-01T11:00:00Z is more than 60s in the future — clock skew or replay";
  struct Case {
    const char* what;
    Timestamp now;
    std::string expected;
  };
  // The quoted "now" drops the fraction: 1 ns past the limit still prints 13:00:10Z. The 61 s
  // minus 1 ns case lands exactly 60 s plus 1 ns before issue.
  const Case cases[] = {
      {"10 s after expiry", add_seconds(expires, 10), "ok"},
      {"1 ns later", plus_nanos(add_seconds(expires, 10), 1),
       expired_prefix + "2026-03-01T13:00:10Z) — re-fetch from the delivery page"},
      {"an hour later", add_seconds(expires, 3600),
       expired_prefix + "2026-03-01T14:00:00Z) — re-fetch from the delivery page"},
      {"60 s before issue", add_seconds(issued, -60), "ok"},
      {"1 ns earlier", plus_nanos(add_seconds(issued, -61), 999'999'999), future},
      {"a day earlier", add_seconds(issued, -86400), future},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_text(sign_and_verify(kManifest, c.now)), c.expected);
  }
}

TEST(VerifyManifest, FractionalTimesAreComparedWithTheirFraction) {
  // The expiry time becomes 13:00:00.5, so the grace limit is 13:00:10.5.
  const std::string json = replaced(kManifest, "2026-03-01T13:00:00Z", "2026-03-01T13:00:00.5Z");
  // 13:00:10.5 is exactly at the limit and is accepted. 1 ns more is refused, and the quoted now
  // shows whole seconds only.
  EXPECT_EQ(error_text(sign_and_verify(json, at("2026-03-01T13:00:10.5Z"))), "ok");
  EXPECT_EQ(error_text(sign_and_verify(json, at("2026-03-01T13:00:10.500000001Z"))),
            "manifest expired at 2026-03-01T13:00:00.5Z (now 2026-03-01T13:00:10Z) — re-fetch "
            "from the delivery page");
}

TEST(VerifyManifest, OffsetsAreComparedInUtcAndQuotedAsReceived) {
  // Midnight at +02:00 is 22:00 UTC the day before.
  const std::string json = replaced(kManifest, "2026-03-01T13:00:00Z", "2026-03-02T00:00:00+02:00");
  // Midnight at +02:00 is 22:00 UTC the previous day, so 22:00:10 is the last accepted second.
  EXPECT_EQ(error_text(sign_and_verify(json, at("2026-03-01T22:00:10Z"))), "ok");
  EXPECT_EQ(error_text(sign_and_verify(json, at("2026-03-01T22:00:11Z"))),
            "manifest expired at 2026-03-02T00:00:00+02:00 (now 2026-03-01T22:00:11Z) — re-fetch "
            "from the delivery page");

  const std::string issued_ahead =
      replaced(kManifest, "2026-03-01T11:00:00Z", "2026-03-01T14:01:00+02:00");  // 12:01 UTC
  EXPECT_EQ(error_text(sign_and_verify(issued_ahead, kNoon)), "ok");
  // 14:01 at +02:00 is 12:01 UTC. At noon it is 60 s ahead and accepted, but one second earlier it
  // is 61 s ahead and refused with the original text quoted.
  EXPECT_EQ(error_text(sign_and_verify(issued_ahead, add_seconds(kNoon, -1))),
            "manifest issued_at 2026-03-01T14:01:00+02:00 is more than 60s in the future — clock "
            "skew or replay");
}

TEST(VerifyManifest, ExpiryIsCheckedBeforeIssuedAt) {
  // Expiry is checked before issued_at is parsed. A past expiry therefore wins over a bad
  // issued_at, while inside the window the parse error shows.
  const std::string json = replaced(kManifest, "2026-03-01T11:00:00Z", "yesterday");
  EXPECT_EQ(error_text(sign_and_verify(json, at("2026-03-02T00:00:00Z"))),
            "manifest expired at 2026-03-01T13:00:00Z (now 2026-03-02T00:00:00Z) — re-fetch from "
            "the delivery page");
  EXPECT_EQ(error_text(sign_and_verify(json, kNoon)),
            "unparseable issued_at: yesterday: not RFC3339");
}

TEST(VerifyManifest, TimesAreParsedExactlyAsReceived) {
  struct Case {
    const char* from;
    const char* to;
    const char* expected;
  };
  // Leading or trailing spaces, a date alone and a missing offset are refused. Lower-case t and z,
  // or a space instead of T, are accepted.
  const Case cases[] = {
      {"2026-03-01T13:00:00Z", " 2026-03-01T13:00:00Z",
       "unparseable expires_at:  2026-03-01T13:00:00Z: not RFC3339"},
      {"2026-03-01T13:00:00Z", "2026-03-01T13:00:00Z ",
       "unparseable expires_at: 2026-03-01T13:00:00Z : not RFC3339"},
      {"2026-03-01T13:00:00Z", "2026-03-01", "unparseable expires_at: 2026-03-01: not RFC3339"},
      {"2026-03-01T11:00:00Z", "2026-03-01T11:00:00", "unparseable issued_at: 2026-03-01T11:00:00: not RFC3339"},
      {"2026-03-01T13:00:00Z", "2026-03-01t13:00:00z", "ok"},
      {"2026-03-01T13:00:00Z", "2026-03-01 13:00:00Z", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const auto m = sign_and_verify(replaced(kManifest, c.from, c.to));
    EXPECT_EQ(error_text(m), c.expected);
    // Every refusal has the single cause "not RFC3339".
    if (!m && std::string_view(c.expected) != "ok") {
      EXPECT_EQ(m.error().causes, std::vector<std::string>{"not RFC3339"});
    }
  }
}

// ---------------------------------------------------------------------------
// read_manifest on its own

TEST(ReadManifest, UnknownMembersAreIgnoredAtEveryLevel) {
  // Extra members at the top level, in app and in payload are skipped whatever their type.
  std::string json = replaced(kManifest, R"({"v":1,)", R"({"extra":{"deep":[1,{"x":null}]},"v":1,)");
  json = replaced(json, R"("id":"app-7",)", R"("id":"app-7","icon":[true,false],)");
  json = replaced(json, R"("size_bytes":1234,)", R"("size_bytes":1234,"mirror":{"a":"b"},)");
  const auto plain = read_manifest(kManifest);
  const auto with_extras = read_manifest(json);
  ASSERT_TRUE(plain) << plain.error().full_text();
  ASSERT_TRUE(with_extras) << with_extras.error().full_text();
  EXPECT_EQ(*with_extras, *plain);
}

TEST(ReadManifest, OptionalMembersAbsentOrNullGiveNone) {
  // A null sha256_hex reads as nullopt.
  std::string json = replaced(kManifest, R"("sha256_hex":"00ff",)", R"("sha256_hex":null,)");
  // protected becomes null and code_signed is dropped, so both optional flags read as nullopt.
  json = replaced(json, R"("protected":true,"code_signed":false)", R"("protected":null)");
  const auto m = read_manifest(json);
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->payload.sha256_hex, std::nullopt);
  EXPECT_EQ(m->is_protected, std::nullopt);
  EXPECT_EQ(m->code_signed, std::nullopt);

  // Removing sha256_hex entirely also gives nullopt.
  const auto absent = read_manifest(replaced(kManifest, R"("sha256_hex":"00ff",)", ""));
  ASSERT_TRUE(absent) << absent.error().full_text();
  EXPECT_EQ(absent->payload.sha256_hex, std::nullopt);
}

TEST(ReadManifest, InstallOptionsMayBeNullButNotMissing) {
  // A JSON null counts as present and gives a null install_options value.
  const auto null_options =
      read_manifest(replaced(kManifest, R"({"b":1,"a":{"d":true,"c":null}})", "null"));
  ASSERT_TRUE(null_options) << null_options.error().full_text();
  EXPECT_TRUE(null_options->install_options.is_null());

  // Omitting the member is refused, unlike the optional members above.
  const auto missing = read_manifest(
      replaced(kManifest, R"("install_options":{"b":1,"a":{"d":true,"c":null}},)", ""));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, StartsWith("missing field `install_options`"));
}

TEST(ReadManifest, StructuralFaultsAreReported) {
  const std::string app = R"("app":{"id":"app-7","name":"Sample Editor","publisher":"Sample Works","version":"2.4.0","platform":"windows-x64"},)";
  const std::string payload = R"("payload":{"download_url":"https://cdn.example.test/editor.exe","sha256_hex":"00ff","size_bytes":1234,"filename":"editor.exe","artifact_type":"exe"},)";
  struct Case {
    const char* what;
    std::string json;
    const char* message_prefix;
  };
  // Duplicate or missing members, trailing text, numbers outside u64 or non-integral, a wrong flag
  // type and a non-object are each refused. Where the wording varies the prefix is empty, but
  // every message still carries a position.
  const Case cases[] = {
      {"second payload", replaced(kManifest, "\"install_options\"", payload + "\"install_options\""),
       "duplicate field `payload`"},
      {"no app and no payload", replaced(replaced(kManifest, app, ""), payload, ""),
       "missing field `app`"},
      {"app member missing", replaced(kManifest, R"("publisher":"Sample Works",)", ""),
       "missing field `publisher`"},
      {"character after the closing brace", std::string(kManifest) + "x", ""},
      {"second value after the object", std::string(kManifest) + " {}", ""},
      {"size_bytes negative", replaced(kManifest, "1234", "-1"), "invalid value: "},
      {"size_bytes fractional", replaced(kManifest, "1234", "1234.0"), "invalid type: "},
      {"size_bytes beyond u64", replaced(kManifest, "1234", "18446744073709551616"), "invalid type: "},
      {"protected as a string", replaced(kManifest, R"("protected":true)", R"("protected":"yes")"),
       "invalid type: "},
      {"not an object", "[]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = read_manifest(c.json);
    ASSERT_FALSE(m);
    EXPECT_THAT(m.error().message, StartsWith(c.message_prefix));
    // Each structural refusal carries its position in the text.
    EXPECT_THAT(m.error().message, HasSubstr(" at line "));
  }
}

TEST(ReadManifest, LimitsOfTheIntegerFieldsAreAccepted) {
  // Both integer fields accept their maximum: u64 for size_bytes and u32 for v.
  const auto m = read_manifest(replaced(replaced(kManifest, "1234", "18446744073709551615"),
                                        R"("v":1,)", R"("v":4294967295,)"));
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->payload.size_bytes, 18446744073709551615u);
  EXPECT_EQ(m->v, 4294967295u);
}

TEST(ReadManifest, SurroundingJsonWhiteSpaceIsAllowedAndBytesReadLikeText) {
  const std::string spaced = " \r\n\t" + std::string(kManifest) + "\n ";
  const auto from_text = read_manifest(spaced);
  // The same bytes given as a byte span parse to an equal manifest.
  const std::vector<std::uint8_t> bytes(spaced.begin(), spaced.end());
  const auto from_bytes = read_manifest(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(from_text) << from_text.error().full_text();
  ASSERT_TRUE(from_bytes) << from_bytes.error().full_text();
  EXPECT_EQ(*from_text, *from_bytes);
}

// ---------------------------------------------------------------------------
// The envelope record and the test signing helpers

TEST(ManifestEnvelope, TheHelpersEnvelopeReadsBackAndVerifies) {
  const auto env = make_envelope(kManifest);
  // The helper's envelope JSON reads back into the same two texts, and the manifest text decodes
  // to exactly kManifest.
  const auto read = json::read<ManifestEnvelope>(zentarix::testing::envelope_json(env));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(read->manifest_b64, env.manifest_b64);
  EXPECT_EQ(read->signature_b64, env.signature_b64);
  EXPECT_EQ(base64_decode(read->manifest_b64).value(),
            std::vector<std::uint8_t>(kManifest.begin(), kManifest.end()));
  // The build's own trusted keys accept the envelope, because they are the test keys.
  EXPECT_EQ(error_text(verify_manifest(read->manifest_b64, read->signature_b64,
                                       trusted_manifest_keys(), fixed_clock(kNoon))),
            "ok");

  // An envelope without signature_b64 is refused with the missing member named.
  const auto missing = json::read<ManifestEnvelope>(R"({"manifest_b64":"e30="})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, StartsWith("missing field `signature_b64`"));
}

}  // namespace
}  // namespace zentarix::core
