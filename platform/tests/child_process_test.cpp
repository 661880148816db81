/*
 * Tests `run_captured` and `spawn_detached` on Linux with `/bin/sh` scripts. `run_captured` must
 * drain both pipes together and pass arguments verbatim. It must give the child the null device as
 * stdin, return exit codes, and report death by signal as 128 plus the signal number. It must look
 * up bare names on `PATH` and report start failures with the system's error text. `spawn_detached`
 * must merge the given variables into the inherited environment, start the child in a new session
 * in the current folder, and leave no zombie behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

ChildOutput run_sh(const std::string& script, std::vector<std::string> extra = {}) {
  // "sh" becomes `$0`, so the extra arguments arrive as `$1`, `$2` and so on.
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto run = run_captured("/bin/sh", args);
  EXPECT_TRUE(run) << run.error().full_text();
  // A failed run yields exit code −1 and empty output, so the caller's checks fail instead of
  // reading an empty result.
  return run.value_or(ChildOutput{-1, {}, {}});
}

// Polls until `done` holds; the limit only guards against a hung test.
bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// 1.5 MB on stderr is far more than a pipe holds, so a runner that read stdout to its end first
// would leave the child blocked on stderr for good.
TEST(RunCaptured, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // stderr fills its pipe before stdout is written at all.
  const auto run = run_sh(
      "head -c 1500000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o; "
      "printf tail >&2; exit 3");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.stdout_bytes, std::string(1000000, 'o'));
  // The trailing "tail" is written after stdout, which proves stderr is still read after stdout
  // has finished.
  EXPECT_EQ(run.stderr_bytes, std::string(1500000, 'e') + "tail");
}

TEST(RunCaptured, ArgumentsArePassedVerbatimAndStdinIsTheNullDevice) {
  // Each argument would change if it passed through a shell command line: split at the space,
  // dropped when empty, globbed, expanded, run as a second command, or unquoted.
  const auto run = run_sh("printf '%s|' \"$@\"; readlink /proc/self/fd/0 >&2",
                          {"a b", "", "*", "$HOME", "; rm -rf x", "\"q\""});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_bytes, "a b||*|$HOME|; rm -rf x|\"q\"|");
  // `/proc/self/fd/0` names the file that stdin is open on.
  EXPECT_EQ(run.stderr_bytes, "/dev/null\n");
}

TEST(RunCaptured, ExitCodesAndDeathBySignal) {
  EXPECT_EQ(run_sh("exit 0").exit_code, 0);
  EXPECT_EQ(run_sh("exit 255").exit_code, 255);
  // The shell kills itself with signal 9, so the expected code is 137.
  EXPECT_EQ(run_sh("kill -9 $$").exit_code, 128 + 9);
}

TEST(RunCaptured, ABareNameIsLookedUpOnPath) {
  testing::TempDir temp;
  const auto tool = temp.path() / "zentarix-path-tool";
  testing::write_file(tool, "#!/bin/sh\necho found \"$1\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  // The scoped variable puts the old `PATH` back when the test ends.
  testing::ScopedEnv path("PATH", temp.path().string() + ":/usr/bin:/bin");
  auto run = run_captured("zentarix-path-tool", {"it"});
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->stdout_bytes, "found it\n");
}

TEST(RunCaptured, AProgramThatCannotStartIsAnOsError) {
  testing::TempDir temp;
  const auto not_executable = temp.path() / "plain";
  testing::write_file(not_executable, "data");
  struct Case {
    std::string program;
    std::string error;
  };
  // A bare name not found on `PATH` and a missing absolute path both give error 2; an existing
  // file without execute permission gives error 13.
  const Case cases[] = {
      {"zentarix-no-such-program", "No such file or directory (os error 2)"},
      {(temp.path() / "missing").string(), "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    if (c.program == not_executable.string() && geteuid() == 0) {
      fs::permissions(not_executable, fs::perms::owner_read);  // root may run any x bit
    }
    auto run = run_captured(c.program, {});
    ASSERT_FALSE(run) << c.program;
    EXPECT_EQ(run.error().full_text(), c.error) << c.program;
  }
}

TEST(SpawnDetached, ChildSeesTheMergedEnvironmentInANewSessionAndIsReaped) {
  testing::TempDir temp;
  testing::ScopedEnv replaced("ZENTARIX_TEST_REPLACED", "old");
  testing::ScopedEnv kept("ZENTARIX_TEST_KEPT", "kept");
  const auto out = temp.path();
  // The environment is written to a temporary name and then renamed, so the poll never reads a
  // half-written file. Field 6 of `/proc/<pid>/stat` is the session id.
  const std::string script =
      "env > \"$1/env.tmp\"; pwd > \"$1/cwd\"; "
      "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > \"$1/session\"; "
      "mv \"$1/env.tmp\" \"$1/env\"";
  // One inherited variable is overridden, one new variable is added, and `ZENTARIX_TEST_KEPT` must
  // come through unchanged.
  auto started = spawn_detached("/bin/sh", {"-c", script, "sh", out.string()},
                                {{"ZENTARIX_TEST_REPLACED", "new"},
                                 {"ZENTARIX_UNINSTALL_RELOCATED", "1"}});
  ASSERT_TRUE(started) << started.error().full_text();
  ASSERT_TRUE(eventually([&] { return fs::exists(out / "env"); })) << "the child never ran";

  const auto env = testing::read_file(out / "env");
  // The line breaks on both sides make the whole line match, not the tail of some other variable.
  EXPECT_NE(env.find("\nZENTARIX_TEST_REPLACED=new\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("ZENTARIX_TEST_REPLACED=old"), std::string::npos) << env;
  EXPECT_NE(env.find("\nZENTARIX_UNINSTALL_RELOCATED=1\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nZENTARIX_TEST_KEPT=kept\n"), std::string::npos) << env;
  // The child starts in the parent's current folder.
  EXPECT_EQ(testing::read_file(out / "cwd"), fs::current_path().string() + "\n");

  // A new session: the child leads it, so its session id is its own pid.
  const auto session = testing::read_file(out / "session");
  const auto space = session.find(' ');
  ASSERT_NE(space, std::string::npos) << session;
  const std::string pid = session.substr(0, space);
  EXPECT_EQ(session.substr(space + 1), pid + "\n");

  // Once it has ended nothing of it stays behind, not even a zombie.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + pid); }))
      << "process " << pid << " was never reaped";
}

TEST(SpawnDetached, AProgramThatCannotStartIsAnOsError) {
  // The failure must show up at once in the returned result, not only inside the child.
  auto started = spawn_detached("/nonexistent/zentarix-program", {"--uninstall", "/x"}, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().full_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentarix::platform
