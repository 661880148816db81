// Update packages on Windows: a signed Windows program is downloaded over
// HTTPS, written as it was signed, and started with CreateProcessW.

#include "zentarix/shell/update_package.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../update_feed_server.hpp"
#include "zentarix/common/base64.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/signing.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::shell {
namespace {

namespace fs = std::filesystem;
using zentarix::testing::read_file;

// The updater's test key pair: the public half as the configuration carries
// it, the private half signs packages in minisign form.
constexpr std::string_view kUpdaterKey = "updater";

// The configuration carries a key as the base64 of the whole .pub file, so the file is encoded
// before it is parsed. A key that does not parse ends the run through fatal, because every signing
// test depends on it.
MinisignKey updater_key() {
  const auto public_file = platform::join_path(
      zentarix::testing::test_key_path(kUpdaterKey).parent_path(), "test-updater.pub");
  auto key = parse_minisign_public_key(base64_encode(read_file(public_file)));
  if (!key) fatal("test updater key: " + key.error().full_text());
  return *key;
}

// Builds a minisign signature file and returns it base64-encoded, the form FeedPackage takes. The
// second line holds "Ed", the key id and the Ed25519 signature of the data. The global signature
// covers those signature bytes followed by the trusted comment text, so changing either one breaks
// it.
std::string minisign_signature(std::string_view data) {
  const MinisignKey key = updater_key();
  const std::string key_id(key.key_id.begin(), key.key_id.end());
  const auto signature = zentarix::testing::sign_ed25519(kUpdaterKey, data);
  const std::string signature_bytes(signature.begin(), signature.end());
  const std::string trusted = "timestamp:1760000000\tfile:update.exe";
  const auto global = zentarix::testing::sign_ed25519(kUpdaterKey, signature_bytes + trusted);
  const std::string file = "untrusted comment: signature from the test updater key\n" +
                           base64_encode("Ed" + key_id + signature_bytes) + "\n" +
                           "trusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
  return base64_encode(file);
}

// A loopback HTTPS server handing out one package at /package, addressed as
// "localhost" (the name its certificate carries).
struct PackageServer {
  // Members are initialised in declaration order, and this order is needed. The folder must exist
  // before the certificate is written into it, and the certificate files must exist before the SSL
  // server reads them.
  zentarix::testing::TempDir folder;
  zentarix::testing::TestCertificate tls = zentarix::testing::write_loopback_certificate(folder.path());
  zentarix::testing::HttpServer server{std::make_unique<httplib::SSLServer>(
      tls.cert_pem.string().c_str(), tls.key_pem.string().c_str())};
  std::string body;

  explicit PackageServer(std::string package) : body(std::move(package)) {
    // The route reads the body through this, so the object must stay where it was built while the
    // server runs.
    server.server().Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    // The route is registered before start, so even the first request finds it.
    server.start();
  }

  std::string url() const { return "https://localhost:" + std::to_string(server.port()) + "/package"; }

  // extra_ca_file makes the loopback certificate trusted, so HTTPS verification against
  // "localhost" succeeds without a system-installed CA.
  Updater updater() const {
    return Updater{.endpoint = "https://localhost:" + std::to_string(server.port()) + "/feed.json",
                   .key = updater_key(),
                   .extra_ca_file = tls.cert_pem.string(),
                   .current_version = "1.0.17",
                   .platform = "windows-x64"};
  }

  // The two optional fields stay empty; only the package URL and its signature are filled in.
  AvailableUpdate update(std::string version, std::string signature) const {
    return AvailableUpdate{std::move(version), std::nullopt, std::nullopt,
                           FeedPackage{url(), std::move(signature)}};
  }
};

// The stand-in package: a real Windows program.
std::string helper_program() {
  // The helper's path is fixed when the test is built, so the download carries a real executable
  // and not made-up bytes.
  return read_file(platform::path_from_text(ZENTARIX_UPDATE_TEST_HELPER));
}

TEST(WinUpdateDownload, SignedProgramIsWrittenAsSigned) {
  PackageServer server(helper_program());
  // Guards against an empty or tiny helper, which would make the byte-for-byte comparisons below
  // prove little.
  ASSERT_GT(server.body.size(), 1024u);
  zentarix::testing::TempDir target;
  const auto folder = platform::join_path(target.path(), "updates");

  // A version with pre-release and build parts is used to show that it reaches the file name
  // unchanged.
  auto package = download_verified(server.updater(),
                                   server.update("1.1.0-rc.1+build.5", minisign_signature(server.body)),
                                   folder);

  ASSERT_TRUE(package) << package.error().full_text();
  EXPECT_EQ(package->version, "1.1.0-rc.1+build.5");
  // A program file by its name, which Windows needs to start it as one.
  EXPECT_EQ(package->path, platform::join_path(folder, "update-1.1.0-rc.1+build.5.exe"));
  EXPECT_EQ(package->bytes, server.body.size());
  EXPECT_EQ(fs::file_size(package->path), server.body.size());
  EXPECT_TRUE(read_file(package->path) == server.body) << "the bytes on disk differ from the package";
}

TEST(WinUpdateDownload, LeftoverFileOfTheSameVersionIsReplaced) {
  PackageServer server(helper_program());
  zentarix::testing::TempDir target;
  const auto folder = platform::join_path(target.path(), "updates");
  fs::create_directories(folder);
  // The leftover is four times the package's size. A download written over it without truncation
  // would keep a tail of 'x' bytes and fail the size check below.
  zentarix::testing::write_file(platform::join_path(folder, "update-1.1.0.exe"),
                                std::string(4 * server.body.size(), 'x'));

  auto package = download_verified(server.updater(),
                                   server.update("1.1.0", minisign_signature(server.body)), folder);

  ASSERT_TRUE(package) << package.error().full_text();
  EXPECT_EQ(fs::file_size(package->path), server.body.size());
  EXPECT_TRUE(read_file(package->path) == server.body) << "the leftover file was not replaced";
}

TEST(WinUpdateDownload, TamperedProgramNeverReachesTheDisk) {
  const std::string original = helper_program();
  std::string tampered = original;
  // Flipping the lowest bit of one middle byte keeps the size the same. Only the signature, which
  // is made over the original bytes, can catch the change.
  tampered[tampered.size() / 2] ^= 0x01;
  PackageServer server(tampered);
  zentarix::testing::TempDir target;
  const auto folder = platform::join_path(target.path(), "updates");

  auto package = download_verified(server.updater(),
                                   server.update("1.1.0", minisign_signature(original)), folder);

  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().full_text(),
            "verify update 1.1.0: the package's signature does not match its content");
  // The folder is not even created, so the signature is checked before anything is written.
  EXPECT_FALSE(fs::exists(folder));
}

// Waits for the started package's report; the bound only ends the wait for
// a package that never ran.
std::vector<std::string> await_report(const fs::path& mark) {
  // The report is polled every 10 ms for up to 60 s; a package that did run ends the wait as soon
  // as the file appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An empty result makes the caller's size check fail with "the package did not run".
  if (!fs::exists(mark)) return {};
  std::vector<std::string> lines;
  std::string text = read_file(mark);
  for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
    lines.push_back(text.substr(0, end));
  }
  return lines;
}

TEST(WinUpdateStart, DownloadedProgramRunsWithoutArguments) {
  PackageServer server(helper_program());
  zentarix::testing::TempDir target;
  const auto mark = platform::join_path(target.path(), "started.txt");
  // The mark's path reaches the started program through the environment, and the variable is
  // restored when the scope ends.
  zentarix::testing::ScopedEnv mark_variable("ZENTARIX_UPDATE_MARK", platform::path_to_text(mark));
  // A profile folder's name need not be ASCII: the path goes to Windows as
  // UTF-16 throughout.
  const auto folder = platform::join_path(target.path(), "mises à jour \xE2\x82\xAC");

  auto package = download_verified(server.updater(),
                                   server.update("1.1.0", minisign_signature(server.body)), folder);
  ASSERT_TRUE(package) << package.error().full_text();
  ASSERT_TRUE(start_package(*package));

  const auto report = await_report(mark);
  ASSERT_EQ(report.size(), 2u) << "the package did not run";
  EXPECT_EQ(report[0], "1") << "a package starts without arguments";
  // The files are compared with fs::equivalent, because the reported path may be spelled
  // differently (case, separators) while naming the same file.
  EXPECT_TRUE(fs::equivalent(platform::path_from_text(report[1]), package->path))
      << report[1] << " is not " << platform::path_to_text(package->path);
}

TEST(WinUpdateStart, MissingPackageIsAnErrorWithTheSystemCode) {
  zentarix::testing::TempDir target;
  struct Case {
    const char* name;
    fs::path path;
    std::string code;
  };
  // On Windows, system error 2 means the file was not found and 3 means the path was not found. A
  // missing folder therefore gives a different code than a missing file inside an existing folder.
  const std::vector<Case> cases = {
      {"no such file", platform::join_path(target.path(), "update-1.1.0.exe"), "(os error 2)"},
      {"no such folder", platform::join_path(platform::join_path(target.path(), "gone"), "update-1.1.0.exe"),
       "(os error 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing was downloaded, so the byte count is 0; only the path takes part in starting the
    // package.
    auto started = start_package(VerifiedPackage{"1.1.0", c.path, 0});
    ASSERT_FALSE(started);
    const std::string text = started.error().full_text();
    EXPECT_TRUE(text.starts_with("start " + platform::path_to_text(c.path) + ": ")) << text;
    EXPECT_TRUE(text.ends_with(c.code)) << text;
  }
}

}  // namespace
}  // namespace zentarix::shell
