/*
 * Exercises the uninstaller against a sandboxed install: each test first lays an app down with
 * install_app, then checks what uninstall_app removes, keeps, refuses and logs. The timing hooks
 * in UninstallTimings (pause, remove, schedule) are replaced so back-off pauses are recorded
 * instead of slept, and removal or reboot scheduling can be made to fail on demand. Child spawns
 * real processes (copies of sleep, or the uninstall helper) whose executables sit inside or beside
 * the install folder, and kills and reaps them when it goes out of scope. RelocationTest points
 * the helper at a report file and reads the lines both the original process and its relocated copy
 * append to it.
 */
#include "zentarix/core/uninstall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "install_sandbox.hpp"
#include "zentarix/core/install.hpp"
#include "zentarix/testing/report_lines.hpp"

// posix_spawn receives this, so children inherit whatever the fixture set with set_env.
extern char** environ;

namespace zentarix_test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A child process started from a given executable; killed and reaped at the end.
class Child {
 public:
  // argv_text owns the strings, and argv holds pointers into it that stay valid through the spawn
  // call. On failure pid_ is -1, which the tests reject with ASSERT_GT.
  Child(const fs::path& program, std::vector<std::string> args) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // A child still running at the end of a test is killed with SIGKILL and reaped, so no sleeper
  // outlives its test.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Polls without blocking. Once the child has exited, its status is kept and reaped_ is set, so a
  // later wait() returns that status instead of waiting on a pid already collected.
  bool running() {
    int status = 0;
    if (reaped_) return false;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    reaped_ = true;
    status_ = status;
    return false;
  }
  int wait() {
    if (!reaped_) {
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

class UninstallTest : public InstallSandbox {
 protected:
  UninstallTest() : dir(local / "Acme" / "Tool") {
    // Back-off pauses are only recorded, so retry tests run instantly and can assert each pause
    // length.
    timings.pause = [this](milliseconds pause) { pauses.push_back(pause); };
  }

  void install() {
    // The default folder template resolves under the sandbox's local folder to the same path as
    // `dir`.
    const Value opts{{"executable", "tool.exe"},
                     {"default_install_dir_template", "$LOCALAPPDATA/Acme/Tool"}};
    auto outcome = core::install_app(manifest_with(opts), payload);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_TRUE(fs::exists(dir / "install-manifest.json"));
    // Drops the install's log events, so each test sees only what uninstall logs.
    events.clear();
  }

  zentarix::Status uninstall() { return core::uninstall_app(dir, timings); }

  // A copy of a long-running program placed in `folder`.
  static fs::path place_sleeper(const fs::path& folder) {
    // The canonical path resolves any link, so the file copied is sleep itself. The copy is named
    // app.exe and lives inside `folder`, which makes its executable path the one the process sweep
    // matches against the install folder.
    fs::create_directories(folder);
    const fs::path copy = folder / "app.exe";
    fs::copy_file(fs::canonical("/bin/sleep"), copy);
    return copy;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(event.message);
    return texts;
  }

  fs::path dir;
  core::UninstallTimings timings;
  std::vector<milliseconds> pauses;
};

TEST_F(UninstallTest, RemovesEverythingTheInstallLaidDown) {
  install();
  ASSERT_TRUE(platform::registry_read_values(app_key()));
  ASSERT_TRUE(fs::exists(programs() / "Tool.lnk"));
  ASSERT_TRUE(fs::exists(desktop / "Tool.lnk"));

  // All three artefacts checked above must be gone afterwards, while the parent publisher folder
  // and Programs survive.
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(local / "Acme"));
  EXPECT_FALSE(platform::registry_read_values(app_key()));
  EXPECT_FALSE(fs::exists(programs() / "Tool.lnk"));
  EXPECT_FALSE(fs::exists(desktop / "Tool.lnk"));
  EXPECT_TRUE(fs::exists(programs()));
  // No pause means the first removal attempt succeeded and no process needed stopping.
  EXPECT_TRUE(pauses.empty());

  EXPECT_THAT(messages(), ElementsAre("uninstalling", "uninstall complete"));
  const auto& uninstalling = events.front();
  EXPECT_EQ(uninstalling.target, "zentarix_installer_core::uninstall");
  EXPECT_EQ(field_of(uninstalling, "app"), "Tool");
  EXPECT_EQ(field_of(uninstalling, "dir"), dir.string());
  for (const auto& event : events) {
    // Every event repeats its own message as a "message" field.
    EXPECT_EQ(field_of(event, "message"), event.message);
    EXPECT_EQ(event.target, core::kUninstallLogTarget);
  }
}

TEST_F(UninstallTest, APublisherFolderGoesOnlyWhenEmpty) {
  install();
  // A shortcut inside a publisher subfolder of Programs is removed. The subfolder stays while
  // another app's link remains, and goes once it is empty.
  fs::create_directories(programs() / "Acme");
  zentarix::testing::write_file(programs() / "Acme" / "Tool.lnk", "link");
  zentarix::testing::write_file(programs() / "Acme" / "Other.lnk", "another app's link");
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(fs::exists(programs() / "Acme" / "Tool.lnk"));
  EXPECT_TRUE(fs::exists(programs() / "Acme" / "Other.lnk"));

  install();
  fs::remove(programs() / "Acme" / "Other.lnk");
  zentarix::testing::write_file(programs() / "Acme" / "Tool.lnk", "link");
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(fs::exists(programs() / "Acme"));
}

TEST_F(UninstallTest, MissingShortcutsAndRegistryKeyDoNotStopIt) {
  install();
  fs::remove(programs() / "Tool.lnk");
  fs::remove(desktop / "Tool.lnk");
  ASSERT_TRUE(platform::registry_delete_tree(app_key()));
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(fs::exists(dir));
  // A missing shortcut passes silently, but a missing registry key yields exactly one warning, and
  // the uninstall still succeeds.
  EXPECT_THAT(messages(), ElementsAre("uninstalling", "uninstall: registry key delete failed",
                                      "uninstall complete"));
  const auto& warned = events[1];
  EXPECT_EQ(warned.level, zentarix::log::Level::warn);
  EXPECT_EQ(field_of(warned, "key"), app_key());
  EXPECT_THAT(*field_of(warned, "error"), HasSubstr("os error"));
}

TEST_F(UninstallTest, ShortcutsAreDeletedOnlyInsideTheirFolders) {
  install();
  const fs::path start_menu = programs().parent_path();
  zentarix::testing::write_file(start_menu / "outside.lnk", "not ours");
  zentarix::testing::write_file(root / "outside.lnk", "not ours");
  Manifest record = manifest_with(Value::object());
  // This record names shortcuts that would resolve outside Programs. The uninstall must still
  // succeed without deleting either decoy file.
  record.app.name = "../outside";
  record.app.publisher = "..";
  zentarix::testing::write_file(dir / "install-manifest.json", core::install_manifest_text(record));

  ASSERT_TRUE(uninstall());
  EXPECT_TRUE(fs::exists(start_menu / "outside.lnk"));
  EXPECT_TRUE(fs::exists(root / "outside.lnk"));
  EXPECT_TRUE(fs::exists(programs()));

  // An empty publisher names Programs itself, which is never removed.
  fs::remove(programs() / "Tool.lnk");
  // The first uninstall removed the folder, so it is rebuilt to hold the new record.
  fs::create_directories(dir);
  record.app.name = "Tool";
  record.app.publisher = "";
  zentarix::testing::write_file(dir / "install-manifest.json", core::install_manifest_text(record));
  ASSERT_TRUE(fs::is_empty(programs()));
  ASSERT_TRUE(uninstall());
  EXPECT_TRUE(fs::is_directory(programs()));
}

TEST_F(UninstallTest, AMissingRecordIsRefusedBeforeAnythingIsTouched) {
  install();
  fs::remove(dir / "install-manifest.json");
  // The sleeper runs from inside the folder. Finding it still alive shows the record is checked
  // before any process is stopped.
  Child app(place_sleeper(dir), {"30"});
  ASSERT_GT(app.pid(), 0);

  auto status = uninstall();
  ASSERT_FALSE(status);
  // The message carries the record's path and the OS error text, with no separate cause.
  EXPECT_EQ(status.error().message,
            "cannot find install-manifest.json at " + (dir / "install-manifest.json").string() +
                " (No such file or directory (os error 2)). This install directory was not "
                "produced by Zentarix Installer.");
  EXPECT_TRUE(status.error().causes.empty());
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(fs::exists(dir / "tool.exe"));
  EXPECT_TRUE(platform::registry_read_values(app_key()));
  EXPECT_TRUE(fs::exists(programs() / "Tool.lnk"));
  EXPECT_TRUE(fs::exists(desktop / "Tool.lnk"));
  EXPECT_TRUE(events.empty());
}

TEST_F(UninstallTest, AnUnreadableOrIncompleteRecordIsRefusedBeforeAnythingIsTouched) {
  install();
  const std::string valid = zentarix::testing::read_file(dir / "install-manifest.json");
  struct Case {
    std::string content;
    std::string message;
    std::string cause;  // empty: no cause
  };
  std::string without_app = valid;
  // Renames the top-level key by replacing exactly the five characters of the quoted "app".
  without_app.replace(without_app.find("\"app\""), 5, "\"apq\"");
  const std::vector<Case> cases{
      {"{\"v\": 1, \"name\": \"\xC3\x28\"}", "cannot find install-manifest.json at ", ""},
      {without_app, "parse install-manifest.json", "missing field `app`"},
      {valid + "x", "parse install-manifest.json", "line"},
      {"", "parse install-manifest.json", "line"},
  };
  for (const Case& c : cases) {
    zentarix::testing::write_file(dir / "install-manifest.json", c.content);
    auto status = uninstall();
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, ::testing::StartsWith(c.message));
    if (c.cause.empty()) {
      EXPECT_THAT(status.error().message,
                  HasSubstr(" (stream did not contain valid UTF-8). This install directory"));
      EXPECT_TRUE(status.error().causes.empty());
    } else {
      ASSERT_EQ(status.error().causes.size(), 1u);
      EXPECT_THAT(status.error().causes[0], HasSubstr(c.cause));
    }
  }
  EXPECT_TRUE(fs::exists(dir / "tool.exe"));
  EXPECT_TRUE(platform::registry_read_values(app_key()));
  EXPECT_TRUE(fs::exists(programs() / "Tool.lnk"));
  EXPECT_TRUE(events.empty());
}

TEST_F(UninstallTest, ASharedFolderIsRefusedBeforeAnythingIsTouched) {
  install();
  const std::string record = zentarix::testing::read_file(dir / "install-manifest.json");
  struct Case {
    fs::path folder;
    std::string reason;
  };
  // Home appears twice, with and without a trailing separator, so both spellings must be refused.
  const std::vector<Case> cases{
      {home, "is the user's profile folder"}, {home / "", "is the user's profile folder"},
      {local, "is a known folder"},           {roaming, "is a known folder"},
      {desktop, "is a known folder"},         {tmp, "is the temporary folder"},
      {"/", "is a file-system root"},         {"", "an empty path names no folder"},
  };
  for (const Case& c : cases) {
    // Every real folder gets a valid record, so refusal cannot come from a missing record. The
    // root and the empty path get none.
    if (!c.folder.empty() && c.folder != "/") {
      zentarix::testing::write_file(c.folder / "install-manifest.json", record);
    }
    auto status = core::uninstall_app(c.folder, timings);
    ASSERT_FALSE(status) << c.folder;
    EXPECT_EQ(status.error().message, "refusing to uninstall " + c.folder.string());
    EXPECT_THAT(status.error().causes, ElementsAre(HasSubstr(c.reason))) << c.folder;
  }
  // The records written above are still in place, showing refusal happens before any removal.
  for (const fs::path& folder : {home, local, roaming, desktop, tmp}) {
    EXPECT_TRUE(fs::exists(folder / "install-manifest.json")) << folder;
  }
  EXPECT_TRUE(platform::registry_read_values(app_key()));
  EXPECT_TRUE(events.empty());
}

TEST_F(UninstallTest, StopsProcessesRunningFromTheDirectoryButNotFromASibling) {
  install();
  Child inside(place_sleeper(dir / "bin"), {"30"});
  fs::path sibling_dir = dir;
  // The sibling's path shares the install folder's text as a prefix. Only a separator after the
  // folder name can tell them apart.
  sibling_dir += "Bar";  // ".../ToolBar": its name extends the install dir's
  Child sibling(place_sleeper(sibling_dir), {"30"});
  ASSERT_GT(inside.pid(), 0);
  ASSERT_GT(sibling.pid(), 0);

  ASSERT_TRUE(uninstall());
  const int status = inside.wait();
  // The process inside is killed with SIGKILL, and exactly one 250 ms pause follows the sweep.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(sibling.running());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(sibling_dir / "app.exe"));

  const auto* stopped = find_event("terminated running process before uninstall");
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(field_of(*stopped, "pid"), std::to_string(inside.pid()));
  EXPECT_EQ(field_of(*stopped, "exe"), (dir / "bin" / "app.exe").string());
  const auto* total = find_event("terminated running processes inside install dir");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(field_of(*total, "killed"), "1");
  EXPECT_THAT(pauses, ElementsAre(milliseconds(250)));
}

TEST_F(UninstallTest, NoProcessInsideMeansNoPause) {
  install();
  // With nothing running inside, the sweep reports 0, does not pause, and logs nothing.
  EXPECT_EQ(core::terminate_processes_in_dir(dir, timings), 0u);
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(UninstallTest, RemovalSucceedingOnTheThirdAttempt) {
  install();
  int attempts = 0;
  timings.remove = [&attempts](const fs::path& target) -> zentarix::Status {
    // The first two attempts fail, and the third calls the real removal.
    if (++attempts < 3) return zentarix::fail("Device or resource busy (os error 16)");
    return core::remove_tree(target);
  };
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(attempts, 3);
  EXPECT_FALSE(fs::exists(dir));
  // Back-off starts at 100 ms and doubles after each failed attempt. Each failure logs a debug
  // event with the attempt number and the error.
  EXPECT_THAT(pauses, ElementsAre(milliseconds(100), milliseconds(200)));
  EXPECT_THAT(messages(), ElementsAre("uninstalling", "remove_dir_all attempt failed; backing off",
                                      "remove_dir_all attempt failed; backing off",
                                      "remove_dir_all succeeded on retry", "uninstall complete"));
  EXPECT_EQ(events[1].level, zentarix::log::Level::debug);
  EXPECT_EQ(field_of(events[1], "attempt"), "1");
  EXPECT_EQ(field_of(events[1], "error"), "Device or resource busy (os error 16)");
  EXPECT_EQ(field_of(events[2], "attempt"), "2");
  EXPECT_EQ(field_of(events[3], "attempt"), "3");
}

TEST_F(UninstallTest, AnAlreadyRemovedDirectoryNeedsNoAttempt) {
  int attempts = 0;
  timings.remove = [&attempts](const fs::path&) -> zentarix::Status {
    ++attempts;
    return {};
  };
  // A folder that does not exist counts as removed without calling the remove hook at all.
  EXPECT_TRUE(core::remove_install_dir(root / "gone", timings));
  EXPECT_EQ(attempts, 0);
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(UninstallTest, AfterFiveFailuresLeftoversAreScheduledForRestart) {
  install();
  fs::create_directories(dir / "data" / "deep");
  zentarix::testing::write_file(dir / "data" / "deep" / "file.bin", "x");
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  zentarix::testing::write_file(outside / "keep.txt", "keep");
  // A link inside the folder points at a directory outside it. Scheduling must list the link
  // itself and nothing behind it.
  fs::create_directory_symlink(outside, dir / "link");
  timings.remove = [](const fs::path&) -> zentarix::Status {
    return zentarix::fail("Device or resource busy (os error 16)");
  };

  ASSERT_TRUE(uninstall());
  // Five failed attempts give five doubling pauses, from 100 ms up to 1600 ms. After that,
  // leftovers are scheduled for deletion on reboot and the uninstall still succeeds.
  EXPECT_THAT(pauses, ElementsAre(milliseconds(100), milliseconds(200), milliseconds(400),
                                  milliseconds(800), milliseconds(1600)));
  const auto pending = platform::pending_restart_deletes();
  // Contents before their folder, the link as itself, the install dir last.
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(pending.back(), dir);
  auto position = [&pending](const fs::path& path) {
    return std::find(pending.begin(), pending.end(), path) - pending.begin();
  };
  EXPECT_LT(position(dir / "data" / "deep" / "file.bin"), position(dir / "data" / "deep"));
  EXPECT_LT(position(dir / "data" / "deep"), position(dir / "data"));
  EXPECT_LT(position(dir / "link"), static_cast<long>(pending.size()));
  for (const auto& path : pending) {
    EXPECT_EQ(path.string().find(outside.string()), std::string::npos) << path;
  }
  const std::vector<fs::path> expected_set{dir / "data",
                                           dir / "data" / "deep",
                                           dir / "data" / "deep" / "file.bin",
                                           dir / "install-manifest.json",
                                           dir / "link",
                                           dir / "tool.exe",
                                           dir};
  // Seven entries: six inside the folder plus the folder itself. The warning's count matches.
  EXPECT_THAT(pending, ::testing::UnorderedElementsAreArray(expected_set));

  const auto* scheduled = find_event(
      "uninstall scheduled 7 stragglers for delete-on-reboot; a Windows restart will finish the "
      "cleanup");
  ASSERT_NE(scheduled, nullptr);
  EXPECT_EQ(scheduled->level, zentarix::log::Level::warn);
  EXPECT_EQ(field_of(*scheduled, "scheduled"), "7");
  EXPECT_EQ(field_of(*scheduled, "dir"), dir.string());
  EXPECT_NE(find_event("uninstall complete"), nullptr);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(UninstallTest, OnlyTheDirectoryItselfScheduledStillSucceeds) {
  install();
  timings.remove = [](const fs::path&) -> zentarix::Status { return zentarix::fail("busy"); };
  std::vector<fs::path> requested;
  // Only the folder itself can be scheduled; every other entry is denied. One scheduled entry
  // still counts as success.
  timings.schedule = [this, &requested](const fs::path& path) -> zentarix::Status {
    requested.push_back(path);
    if (path == dir) return {};
    return zentarix::fail("Access is denied. (os error 5)");
  };
  ASSERT_TRUE(uninstall());
  ASSERT_FALSE(requested.empty());
  EXPECT_EQ(requested.back(), dir);
  const auto* scheduled = find_event(
      "uninstall scheduled 1 stragglers for delete-on-reboot; a Windows restart will finish the "
      "cleanup");
  ASSERT_NE(scheduled, nullptr);
  EXPECT_EQ(field_of(*scheduled, "scheduled"), "1");
}

TEST_F(UninstallTest, NothingScheduledIsAnErrorWithTheLastAttemptsText) {
  install();
  int attempts = 0;
  timings.remove = [&attempts](const fs::path&) -> zentarix::Status {
    // Each attempt fails with a numbered text, so the error can be shown to quote the fifth and
    // last attempt.
    return zentarix::fail("busy " + std::to_string(++attempts));
  };
  timings.schedule = [](const fs::path&) -> zentarix::Status { return zentarix::fail("denied"); };
  auto status = uninstall();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "remove install dir " + dir.string());
  EXPECT_THAT(status.error().causes,
              ElementsAre("failed to remove install dir after 5 attempts: busy 5"));
  // Five pauses for five attempts: a pause also follows the final failure.
  EXPECT_EQ(pauses.size(), 5u);
  EXPECT_EQ(find_event("uninstall complete"), nullptr);
  // Earlier steps are not undone when folder removal fails.
  EXPECT_FALSE(platform::registry_read_values(app_key()));  // earlier steps still ran
}

TEST_F(UninstallTest, ReadOnlyEntriesAreMadeWritableAndLinksAreNeverFollowed) {
  install();
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  zentarix::testing::write_file(outside / "keep.txt", "keep");
  ASSERT_TRUE(platform::set_readonly(outside / "keep.txt", true));
  fs::create_directory_symlink(outside, dir / "link-dir");
  fs::create_symlink(outside / "keep.txt", dir / "link-file");
  fs::create_directories(dir / "sub");
  zentarix::testing::write_file(dir / "sub" / "locked.txt", "x");
  ASSERT_TRUE(platform::set_readonly(dir / "sub" / "locked.txt", true));
  ASSERT_TRUE(platform::set_readonly(dir / "sub", true));
  ASSERT_TRUE(platform::set_readonly(dir / "tool.exe", true));
  ASSERT_TRUE(platform::set_readonly(dir, true));

  // Clears the read-only flag on the folder, its subfolder and its files. It does not follow
  // either link, so the outside file keeps its flag.
  core::clear_readonly_recursive(dir);
  for (const fs::path& path : {dir, dir / "sub", dir / "sub" / "locked.txt", dir / "tool.exe"}) {
    EXPECT_EQ(platform::is_readonly(path), false) << path;
  }
  EXPECT_EQ(platform::is_readonly(outside / "keep.txt"), true);

  // The folder is made read-only again to show that a full uninstall also clears the flags before
  // removing it.
  ASSERT_TRUE(platform::set_readonly(dir / "sub", true));
  ASSERT_TRUE(platform::set_readonly(dir, true));
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(zentarix::testing::read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(platform::is_readonly(outside / "keep.txt"), true);
  EXPECT_THAT(entry_names(outside), ElementsAre("keep.txt"));
}

TEST_F(UninstallTest, ALinkToAFolderOutsideIsOneEntryInEveryWalk) {
  fs::create_directories(dir / "sub");
  zentarix::testing::write_file(dir / "sub" / "a.txt", "a");
  ASSERT_TRUE(platform::set_readonly(dir / "sub" / "a.txt", true));
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "nested");
  zentarix::testing::write_file(outside / "keep.txt", "keep");
  zentarix::testing::write_file(outside / "nested" / "deep.txt", "deep");
  ASSERT_TRUE(platform::set_readonly(outside / "keep.txt", true));
  ASSERT_TRUE(platform::set_readonly(outside / "nested", true));
  fs::create_directory_symlink(outside, dir / "link");
  // Snapshots the read-only flags outside. Every walk below must leave this snapshot unchanged.
  const auto readonly_outside = [&outside] {
    std::vector<bool> flags;
    for (const fs::path& path : {outside, outside / "keep.txt", outside / "nested",
                                 outside / "nested" / "deep.txt"}) {
      flags.push_back(platform::is_readonly(path).value_or(false));
    }
    return flags;
  };
  const std::vector<bool> before = readonly_outside();
  ASSERT_EQ(before, (std::vector<bool>{false, true, true, false}));

  core::clear_readonly_recursive(dir);
  EXPECT_EQ(platform::is_readonly(dir / "sub" / "a.txt"), false);
  EXPECT_EQ(readonly_outside(), before);

  std::vector<fs::path> requested;
  std::uint64_t counter = 0;
  core::schedule_delete_on_reboot(dir, counter, [&requested](const fs::path& path) -> zentarix::Status {
    requested.push_back(path);
    return {};
  });
  // The link is listed once, as itself, and the folder passed in is not listed. The counter
  // advances once per listed entry.
  EXPECT_THAT(requested, ::testing::UnorderedElementsAre(dir / "sub" / "a.txt", dir / "sub", dir / "link"));
  EXPECT_EQ(counter, 3u);

  ASSERT_TRUE(platform::set_readonly(dir / "sub" / "a.txt", true));
  ASSERT_TRUE(core::remove_install_dir(dir, timings));
  // symlink_status also catches a leftover dangling link, which exists() would miss.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_TRUE(pauses.empty());  // the first attempt removed it
  EXPECT_EQ(readonly_outside(), before);
  EXPECT_EQ(zentarix::testing::read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(zentarix::testing::read_file(outside / "nested" / "deep.txt"), "deep");
  // Makes the outside subfolder writable again, clearing the flag set above, so the sandbox
  // teardown can remove it.
  ASSERT_TRUE(platform::set_readonly(outside / "nested", false));
}

TEST(UninstallPaths, ContainmentNeedsTheSeparatorAfterTheDirectory) {
  // The prefix always ends in exactly one separator. The empty path yields "/".
  const std::string prefix = core::containment_prefix("/apps/Foo");
  EXPECT_EQ(prefix, "/apps/Foo/");
  EXPECT_EQ(core::containment_prefix("/apps/Foo/"), "/apps/Foo/");
  EXPECT_EQ(core::containment_prefix(""), "/");
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {{"/apps/Foo/app.exe", true},     {"/apps/Foo/bin/app.exe", true},
                        {"/apps/FooBar/app.exe", false}, {"/apps/Foo", false},
                        {"/apps/foo/app.exe", false},  // this platform's case rule is exact
                        {"/apps/Fo/app.exe", false}};
  // Containment is a plain text prefix test: the folder itself, a sibling whose name extends it,
  // and a different case are all outside.
  for (const Case& c : cases) EXPECT_EQ(core::path_text_inside(c.path, prefix), c.inside) << c.path;
}

TEST(UninstallPaths, NormalizeResolvesExistingPathsAndKeepsOthers) {
  zentarix::testing::TempDir temp;
  fs::create_directories(temp.path() / "real");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "alias");
  // An existing path resolves through links to its canonical form. A missing one comes back
  // unchanged, ".." included.
  EXPECT_EQ(core::normalize_path(temp.path() / "alias"), fs::canonical(temp.path() / "real"));
  EXPECT_EQ(core::normalize_path(temp.path() / "missing" / ".."), temp.path() / "missing" / "..");
}

TEST(UninstallMarker, PresentWhenSetToValidUnicode) {
  struct Case {
    std::optional<std::string> value;
    bool present;
  };
  const std::vector<Case> cases{
      {std::nullopt, false}, {"", true}, {"1", true}, {"\xC3\xA9", true}, {"\xFF", false}};
  for (const Case& c : cases) {
    zentarix::testing::ScopedEnv marker("ZENTARIX_UNINSTALL_RELOCATED", c.value);
    EXPECT_EQ(core::relocation_marker_present(), c.present) << c.value.value_or("<unset>");
  }
}

TEST_F(UninstallTest, AHostOutsideTheDirectoryDoesNotRelocate) {
  install();
  // The test binary does not run from inside the folder, so no relocation happens and nothing is
  // copied to the temporary folder.
  auto relocated = core::relocate_uninstaller(dir);
  ASSERT_TRUE(relocated);
  EXPECT_FALSE(*relocated);
  EXPECT_TRUE(fs::is_empty(tmp));
}

class RelocationTest : public UninstallTest {
 protected:
  RelocationTest() : report(root / "report.txt") {
    // The spawned helper inherits this and appends its report lines to the file.
    set_env("ZENTARIX_TEST_REPORT", report.string());
  }

  // Starts the helper from inside the install folder.
  std::unique_ptr<Child> start_helper(const std::string& dir_argument) {
    // The helper is copied inside the install folder, so it runs from the directory it must
    // delete.
    const fs::path helper = dir / "uninstaller.exe";
    fs::copy_file(ZENTARIX_UNINSTALL_HELPER, helper);
    return std::make_unique<Child>(helper, std::vector<std::string>{"--uninstall", dir_argument});
  }

  std::vector<std::string> report_lines() const { return zentarix::testing::read_lines(report); }
  std::optional<std::string> wait_for_line(const std::string& start) const {
    return zentarix::testing::wait_for_line(report, start);
  }

  fs::path report;
};

TEST_F(RelocationTest, AnUninstallerInsideTheDirectoryHandsOverToACopyInTemp) {
  install();
  // A trailing separator on the argument must still resolve to the same install folder.
  const std::string dir_argument = dir.string() + "/";
  auto original = start_helper(dir_argument);
  ASSERT_GT(original->pid(), 0);

  const auto relocated_result = wait_for_line("marker=\"1\" dir=");
  ASSERT_TRUE(relocated_result) << ::testing::PrintToString(report_lines());
  // The copy runs with marker "1" and reports success for the very argument it was handed.
  EXPECT_EQ(*relocated_result, "marker=\"1\" dir=" + dir_argument + " result=ok");

  // The original ends by itself, or is stopped by its copy's sweep before it
  // could report; when it ended by itself it reports success.
  const int status = original->wait();
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(exited || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;

  const auto lines = report_lines();
  const auto handed_over = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(
        "marker=unset event=uninstaller self-relocated to %TEMP% to escape install-dir lock");
  });
  ASSERT_NE(handed_over, lines.end());
  EXPECT_THAT(*handed_over, HasSubstr(" from=" + (dir / "uninstaller.exe").string() + " "));
  // Takes everything after " to=", so this relies on "to" being the last field of the hand-over
  // line.
  const std::string to = handed_over->substr(handed_over->find(" to=") + 4);
  EXPECT_EQ(fs::path(to).parent_path(), tmp);
  // The copy's name embeds a random version-4 UUID.
  EXPECT_TRUE(std::regex_match(
      fs::path(to).filename().string(),
      std::regex("zentarix-helper-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                 "[0-9a-f]{12}\\.exe")));
  EXPECT_TRUE(fs::exists(to));  // the copy is never removed
  if (exited) {
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                           "marker=unset event=relocated uninstaller spawned; exiting original "
                           "process")));
    EXPECT_THAT(lines, ::testing::Contains("marker=unset dir=" + dir_argument + " result=ok"));
  }
  // The original never read the record: its only events are the hand-over.
  for (const auto& line : lines) {
    if (line.starts_with("marker=unset")) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("event=uninstalling")));
    }
  }

  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(platform::registry_read_values(app_key()));
  EXPECT_FALSE(fs::exists(programs() / "Tool.lnk"));
}

TEST_F(RelocationTest, AnEmptyMarkerRunsTheUninstallInPlace) {
  install();
  // An empty marker counts as present, so the helper skips relocation and uninstalls where it
  // stands.
  set_env("ZENTARIX_UNINSTALL_RELOCATED", "");
  auto helper = start_helper(dir.string());
  const int status = helper->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(report_lines(),
              ::testing::Contains("marker=\"\" dir=" + dir.string() + " result=ok"));
  EXPECT_TRUE(fs::is_empty(tmp));  // no relocated copy
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace zentarix_test
