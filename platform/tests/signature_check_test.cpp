/*
 * Tests run_signature_check, which runs osslsigncode verify on an executable and returns its exit
 * code and stderr, and the hook that swaps in another checker for tests. Each test either needs
 * the real tool, controls PATH to put a script or nothing in its place, or installs a replacement
 * function. TearDown clears any replacement so none leaks into the next test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// Looks in the two usual install folders directly, not on PATH; when neither holds an executable,
// the real-tool test is skipped.
bool osslsigncode_installed() {
  return access("/usr/bin/osslsigncode", X_OK) == 0 || access("/usr/local/bin/osslsigncode", X_OK) == 0;
}

class SignatureCheck : public ::testing::Test {
 protected:
  testing::TempDir temp;
  void TearDown() override { set_signature_checker_for_tests({}); }

  fs::path unsigned_program() {
    // The quotes, the space and $(x) would be split or expanded if the path went through a shell;
    // the argument test below sees the name arrive whole.
    const auto copy = temp.path() / "unsigned \"tool\" $(x).exe";
    // Any executable will do, since it carries no signature.
    fs::copy_file("/bin/true", copy);
    return copy;
  }
};

TEST_F(SignatureCheck, AnUnsignedFileIsRefusedWithTheCheckersText) {
  if (!osslsigncode_installed()) GTEST_SKIP() << "osslsigncode is not installed";
  auto run = run_signature_check(unsigned_program());
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_NE(run->exit_code, 0);
  EXPECT_FALSE(run->stderr_bytes.empty());
}

TEST_F(SignatureCheck, TheCheckerGetsThePathAsOneArgument) {
  // A stand-in osslsigncode on PATH that reports the arguments it was given.
  const auto bin = temp.path() / "bin";
  fs::create_directory(bin);
  // The script prints each argument on its own line to stderr and exits with 7, so the captured
  // stderr shows the exact argument list.
  testing::write_file(bin / "osslsigncode", "#!/bin/sh\nprintf '%s\\n' \"$@\" >&2\nexit 7\n");
  fs::permissions(bin / "osslsigncode", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  const auto program = unsigned_program();
  auto run = run_signature_check(program);
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->exit_code, 7);
  // The path arrives as one argument between -in and -CAfile.
  EXPECT_EQ(run->stderr_bytes, "verify\n-in\n" + program.string() +
                                   "\n-CAfile\n/etc/ssl/certs/ca-certificates.crt\n");
}

TEST_F(SignatureCheck, AMissingCheckerIsAStartError) {
  // PATH names a folder that does not exist, so starting the tool fails with the OS not-found
  // error.
  testing::ScopedEnv path("PATH", (temp.path() / "empty").string());
  auto run = run_signature_check(unsigned_program());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().full_text(), "No such file or directory (os error 2)");
}

TEST_F(SignatureCheck, ATestCheckerReplacesTheRealOneUntilReset) {
  fs::path seen;
  // The replacement records the path it got and returns fixed results; the real tool cannot be
  // found on PATH, so a success shows it was never run.
  set_signature_checker_for_tests([&seen](const fs::path& exe) -> Result<SignatureCheckRun> {
    seen = exe;
    return SignatureCheckRun{0, "stand-in"};
  });
  testing::ScopedEnv path("PATH", (temp.path() / "empty").string());
  const auto program = unsigned_program();
  auto replaced = run_signature_check(program);
  ASSERT_TRUE(replaced) << replaced.error().full_text();
  EXPECT_EQ(replaced->exit_code, 0);
  EXPECT_EQ(replaced->stderr_bytes, "stand-in");
  EXPECT_EQ(seen, program);

  // After the reset, the same call goes to the real tool again and fails to start.
  set_signature_checker_for_tests({});
  auto real = run_signature_check(program);
  ASSERT_FALSE(real) << "the real checker, absent from PATH, should not start";
}

}  // namespace
}  // namespace zentarix::platform
