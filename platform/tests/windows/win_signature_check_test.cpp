#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view script =
    "$ErrorActionPreference='Stop'; $s = Get-AuthenticodeSignature -LiteralPath "
    "$env:ZENTARIX_SIGNED_FILE; if ($s.Status -ne 'Valid') { Write-Error "
    "\"status=$($s.Status)\"; exit 2 }; exit 0";

// Sets a variable of this process (and its C runtime copy) for one test.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    const std::wstring old = win_tests::environment_value(name);
    if (!old.empty()) previous_ = old;
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> previous_;
};

class WinSignatureCheck : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path checker_folder = temp.path() / "checker";
  fs::path record = temp.path() / "record.txt";
  fs::path exe = temp.path() / u8"My App's $(whoami) \u00E9.exe";

  void SetUp() override {
    fs::create_directory(checker_folder);
    testing::write_file(exe, "MZ");
  }
  // Puts a stand-in powershell.exe first on PATH.
  ScopedVariable checker_on_path() {
    fs::copy_file(ZENTARIX_WIN_TEST_HELPER, checker_folder / "powershell.exe");
    return ScopedVariable(L"PATH", checker_folder.native() + L";" + win_tests::environment_value(L"PATH"));
  }
};

TEST_F(WinSignatureCheck, WithoutPowerShellTheCheckCannotStart) {
  ScopedVariable path(L"PATH", checker_folder.native());
  auto run = run_signature_check(exe);
  ASSERT_FALSE(run) << "a checker ran with exit code " << run->exit_code;
  EXPECT_TRUE(run.error().full_text().ends_with("(os error 2)")) << run.error().full_text();
}

TEST_F(WinSignatureCheck, ThePathTravelsInTheEnvironmentNotTheScript) {
  auto path = checker_on_path();
  ScopedVariable record_to(L"ZENTARIX_FAKE_CHECKER_RECORD", record.native());
  auto run = run_signature_check(exe);
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(testing::read_file(record), "arg:-NoProfile\narg:-NonInteractive\narg:-Command\narg:" +
                                            std::string(script) + "\nfile:" + path_to_text(exe) + "\n");
}

TEST_F(WinSignatureCheck, ARefusalCarriesTheExitCodeAndStderr) {
  auto path = checker_on_path();
  ScopedVariable code(L"ZENTARIX_FAKE_CHECKER_EXIT", L"2");
  ScopedVariable message(L"ZENTARIX_FAKE_CHECKER_STDERR", L"  status=NotSigned\r\n");
  auto run = run_signature_check(exe);
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_EQ(run->stderr_bytes, "  status=NotSigned\r\n");
}

TEST_F(WinSignatureCheck, ATestCheckerReplacesPowerShellUntilReset) {
  set_signature_checker_for_tests([](const fs::path&) -> Result<SignatureCheckRun> {
    return SignatureCheckRun{5, "from the test"};
  });
  auto run = run_signature_check(exe);
  set_signature_checker_for_tests({});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 5);
  ScopedVariable path(L"PATH", checker_folder.native());
  EXPECT_FALSE(run_signature_check(exe));
}

}  // namespace
}  // namespace zentarix::platform
