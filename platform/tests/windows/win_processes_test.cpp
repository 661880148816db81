/*
 * Tests the process helpers: the snapshot and image-path lookup for this process, starting a
 * detached copy of the test helper and ending it with a chosen exit code, and failure for an id no
 * process holds. find_process polls the snapshot because a detached child need not be listed the
 * moment spawn_detached returns.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// The process whose image is `image`, looked for until `within` has passed.
std::optional<std::uint32_t> find_process(const fs::path& image, std::chrono::milliseconds within) {
  // Polls every 20 ms until the deadline; the do-while makes at least one pass even for a zero
  // wait, and entries whose image cannot be read are skipped.
  const auto deadline = std::chrono::steady_clock::now() + within;
  do {
    if (auto snapshot = process_snapshot()) {
      for (const auto& entry : *snapshot) {
        auto path = process_image_path(entry.pid);
        if (path && win_tests::same_path_text(path->native(), image.native())) return entry.pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

TEST(WinProcesses, TheSnapshotHoldsThisProcessWithItsImage) {
  auto snapshot = process_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().full_text();
  const std::uint32_t self = current_process_id();
  EXPECT_EQ(self, GetCurrentProcessId());
  EXPECT_TRUE(std::ranges::any_of(*snapshot, [&](const ProcessEntry& e) { return e.pid == self; }));
  auto image = process_image_path(self);
  ASSERT_TRUE(image) << image.error().full_text();
  auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(win_tests::same_path_text(image->native(), exe->native()))
      << image->string() << " against " << exe->string();
}

TEST(WinProcesses, AStartedChildIsFoundAndTerminatedWithTheExitCode) {
  testing::TempDir temp;
  const fs::path app = temp.path() / "app.exe";
  // A fresh copy in a temp folder gives the child an image path no other process has, so
  // find_process matches only it.
  fs::copy_file(ZENTARIX_WIN_TEST_HELPER, app);
  ASSERT_TRUE(spawn_detached(app, {"wait", "30"}, {}));
  const auto pid = find_process(app, std::chrono::seconds(10));
  ASSERT_TRUE(pid) << "the started child was not in the snapshot";

  // Opened before termination so the exit can be waited on and its code read afterwards; the wait
  // needs SYNCHRONIZE.
  HANDLE watch = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  ASSERT_NE(watch, nullptr);
  auto stopped = terminate_process(*pid, 1);
  ASSERT_TRUE(stopped) << stopped.error().full_text();
  EXPECT_EQ(WaitForSingleObject(watch, 10'000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(watch, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(watch);
}

TEST(WinProcesses, AMissingProcessCannotBeQueriedOrTerminated) {
  // Process ids are multiples of four; this one is never handed out.
  EXPECT_FALSE(process_image_path(0xFFFFFFF1u));
  EXPECT_FALSE(terminate_process(0xFFFFFFF1u, 1));
}

}  // namespace
}  // namespace zentarix::platform
