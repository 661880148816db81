/*
 * Tests the restart-delete list kept under XDG_STATE_HOME. schedule_delete_at_restart appends one
 * line per request to a file, and pending_restart_deletes reads the lines back in order.
 * retry_pending_deletes attempts each listed deletion and returns a count that the tests match
 * against the paths still listed. Each test points XDG_STATE_HOME into its own temporary folder,
 * so the list starts absent and no test sees another's requests. Some tests seed or read the list
 * file directly to pin its text format, and one checks that two threads appending at once lose no
 * line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

class RestartDeletes : public ::testing::Test {
 protected:
  testing::TempDir temp;
  // Members are built in declaration order, so temp.path() is ready when this one is initialised
  // and the list lands inside this test's folder.
  testing::ScopedEnv state{"XDG_STATE_HOME", (temp.path() / "state").string()};

  fs::path list_file() const {
    // Where the list is expected to live: the state folder plus zentarix/pending-restart-deletes.
    // Tests read and seed this file directly to check its format.
    return temp.path() / "state" / "zentarix" / "pending-restart-deletes";
  }
  // ASSERT_TRUE in a void helper returns only from the helper, so a failed request marks the test
  // failed but the calling test carries on.
  void schedule(const fs::path& path) {
    auto done = schedule_delete_at_restart(path);
    ASSERT_TRUE(done) << path << ": " << done.error().full_text();
  }
};

TEST_F(RestartDeletes, RequestsAreAppendedInOrderOneLineEach) {
  EXPECT_TRUE(pending_restart_deletes().empty());
  const fs::path first = temp.path() / "app" / "locked.dll";
  const fs::path second = temp.path() / "app";  // need not exist
  schedule(first);
  schedule(second);
  // A repeated request is kept as another entry rather than merged with the first.
  schedule(first);
  EXPECT_EQ(pending_restart_deletes(), (std::vector<fs::path>{first, second, first}));
  // One path per line with a trailing newline, in request order: three requests give three lines.
  EXPECT_EQ(testing::read_file(list_file()),
            first.string() + "\n" + second.string() + "\n" + first.string() + "\n");
}

TEST_F(RestartDeletes, AWrittenListSurvivesAndGrows) {
  // Seeds the list as an earlier run could have left it; the parent folder has to be made first
  // because nothing has created it yet.
  fs::create_directories(list_file().parent_path());
  testing::write_file(list_file(), "/earlier/request\n");
  schedule("/later/request");
  EXPECT_EQ(pending_restart_deletes(),
            (std::vector<fs::path>{"/earlier/request", "/later/request"}));
}

TEST_F(RestartDeletes, ALineBreakInANameCannotAddAnotherPath) {
  // Written raw, the line break in this name would split it into two lines, and the second line
  // would read as a separate path; the file must hold exactly two lines.
  const fs::path crafted = temp.path() / "evil\n/home/victim";
  // Backslashes, including one before n and a trailing one, must come back unchanged through
  // whatever form the list stores them in.
  const fs::path backslashes = temp.path() / "a\\nb\\\\c\\";
  schedule(crafted);
  schedule(backslashes);
  EXPECT_EQ(pending_restart_deletes(), (std::vector<fs::path>{crafted, backslashes}));
  const auto text = testing::read_file(list_file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(RestartDeletes, ARelativePathIsRecordedAbsolute) {
  schedule("relative/leftover");
  const auto pending = pending_restart_deletes();
  ASSERT_EQ(pending.size(), 1u);
  // The relative path is resolved against the current directory at the time of the request.
  EXPECT_EQ(pending[0], fs::current_path() / "relative/leftover");
}

TEST_F(RestartDeletes, ConcurrentRequestsAreAllRecorded) {
  constexpr int per_thread = 100;
  auto requester = [&](const std::string& prefix) {
    for (int i = 0; i < per_thread; ++i) {
      EXPECT_TRUE(schedule_delete_at_restart("/x/" + prefix + std::to_string(i)));
    }
  };
  std::thread a(requester, "a");
  std::thread b(requester, "b");
  a.join();
  b.join();
  const auto pending = pending_restart_deletes();
  const std::set<fs::path> unique(pending.begin(), pending.end());
  // Each thread makes 100 requests with its own prefix, giving 200 distinct paths; both the total
  // and the distinct count must be 200, so no append is lost, torn or merged with another.
  EXPECT_EQ(pending.size(), 2u * per_thread);
  EXPECT_EQ(unique.size(), 2u * per_thread);
}

TEST_F(RestartDeletes, TheNextStartDeletesWhatIsListed) {
  const fs::path app = temp.path() / "app";
  fs::create_directories(app / "sub");
  testing::write_file(app / "sub" / "held.so", "x");
  // The read-only flag checks that the retry removes the file regardless.
  ASSERT_TRUE(set_readonly(app / "sub" / "held.so", true));
  schedule(app / "sub" / "held.so");
  // Listed from innermost to outermost: the file, then its folder, then the folder above.
  schedule(app / "sub");
  schedule(app);
  // A path that no longer exists counts as done, not as left over; the retry below still returns
  // 0.
  schedule(temp.path() / "already-gone");

  // All four requests are done, so the count is 0 and the list file itself is removed.
  EXPECT_EQ(retry_pending_deletes(), 0u);
  EXPECT_FALSE(fs::exists(app));
  EXPECT_FALSE(fs::exists(list_file()));
  EXPECT_EQ(retry_pending_deletes(), 0u);  // nothing listed: nothing to do
}

// Root deletes regardless of folder modes: only another user sees this.
TEST_F(RestartDeletes, WhatCannotBeDeletedYetStaysListed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes regardless of folder modes";
  const fs::path sub = temp.path() / "app" / "sub";
  fs::create_directories(sub);
  testing::write_file(sub / "held.so", "x");
  // Without write permission on sub, held.so cannot be unlinked, and app still contains sub, so
  // neither request completes; both stay listed in their original order.
  fs::permissions(sub, fs::perms::owner_write, fs::perm_options::remove);
  schedule(sub / "held.so");
  schedule(temp.path() / "app");
  EXPECT_EQ(retry_pending_deletes(), 2u);
  EXPECT_EQ(pending_restart_deletes(), (std::vector<fs::path>{sub / "held.so", temp.path() / "app"}));
  // With write permission back, the same list now clears completely.
  fs::permissions(sub, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(retry_pending_deletes(), 0u);
  EXPECT_FALSE(fs::exists(temp.path() / "app"));
}

TEST_F(RestartDeletes, ARequestThatCannotBeRecordedFails) {
  // The state folder is a plain file: the list cannot be created below it.
  testing::write_file(temp.path() / "not-a-folder", "");
  // The OS error from creating the list below a plain file comes back as the request's error text,
  // and nothing gets listed.
  testing::ScopedEnv blocked("XDG_STATE_HOME", (temp.path() / "not-a-folder").string());
  auto done = schedule_delete_at_restart(temp.path() / "x");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().full_text(), "Not a directory (os error 20)");
  EXPECT_TRUE(pending_restart_deletes().empty());

  // With neither XDG_STATE_HOME nor HOME set there is no place for the list, and the error names
  // HOME as the missing variable.
  testing::ScopedEnv no_state("XDG_STATE_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  auto nowhere = schedule_delete_at_restart(temp.path() / "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().full_text(),
            "locate the pending-deletes list: the environment variable HOME is unset or empty");
}

}  // namespace
}  // namespace zentarix::platform
