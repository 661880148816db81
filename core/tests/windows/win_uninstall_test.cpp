/*
 * Exercises the Windows uninstall helpers against real processes, files and links: ASCII-only case
 * folding when testing whether a path lies in a folder, path normalization, stopping processes by
 * image folder, reinstalling over a running executable, removing read-only trees, and falling back
 * to deletes scheduled for the restart. `Child` starts copies of the test helper and stops any
 * still running when it goes out of scope. The fixtures take a temporary folder, `install_into`,
 * `payload` and `app_key` from `WinAppTest`. The relocation test reads the report file that the
 * uninstaller helper writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "win_app_fixture.hpp"
#include "zentarix/testing/directory_link.hpp"
#include "zentarix/testing/report_lines.hpp"

namespace zentarix_win_test {
namespace {

namespace core = zentarix::core;
namespace platform = zentarix::platform;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

// One-millisecond backoff and post-kill waits keep the retry loops in these tests from adding real
// delay.
const core::UninstallTimings kShortWaits{.first_backoff = milliseconds(1), .after_kill = milliseconds(1)};

// A process started from a copy of the test helper, waited for and, if
// still running at the end, stopped.
class Child {
 public:
  // The command line repeats the quoted executable path as argv[0] before the arguments. It must
  // be a writable buffer, which is why `line.data()` is passed: CreateProcessW may modify it.
  Child(const fs::path& exe, const std::wstring& arguments) {
    std::wstring line = L"\"" + exe.native() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info_)) {
      // Only the process handle is used later, so the thread handle is closed at once.
      CloseHandle(info_.hThread);
    } else {
      // A null process handle marks a failed start: `started()` then returns false and the
      // destructor does nothing.
      info_.hProcess = nullptr;
    }
  }
  ~Child() {
    if (info_.hProcess == nullptr) return;
    // A zero timeout only polls. A child that is still running is killed with exit code 9, so no
    // helper outlives its test.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 9);
    CloseHandle(info_.hProcess);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return info_.hProcess != nullptr; }
  // The exit code, or none while it runs after `within`.
  std::optional<DWORD> exit_code(milliseconds within) const {
    // Any result other than WAIT_OBJECT_0 within the timeout, including a timeout, gives none. A
    // zero duration therefore asks "has it already exited?".
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(within.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
};

// `containment_prefix` lowers the ASCII letters and appends one backslash ("c:\\apps\\FOO" becomes
// "c:\\apps\\foo\\"). Because of that separator, "FooBar" does not match the prefix "foo\\".
TEST(WinContainment, IgnoresTheCaseOfAsciiLettersOnly) {
  const std::string prefix = core::containment_prefix("c:\\apps\\FOO");
  EXPECT_EQ(prefix, "c:\\apps\\foo\\");
  EXPECT_TRUE(core::path_text_inside("C:\\Apps\\Foo\\app.exe", prefix));
  EXPECT_TRUE(core::path_text_inside("C:\\APPS\\foo\\bin\\x.exe", core::containment_prefix("C:\\Apps\\Foo\\")));
  EXPECT_FALSE(core::path_text_inside("C:\\Apps\\FooBar\\app.exe", prefix));
  // É (U+00C9) and é (U+00E9) differ: only A to Z are folded.
  EXPECT_FALSE(core::path_text_inside("C:\\\xC3\x89t\xC3\xA9\\app.exe",
                                      core::containment_prefix("C:\\\xC3\xA9t\xC3\xA9")));
  // The É is the same on both sides and only "T" differs from "t", so this does match.
  EXPECT_TRUE(core::path_text_inside("C:\\\xC3\x89T\\app.exe", core::containment_prefix("c:\\\xC3\x89t")));
}

// For an existing folder, the normalized path equals the system's canonical path without its
// "\\\\?\\" prefix, with "sub/." resolved to the stored spelling "Sub". A path that does not exist
// comes back unchanged.
TEST(WinNormalizePath, DropsTheLongPathPrefixOfExistingPathsOnly) {
  zentarix::testing::TempDir temp;
  fs::create_directories(temp.path() / "Sub");
  const fs::path normal = core::normalize_path(temp.path() / "sub" / ".");
  EXPECT_FALSE(normal.native().starts_with(L"\\\\?\\")) << normal.string();
  auto canonical = platform::canonical_path(temp.path() / "Sub");
  ASSERT_TRUE(canonical);
  EXPECT_EQ(L"\\\\?\\" + normal.native(), canonical->native());
  const fs::path missing = temp.path() / "missing";
  EXPECT_EQ(core::normalize_path(missing), missing);
}

class WinSweepTest : public WinAppTest {
 protected:
  // A copy of the helper at `exe`, started to wait for up to 30 s.
  std::unique_ptr<Child> start_waiting(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(ZENTARIX_WIN_TEST_HELPER, exe);
    auto child = std::make_unique<Child>(exe, L"wait 30");
    EXPECT_TRUE(child->started()) << exe.string();
    return child;
  }
};

// Two helpers run from "Foo\\bin" and "FooBar". The sweep is given the folder in a different case
// and must count and stop only the first. The test expects that helper to exit with code 1, while
// the sibling is still running when polled.
TEST_F(WinSweepTest, StopsProcessesInsideTheFolderButNotInASiblingThatExtendsItsName) {
  const fs::path foo = temp.path() / "Apps" / "Foo";
  auto inside = start_waiting(foo / "bin" / "app.exe");
  auto sibling = start_waiting(temp.path() / "Apps" / "FooBar" / "app.exe");
  std::this_thread::sleep_for(milliseconds(300));  // both have started their images

  // The folder named in another case still holds the process.
  const fs::path other_case = temp.path() / "APPS" / "foo";
  EXPECT_EQ(core::terminate_processes_in_dir(other_case, kShortWaits), 1u);
  EXPECT_EQ(inside->exit_code(milliseconds(10'000)), std::optional<DWORD>(1));
  EXPECT_EQ(sibling->exit_code(milliseconds(0)), std::nullopt);
}

// The payload becomes a runnable copy of the helper, so the first install leaves an executable
// that can be started and kept busy. It is then marked read-only and hidden. The second install
// must still write the new payload's bytes over it, and it must leave the running process alive.
TEST_F(WinSweepTest, AReinstallReplacesAnExecutableThatIsRunningReadOnlyAndHidden) {
  const std::string dir = platform::path_to_text(temp.path() / "Apps" / "Busy");
  fs::copy_file(ZENTARIX_WIN_TEST_HELPER, payload, fs::copy_options::overwrite_existing);
  auto first = install_into(dir);
  ASSERT_TRUE(first) << first.error().full_text();
  Child running(first->exe_path, L"wait 30");
  ASSERT_TRUE(running.started());
  std::this_thread::sleep_for(milliseconds(300));  // its image is mapped
  ASSERT_TRUE(SetFileAttributesW(first->exe_path.c_str(),
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  zentarix::testing::write_file(payload, "MZ new build");
  auto second = install_into(dir);
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_EQ(zentarix::testing::read_file(second->exe_path), "MZ new build");
  EXPECT_EQ(running.exit_code(milliseconds(0)), std::nullopt) << "an install stops nothing";
}

// `clear_readonly_recursive` clears read-only flags at every depth. The file is then made
// read-only again to check that `remove_install_dir` also clears flags on its own before it
// deletes.
TEST_F(WinSweepTest, ReadOnlyFilesAreClearedAndTheFolderRemoved) {
  const fs::path dir = temp.path() / "ro";
  fs::create_directories(dir / "sub" / "deeper");
  for (const auto& file : {dir / "a.txt", dir / "sub" / "b.txt", dir / "sub" / "deeper" / "c.txt"}) {
    zentarix::testing::write_file(file, "x");
    ASSERT_TRUE(platform::set_readonly(file, true));
  }
  core::clear_readonly_recursive(dir);
  for (const auto& file : {dir / "a.txt", dir / "sub" / "b.txt", dir / "sub" / "deeper" / "c.txt"}) {
    EXPECT_FALSE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY) << file.string();
  }
  ASSERT_TRUE(platform::set_readonly(dir / "a.txt", true));  // made read-only again: cleared per attempt
  auto removed = core::remove_install_dir(dir, kShortWaits);
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(fs::exists(dir));
}

// `remove` is replaced so that it always fails with a sharing-violation message, and `pause` is
// replaced with a no-op so the retries cost nothing. The test expects exactly 5 attempts. Removal
// then still reports success, because every entry is put on the pending restart-delete list.
TEST_F(WinSweepTest, AFolderThatWillNotGoIsScheduledForTheRestart) {
  const fs::path dir = temp.path() / "held";
  fs::create_directories(dir / "sub");
  zentarix::testing::write_file(dir / "sub" / "locked.dll", "x");
  zentarix::testing::write_file(dir / "top.txt", "x");
  core::UninstallTimings timings = kShortWaits;
  int attempts = 0;
  timings.pause = [](milliseconds) {};
  timings.remove = [&attempts](const fs::path&) -> zentarix::Status {
    ++attempts;
    return zentarix::fail("The process cannot access the file because it is being used by another process. (os error 32)");
  };
  auto removed = core::remove_install_dir(dir, timings);
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_EQ(attempts, 5);
  const auto pending = platform::pending_restart_deletes();
  for (const auto& path : {dir / "sub" / "locked.dll", dir / "sub", dir / "top.txt", dir}) {
    EXPECT_TRUE(std::ranges::any_of(pending, [&](const fs::path& p) {
      return same_path_text(p.native(), path.native());
    })) << path.string() << " is not pending";
  }
  // The folder itself comes after everything inside it.
  const auto position = [&](const fs::path& path) {
    // Each position is an index into the pending list. The comparisons require every child to be
    // listed before its parent folder, since a folder can only be deleted once it is empty.
    return std::ranges::find_if(pending, [&](const fs::path& p) {
             return same_path_text(p.native(), path.native());
           }) - pending.begin();
  };
  EXPECT_LT(position(dir / "sub" / "locked.dll"), position(dir / "sub"));
  EXPECT_LT(position(dir / "sub"), position(dir));
  EXPECT_LT(position(dir / "top.txt"), position(dir));
}

// "link" is a directory link inside the install folder that points to a read-only tree outside it.
// Clearing flags, scheduling deletes and removing the folder must all treat the link as a single
// entry. The outside files must keep both their content and their read-only flag.
TEST_F(WinSweepTest, ALinkToAFolderOutsideIsNeverEntered) {
  const fs::path dir = temp.path() / "linked";
  fs::create_directories(dir / "sub");
  zentarix::testing::write_file(dir / "sub" / "a.txt", "a");
  ASSERT_TRUE(platform::set_readonly(dir / "sub" / "a.txt", true));
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside / "nested");
  zentarix::testing::write_file(outside / "keep.txt", "keep");
  zentarix::testing::write_file(outside / "nested" / "deep.txt", "deep");
  ASSERT_TRUE(platform::set_readonly(outside / "keep.txt", true));
  ASSERT_TRUE(platform::set_readonly(outside / "nested" / "deep.txt", true));
  const fs::path link = dir / "link";
  auto linked = zentarix::testing::make_directory_link(outside, link);
  ASSERT_TRUE(linked) << linked.error().full_text();
  struct RemoveLinkAtEnd {
    fs::path link;
    // The link is removed even when an assertion ends the test early. `symlink_status` checks the
    // link itself without following it.
    ~RemoveLinkAtEnd() {
      if (fs::exists(fs::symlink_status(link))) (void)zentarix::testing::remove_directory_link(link);
    }
  } remove_link_at_end{link};
  const auto expect_outside_untouched = [&outside] {
    EXPECT_EQ(zentarix::testing::read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(zentarix::testing::read_file(outside / "nested" / "deep.txt"), "deep");
    EXPECT_EQ(platform::is_readonly(outside / "keep.txt"), true);
    EXPECT_EQ(platform::is_readonly(outside / "nested" / "deep.txt"), true);
  };

  core::clear_readonly_recursive(dir);
  EXPECT_EQ(platform::is_readonly(dir / "sub" / "a.txt"), false);
  expect_outside_untouched();

  std::vector<fs::path> requested;
  std::uint64_t counter = 0;
  // With a recording callback, the test expects exactly three requests: a.txt, sub and the link
  // itself, each requested once, with nothing requested beneath the link.
  core::schedule_delete_on_reboot(dir, counter, [&requested](const fs::path& path) -> zentarix::Status {
    requested.push_back(path);
    return {};
  });
  EXPECT_EQ(counter, 3u);
  ASSERT_EQ(requested.size(), 3u);
  for (const fs::path& path : {dir / "sub" / "a.txt", dir / "sub", link}) {
    EXPECT_EQ(std::ranges::count_if(requested, [&](const fs::path& p) {
                return same_path_text(p.native(), path.native());
              }), 1) << path.string();
  }

  // Wine cannot remove a host link through Win32, so there the uninstall
  // ends in the restart fall-back with the link itself scheduled.
  core::UninstallTimings timings = kShortWaits;
  timings.pause = [](milliseconds) {};
  std::vector<fs::path> scheduled;
  timings.schedule = [&scheduled](const fs::path& path) -> zentarix::Status {
    scheduled.push_back(path);
    return {};
  };
  ASSERT_TRUE(platform::set_readonly(dir / "sub" / "a.txt", true));
  auto removed = core::remove_install_dir(dir, timings);
  ASSERT_TRUE(removed) << removed.error().full_text();
  if (zentarix::testing::running_under_wine()) {
    EXPECT_TRUE(std::ranges::any_of(scheduled, [&](const fs::path& p) {
      return same_path_text(p.native(), link.native());
    }));
  } else {
    EXPECT_TRUE(scheduled.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  }
  // Whichever path ran above, nothing that was scheduled may lie beneath the link.
  for (const fs::path& path : scheduled) {
    EXPECT_FALSE(path.native().starts_with(link.native() + L"\\")) << path.string();
  }
  expect_outside_untouched();
}

// Points the helpers' report at a file in the temporary folder and unsets the relocation variable,
// so that the started uninstaller behaves as the original copy. The `ScopedEnv` objects are held
// for the fixture's lifetime.
class WinRelocationTest : public WinAppTest {
 protected:
  WinRelocationTest() {
    env.emplace_back(std::make_unique<zentarix::testing::ScopedEnv>("ZENTARIX_TEST_REPORT", report.string()));
    env.emplace_back(std::make_unique<zentarix::testing::ScopedEnv>("ZENTARIX_UNINSTALL_RELOCATED", std::nullopt));
  }
  std::vector<std::string> report_lines() const { return zentarix::testing::read_lines(report); }
  std::optional<std::string> wait_for_line(const std::string& start) const {
    return zentarix::testing::wait_for_line(report, start);
  }

  // `report` is declared before `env`, so it is already initialized when the constructor body
  // reads it.
  fs::path report = temp.path() / "report.txt";
  std::vector<std::unique_ptr<zentarix::testing::ScopedEnv>> env;
};

// The uninstaller runs from inside the folder it removes. It is given the folder in upper case
// with a trailing separator. The quoted argument ends in two backslashes before the closing quote:
// under the usual Windows argument rules that yields one literal backslash and ends the quote, so
// the helper receives "...\\TOOL\\".
TEST_F(WinRelocationTest, AnUninstallerInsideTheFolderHandsOverToACopyInTemp) {
  const std::string dir = platform::path_to_text(temp.path() / "Apps" / "Tool");
  ASSERT_TRUE(install_into(dir));
  const fs::path uninstaller = fs::path(dir) / "uninstaller.exe";
  fs::copy_file(ZENTARIX_UNINSTALL_HELPER, uninstaller);
  // The folder given in another case, with a trailing separator.
  std::string argument = dir + "\\";
  std::transform(argument.begin(), argument.end(), argument.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  Child original(uninstaller, L"--uninstall \"" + fs::path(argument).native() + L"\\\"");
  ASSERT_TRUE(original.started());

  // "marker=\"1\"" lines come from the relocated copy. The first such line must echo the exact
  // argument text and report success.
  const auto relocated = wait_for_line("marker=\"1\" dir=");
  ASSERT_TRUE(relocated) << ::testing::PrintToString(report_lines());
  EXPECT_EQ(*relocated, "marker=\"1\" dir=" + argument + " result=ok");

  const auto lines = report_lines();
  const auto handed_over = std::ranges::find_if(lines, [](const std::string& line) {
    // "marker=unset" lines come from the original process. One of them must record the hand-over,
    // naming the original path and the copy.
    return line.starts_with("marker=unset event=uninstaller self-relocated to %TEMP% to escape install-dir lock");
  });
  ASSERT_NE(handed_over, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_THAT(*handed_over, HasSubstr(" from=" + platform::path_to_text(uninstaller) + " "));
  // The offset 4 is the length of " to=", so the copy's path is everything after that key.
  const fs::path to(handed_over->substr(handed_over->find(" to=") + 4));
  // The temporary folder as the system reports it ends in a backslash.
  EXPECT_TRUE(same_path_text(to.parent_path().native() + L"\\", platform::temp_folder().native()))
      << to.string();
  // The copy's name embeds a lower-case version-4 UUID: the "4" at the start of the third group
  // and the variant digit 8, 9, a or b at the start of the fourth.
  EXPECT_TRUE(std::regex_match(to.filename().string(),
                               std::regex("zentarix-helper-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                          "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.exe")));
  EXPECT_TRUE(fs::exists(to));
  // The original only hands over; no line from it may report the uninstall itself.
  for (const auto& line : lines) {
    if (line.starts_with("marker=unset")) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("event=uninstalling")));
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(dir)));
  EXPECT_FALSE(platform::registry_read_values(app_key()));
  std::error_code ignored;
  fs::remove(to, ignored);  // the copy is never removed by the uninstaller itself
}

}  // namespace
}  // namespace zentarix_win_test
