// Update packages: the minisign signature check, the verified download and
// starting the package.

#include "zentarix/shell/update_package.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update_feed_server.hpp"
#include "zentarix/common/base64.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::shell {
namespace {

using ::testing::HasSubstr;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A signing key made for the test, with its minisign public-key text.
struct TestSigner {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free};
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

  std::string raw_sign(std::string_view data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return signature;
  }

  std::string pubkey() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    const std::string file = "untrusted comment: minisign public key 0807060504030201\n" +
                             base64_encode("Ed" + key_id + raw) + "\n";
    return base64_encode(file);
  }

  MinisignKey minisign_key() const { return *parse_minisign_public_key(pubkey()); }

  // The signature file of `data`, base64-encoded as the feed carries it.
  std::string sign(std::string_view data, std::string algorithm = "Ed",
                   std::string trusted = "timestamp:1760000000\tfile:package") const {
    const std::string signature = raw_sign(data);
    const std::string global = raw_sign(signature + trusted);
    const std::string file = "untrusted comment: signature from a test key\n" +
                             base64_encode(algorithm + key_id + signature) + "\n" +
                             "trusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
    return base64_encode(file);
  }
};

std::string decode_text(const std::string& base64) {
  auto bytes = base64_decode(base64);
  return std::string(bytes->begin(), bytes->end());
}

TEST(MinisignSignature, GoodSignatureVerifies) {
  TestSigner signer;
  const std::string package = "#!/bin/sh\necho update\n";
  EXPECT_TRUE(verify_minisign(signer.minisign_key(), signer.sign(package), bytes_of(package)));
  auto parsed = parse_minisign_signature(signer.sign(package));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1760000000\tfile:package");
}

TEST(MinisignSignature, RefusalsTable) {
  TestSigner signer;
  TestSigner stranger;
  const std::string package = "package bytes";
  const std::string good = signer.sign(package);
  const std::string good_file = decode_text(good);
  // The same file with its trusted comment changed after signing.
  std::string altered_comment = good_file;
  altered_comment.replace(altered_comment.find("timestamp"), 9, "timeStamp");

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tampered package", good, "package bytez", "the package's signature does not match its content"},
      // Same key id, another key: caught by the signature itself.
      {"other key, same id", stranger.sign(package), package,
       "the package's signature does not match its content"},
      {"altered trusted comment", base64_encode(altered_comment), package,
       "the signature's trusted comment was altered"},
      {"prehashed algorithm", signer.sign(package, "ED"), package,
       "invalid update signature: unsupported signature algorithm (only \"Ed\", a signature of the "
       "file itself, is accepted)"},
      {"not base64", "###", package, "invalid update signature: not base64"},
      {"three lines", base64_encode(good_file.substr(0, good_file.rfind("trusted comment"))), package,
       "invalid update signature: expected 4 lines, found 2"},
      {"empty", "", package, "invalid update signature: expected 4 lines, found 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_minisign(signer.minisign_key(), c.signature, bytes_of(c.data));
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().full_text(), HasSubstr(c.message));
  }
}

TEST(MinisignSignature, KeyIdMismatchIsNamed) {
  TestSigner signer;
  TestSigner other;
  other.key_id = std::string("\xAA\xBB\xCC\xDD\xEE\xFF\x00\x11", 8);
  const std::string package = "bytes";
  auto verified = verify_minisign(signer.minisign_key(), other.sign(package), bytes_of(package));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().full_text(),
            "the package was signed with key AABBCCDDEEFF0011, not with the updater's key 0102030405060708");
}

// An HTTPS server handing out one package.
struct PackageServer {
  zentarix::testing::TempDir folder;
  zentarix::testing::TestCertificate tls = zentarix::testing::write_loopback_certificate(folder.path());
  zentarix::testing::HttpServer server{
      std::make_unique<httplib::SSLServer>(tls.cert_pem.c_str(), tls.key_pem.c_str())};
  std::string body;

  explicit PackageServer(std::string package) : body(std::move(package)) {
    server.server().Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    server.start();
  }
};

Updater updater_for(const TestSigner& signer, const PackageServer& server) {
  return Updater{.endpoint = server.server.url("/feed.json"),
                 .key = signer.minisign_key(),
                 .extra_ca_file = server.tls.cert_pem.string(),
                 .current_version = "1.0.17",
                 .platform = "linux-x64"};
}

TEST(UpdateDownload, VerifiedPackageIsWrittenOwnerOnly) {
  TestSigner signer;
  PackageServer server("#!/bin/sh\nexit 0\n");
  zentarix::testing::TempDir target;
  const auto folder = target.path() / "updates";
  AvailableUpdate update{"1.1.0", std::nullopt, std::nullopt,
                         FeedPackage{server.server.url("/package"), signer.sign(server.body)}};

  auto package = download_verified(updater_for(signer, server), update, folder);

  ASSERT_TRUE(package) << package.error().full_text();
  EXPECT_EQ(package->version, "1.1.0");
  EXPECT_EQ(package->bytes, server.body.size());
  EXPECT_EQ(zentarix::testing::read_file(package->path), server.body);
  struct stat info {};
  ASSERT_EQ(::stat(package->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(UpdateDownload, PackageThatFailsVerificationNeverReachesTheDisk) {
  TestSigner signer;
  PackageServer server("#!/bin/sh\necho tampered\n");
  zentarix::testing::TempDir target;
  const auto folder = target.path() / "updates";
  AvailableUpdate update{"1.1.0", std::nullopt, std::nullopt,
                         FeedPackage{server.server.url("/package"), signer.sign("#!/bin/sh\necho original\n")}};

  auto package = download_verified(updater_for(signer, server), update, folder);

  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().full_text(),
            "verify update 1.1.0: the package's signature does not match its content");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(UpdateDownload, PlainHttpPackageUrlIsRefused) {
  TestSigner signer;
  PackageServer server("bytes");
  zentarix::testing::HttpServer plain;
  plain.server().Get("/package", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("bytes", "application/octet-stream");
  });
  plain.start();
  zentarix::testing::TempDir target;
  AvailableUpdate update{"1.1.0", std::nullopt, std::nullopt,
                         FeedPackage{plain.url("/package"), signer.sign("bytes")}};

  auto package = download_verified(updater_for(signer, server), update, target.path() / "updates");

  ASSERT_FALSE(package);
  EXPECT_THAT(package.error().full_text(), HasSubstr("download update " + plain.url("/package")));
  EXPECT_FALSE(std::filesystem::exists(target.path() / "updates"));
}

TEST(UpdateStart, VerifiedPackageRunsAsAProgram) {
  TestSigner signer;
  zentarix::testing::TempDir target;
  const auto marker = target.path() / "ran";
  PackageServer server("#!/bin/sh\necho started > '" + marker.string() + "'\n");
  AvailableUpdate update{"1.1.0", std::nullopt, std::nullopt,
                         FeedPackage{server.server.url("/package"), signer.sign(server.body)}};
  auto package = download_verified(updater_for(signer, server), update, target.path() / "updates");
  ASSERT_TRUE(package) << package.error().full_text();

  ASSERT_TRUE(start_package(*package));

  // The package runs on its own; its mark normally appears at once, and the
  // bound only ends a wait for a package that never ran.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
}

TEST(UpdateStart, MissingPackageFileIsAnError) {
  VerifiedPackage package{"1.1.0", "/nonexistent/update-1.1.0", 0};
  auto started = start_package(package);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().full_text(), "start /nonexistent/update-1.1.0: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentarix::shell
