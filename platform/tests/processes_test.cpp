/*
 * Checks the process helpers on Linux: the snapshot lists this process, a spawned child is found
 * by its image path and killed, a reaped process id gives OS errors, and process id zero is
 * refused. in_snapshot wraps process_snapshot and counts a failed snapshot as absent, after
 * flagging it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

extern char** environ;

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

bool in_snapshot(std::uint32_t pid) {
  auto snapshot = process_snapshot();
  EXPECT_TRUE(snapshot) << snapshot.error().full_text();
  if (!snapshot) return false;
  return std::ranges::any_of(*snapshot, [pid](const ProcessEntry& e) { return e.pid == pid; });
}

TEST(Processes, SnapshotHoldsThisProcess) {
  EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(getpid()));
  EXPECT_TRUE(in_snapshot(current_process_id()));
}

TEST(Processes, AChildRunningACopiedProgramIsFoundByItsImageAndTerminated) {
  testing::TempDir temp;
  // Canonical, so the image path the lookup reports can be compared exactly.
  const fs::path program = fs::canonical(temp.path()) / "copied sleep";
  fs::copy_file("/bin/sleep", program);

  pid_t child = 0;
  std::string arg0 = program.string();
  std::string arg1 = "600";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto pid = static_cast<std::uint32_t>(child);

  EXPECT_TRUE(in_snapshot(pid));
  auto image = process_image_path(pid);
  EXPECT_TRUE(image) << image.error().full_text();
  if (image) {
    EXPECT_EQ(*image, program);
  }

  auto terminated = terminate_process(pid, 1);
  EXPECT_TRUE(terminated) << terminated.error().full_text();
  int status = 0;
  // Reaping comes before the last snapshot check, because an exited child that has not been reaped
  // still holds its process id.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // terminate_process is expected to end the child with SIGKILL, not with a signal it could catch.
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(in_snapshot(pid));
}

TEST(Processes, AProcessThatIsGoneGivesOsErrors) {
  // A child that has exited and been reaped leaves a free process id.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and atexit handlers, so the child never runs gtest's shutdown.
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const auto pid = static_cast<std::uint32_t>(child);

  auto image = process_image_path(pid);
  ASSERT_FALSE(image);
  // The reaped id reads as a missing file for the image lookup and as no such process for the
  // kill.
  EXPECT_EQ(image.error().full_text(), "No such file or directory (os error 2)");
  auto terminated = terminate_process(pid, 1);
  ASSERT_FALSE(terminated);
  EXPECT_EQ(terminated.error().full_text(), "No such process (os error 3)");
}

TEST(Processes, ProcessIdZeroNeverSignalsTheProcessGroup) {
  // Run in a child with a process group of its own, so a wrong kill(0)
  // could only end that child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setsid gives the child its own process group, so a kill(0, ...) could signal only that
    // group.
    setsid();
    // Exit status 1 means terminate_process(0) claimed success; death by a signal means it
    // signalled the group.
    _exit(terminate_process(0, 1) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "terminate_process(0) reported success";
}

}  // namespace
}  // namespace zentarix::platform
