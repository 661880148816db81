/*
 * Tests how run_signature_check starts PowerShell: which powershell.exe it picks, that the file
 * path reaches the script through the environment rather than the command text, and that exit code
 * and stderr come back. The fixture runs only where the system folder has no powershell.exe, and
 * copies the test helper in under that name where a test needs one; ZENTARIX_FAKE_CHECKER_*
 * variables set what that copy records and returns, and ScopedVariable restores them and PATH
 * afterwards.
 */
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


using win_tests::ScopedVariable;

// Where Windows keeps PowerShell; the check takes it from there when it is present.
fs::path system_powershell() {
  wchar_t folder[MAX_PATH];
  // The returned length excludes the terminator and sizes the wide string; on failure it is 0 and
  // the path is built from an empty folder.
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(std::wstring(folder, length)) / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

class WinSignatureCheck : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path checker_folder = temp.path() / "checker";
  fs::path record = temp.path() / "record.txt";
  // The name holds a quote, a dollar sign, parentheses and an accent, text a script would run as
  // code if the path were spliced into it.
  fs::path exe = temp.path() / u8"My App's $(whoami) \u00E9.exe";

  void SetUp() override {
    // The stand-ins below answer only where the system has no PowerShell of
    // its own (the test prefix under Wine has none).
    if (fs::exists(system_powershell())) GTEST_SKIP() << "this system has PowerShell";
    fs::create_directory(checker_folder);
    testing::write_file(exe, "MZ");
  }
  // Puts a stand-in powershell.exe first on PATH.
  ScopedVariable checker_on_path() {
    fs::copy_file(ZENTARIX_WIN_TEST_HELPER, checker_folder / "powershell.exe");
    // checker_folder goes first so its powershell.exe is found before any other on PATH.
    return ScopedVariable(L"PATH", checker_folder.native() + L";" + win_tests::environment_value(L"PATH"));
  }
};

TEST_F(WinSignatureCheck, WithoutPowerShellTheCheckCannotStart) {
  // PATH holds only the still empty checker folder, so no powershell.exe can be found there.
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
  // The record lists each argument and then the file the helper was given; the script argument is
  // the fixed authenticode_check_script text, and the exe path shows up only on the file line.
  EXPECT_EQ(testing::read_file(record), "arg:-NoProfile\narg:-NonInteractive\narg:-Command\narg:" +
                                            std::string(authenticode_check_script()) + "\nfile:" + path_to_text(exe) + "\n");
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

TEST_F(WinSignatureCheck, AStandInInTheCurrentFolderIsNeverStarted) {
  fs::copy_file(ZENTARIX_WIN_TEST_HELPER, checker_folder / "powershell.exe");
  // The helper sits in the current folder but not on PATH; failing with os error 2 shows the
  // current folder is not searched.
  win_tests::ScopedCurrentFolder in_checker_folder(checker_folder);
  ScopedVariable path(L"PATH", temp.path().native());
  auto run = run_signature_check(exe);
  ASSERT_FALSE(run) << "a checker ran with exit code " << run->exit_code;
  EXPECT_TRUE(run.error().full_text().ends_with("(os error 2)")) << run.error().full_text();
}

// The system folder's copy answers even when PATH offers none.
TEST_F(WinSignatureCheck, ThePowerShellOfTheSystemFolderIsUsed) {
  const fs::path system_copy = system_powershell();
  std::error_code made;
  fs::create_directories(system_copy.parent_path(), made);
  // Copying into the system folder needs write access; without it the test is skipped, and
  // RemoveAfterwards deletes the copy when the scope ends, even after a failed assertion.
  if (!fs::copy_file(ZENTARIX_WIN_TEST_HELPER, system_copy, made)) {
    GTEST_SKIP() << "the system folder is not writable here: " << made.message();
  }
  struct RemoveAfterwards {
    fs::path file;
    ~RemoveAfterwards() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } remove_afterwards{system_copy};
  ScopedVariable path(L"PATH", checker_folder.native());
  ScopedVariable code(L"ZENTARIX_FAKE_CHECKER_EXIT", L"4");
  auto run = run_signature_check(exe);
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->exit_code, 4);
}

TEST_F(WinSignatureCheck, ATestCheckerReplacesPowerShellUntilReset) {
  // The function given here answers in place of PowerShell; passing an empty one restores the
  // normal lookup, which then fails because PATH offers no powershell.exe.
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
