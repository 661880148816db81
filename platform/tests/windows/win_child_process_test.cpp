/*
 * Windows tests for run_captured and spawn_detached, both driven through a helper executable whose
 * path comes from ZENTARIX_WIN_TEST_HELPER and whose role is chosen by its first arguments. The
 * echo role checks that arguments survive being joined into one command line and split back. It
 * also checks that stdout, stderr and the exit code come back separately. A temporary PATH checks
 * where a bare program name is looked up. The detached child returns no output, so the env role
 * writes a variable to a file that wait_for_file polls for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

const std::string helper = fs::path(ZENTARIX_WIN_TEST_HELPER).string();

TEST(WinRunCaptured, ArgumentsSurviveTheCommandLineRoundTrip) {
  // Each entry tests a quoting rule: an empty argument, embedded quotes, trailing backslashes that
  // could escape a closing quote, backslashes before a quote, a tab, non-ASCII text and shell-like
  // syntax that must stay unexpanded.
  const std::vector<std::string> awkward = {
      "plain", "with space", "", "quote\"inside", "trailing\\", "dir with space\\",
      "back\\\\slashes\\\"quote", "tab\there", "caf\xC3\xA9 \xE2\x82\xAC", "$(not expanded)"};
  // echo takes the exit code to return first, 7 here; every argument after it is echoed back one
  // per line.
  std::vector<std::string> args = {"echo", "7"};
  args.insert(args.end(), awkward.begin(), awkward.end());
  auto run = run_captured(helper, args);
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->exit_code, 7);
  std::string expected;
  for (const auto& a : awkward) expected += a + "\n";
  EXPECT_EQ(run->stdout_bytes, expected);
  EXPECT_EQ(run->stderr_bytes, "to stderr");
}

TEST(WinRunCaptured, AProgramThatCannotBeFoundIsAnError) {
  auto run = run_captured("zentarix-no-such-program", {});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().full_text().ends_with("(os error 2)")) << run.error().full_text();
}

// A bare name is found only in absolute PATH folders, never in the current
// folder (where CreateProcessW's own search would look first).
TEST(WinRunCaptured, ABareNameIsLookedUpOnPathOnly) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "tools";
  fs::create_directory(folder);
  fs::copy_file(ZENTARIX_WIN_TEST_HELPER, folder / "zentarix-path-helper.exe");
  // Running from inside the helper's folder means a lookup in the current folder would find it,
  // which the not-found cases rule out.
  win_tests::ScopedCurrentFolder in_tools(folder);
  struct Case {
    std::wstring path;
    bool found;
  };
  // Empty, '.' and relative PATH entries must not find the program even though it sits in the
  // current folder. An absolute folder is found after a missing one, inside quotes, or with a
  // trailing backslash.
  const Case cases[] = {
      {L"", false},
      {L".", false},
      {L"..\\tools", false},
      {L"C:\\zentarix-nowhere;" + folder.native(), true},
      {L"\"" + folder.native() + L"\"", true},
      {folder.native() + L"\\", true},
  };
  for (const auto& c : cases) {
    win_tests::ScopedVariable path(L"PATH", c.path);
    // The name carries no .exe, yet the file on disk has one, so the lookup supplies the
    // extension.
    auto run = run_captured("zentarix-path-helper", {"echo", "3", "x"});
    if (c.found) {
      ASSERT_TRUE(run) << path_to_text(fs::path(c.path)) << ": " << run.error().full_text();
      EXPECT_EQ(run->exit_code, 3);
    } else {
      ASSERT_FALSE(run) << path_to_text(fs::path(c.path));
      EXPECT_TRUE(run.error().full_text().ends_with("(os error 2)")) << run.error().full_text();
    }
  }
}

// Waits (briefly) for a file the detached child writes.
std::string wait_for_file(const fs::path& file) {
  // Polls every 20 ms up to 500 times, about ten seconds, because the detached child gives no
  // completion signal.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer close it
  return fs::exists(file) ? testing::read_file(file) : "<never written>";
}

TEST(WinSpawnDetached, TheChildGetsTheOverriddenEnvironment) {
  testing::TempDir temp;
  // Set in this process first, so the child sees 1 only if the differently cased override replaces
  // the inherited value.
  SetEnvironmentVariableW(L"ZENTARIX_TEST_MARKER", L"old");
  // The override matches the existing name without regard to case.
  ASSERT_TRUE(spawn_detached(helper, {"env", (temp.path() / "marker").string(), "ZENTARIX_TEST_MARKER"},
                             {{"zentarix_test_marker", "1"}}));
  EXPECT_EQ(wait_for_file(temp.path() / "marker"), "1");
  // With no overrides the child inherits PATH unchanged, compared as text.
  ASSERT_TRUE(spawn_detached(helper, {"env", (temp.path() / "path").string(), "PATH"}, {}));
  EXPECT_EQ(wait_for_file(temp.path() / "path"),
            path_to_text(fs::path(win_tests::environment_value(L"PATH"))));
  // Clears the marker so later children of this process do not inherit it.
  SetEnvironmentVariableW(L"ZENTARIX_TEST_MARKER", nullptr);
}

TEST(WinSpawnDetached, AMissingProgramIsAnError) {
  testing::TempDir temp;
  // spawn_detached itself reports the missing program with the OS not-found error.
  auto started = spawn_detached(temp.path() / "missing.exe", {"--uninstall", "x"}, {});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().full_text().ends_with("(os error 2)")) << started.error().full_text();
}

}  // namespace
}  // namespace zentarix::platform
