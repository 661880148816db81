// What a normal (unelevated) user on Windows meets: no console window for a
// captured child, detached starts inside a job, restart deletes without the
// session manager's rights, paths beyond 260 characters, short names and
// shares.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "../../windows/support.hpp"
#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// The test helper's path as narrow text, the form captured_spawn and run_captured take here.
const std::string helper = fs::path(ZENTARIX_WIN_TEST_HELPER).string();

TEST(WinSpawnRecord, ACapturedChildOpensNoConsoleWindow) {
  // With no variables given, the record shows CREATE_NO_WINDOW alone and no environment block.
  auto record = captured_spawn(helper, {"echo", "0"}, {});
  ASSERT_TRUE(record) << record.error().full_text();
  EXPECT_EQ(record->creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_FALSE(record->environment);

  auto with_env = captured_spawn(helper, {}, {{"ZENTARIX_SIGNED_FILE", "x"}});
  ASSERT_TRUE(with_env);
  EXPECT_EQ(with_env->creation_flags,
            static_cast<DWORD>(CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT));
  ASSERT_TRUE(with_env->environment);
  // The search covers the nulls on both sides, 24 characters, so it matches only a whole
  // NAME=value entry in the null-separated block; the explicit count is needed because the literal
  // would otherwise stop at its first null.
  EXPECT_NE(with_env->environment->find(L"\0ZENTARIX_SIGNED_FILE=x\0", 0, 24), std::wstring::npos);

  // The child does run that way, its output captured.
  auto run = run_captured(helper, {"echo", "3", "out"});
  ASSERT_TRUE(run) << run.error().full_text();
  EXPECT_EQ(run->exit_code, 3);
  // echo 3 out makes the helper exit with 3 and print "out" and a newline.
  EXPECT_EQ(run->stdout_bytes, "out\n");
}

TEST(WinSpawnRecord, ADetachedChildLeavesTheConsoleAndTheJob) {
  const auto record = detached_spawn(fs::path(helper), {"--uninstall", "C:\\Apps\\My Foo\\"}, {});
  EXPECT_EQ(record.creation_flags, static_cast<DWORD>(DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB |
                                                      CREATE_UNICODE_ENVIRONMENT));
  // The trailing backslash is doubled before the closing quote.
  EXPECT_TRUE(record.command_line.ends_with(L" --uninstall \"C:\\Apps\\My Foo\\\\\""));
}

// Inside a job that forbids breaking away, asking for it is refused; the
// start is made again without it.
TEST(WinSpawnDetached, InsideAJobThatForbidsBreakingAwayTheChildStillStarts) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};  // no JOB_OBJECT_LIMIT_BREAKAWAY_OK
  // Limits without the breakaway flag make a start with CREATE_BREAKAWAY_FROM_JOB fail inside this
  // job.
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
    GTEST_SKIP() << "this system cannot put the test in a job";
  }
  const auto record = detached_spawn(fs::path(helper), {"wait", "0"}, {});
  // NUL opened for reading serves as all three standard handles of the child.
  OwnedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  // start makes one attempt with the record's flags, breakaway included, so here it must be
  // refused with ERROR_ACCESS_DENIED.
  auto plain = start(record, input.handle, input.handle, input.handle);
  if (plain) {
    CloseHandle(plain->hThread);
    CloseHandle(plain->hProcess);
    GTEST_SKIP() << "this system lets a job's process break away regardless";
  }
  EXPECT_EQ(plain.error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  auto retried = start_detached(record, input.handle, input.handle, input.handle);
  ASSERT_TRUE(retried) << "error " << retried.error();
  CloseHandle(retried->hThread);
  CloseHandle(retried->hProcess);
  CloseHandle(job);
}

class WinRestartDeleteFallback : public ::testing::Test {
 protected:
  testing::TempDir temp;
  // The pending list is looked for under folders.local_app_data(), which lies inside temp.
  testing::ScopedUserFolders folders{temp.path() / "user"};
  // Clears the refusal switch so later tests take the real restart-delete path.
  void TearDown() override { set_restart_delete_refused_for_tests(false); }
};

TEST_F(WinRestartDeleteFallback, ARefusedRequestIsListedAndDeletedAtTheNextStart) {
  const fs::path dir = temp.path() / "Held App";
  fs::create_directories(dir / "sub");
  const fs::path file = dir / "sub" / "held.dll";
  testing::write_file(file, "x");
  ASSERT_TRUE(set_readonly(file, true));

  // With the switch on, the restart-delete request counts as refused and each path is appended to
  // the pending list instead.
  set_restart_delete_refused_for_tests(true);
  auto listed_file = schedule_delete_at_restart(file);
  ASSERT_TRUE(listed_file) << listed_file.error().full_text();
  auto listed_dir = schedule_delete_at_restart(dir);
  ASSERT_TRUE(listed_dir) << listed_dir.error().full_text();
  // A path that is not there is not kept for later.
  EXPECT_FALSE(schedule_delete_at_restart(temp.path() / "gone"));

  const fs::path list = folders.local_app_data() / "Zentarix" / "pending-restart-deletes";
  ASSERT_TRUE(fs::exists(list));
  // Each list line is the path's UTF-8 text with every backslash doubled and a newline at the end.
  const auto line = [](const fs::path& path) {
    std::string escaped;
    for (const char c : path_to_text(path)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped + "\n";
  };
  EXPECT_EQ(testing::read_file(list), line(file) + line(dir));
  const auto pending = pending_restart_deletes();
  // Only the last two entries are checked; earlier ones may already be in the list.
  ASSERT_GE(pending.size(), 2u);
  EXPECT_EQ(pending[pending.size() - 2], file);
  EXPECT_EQ(pending.back(), dir);
  EXPECT_TRUE(fs::exists(file));  // nothing happens before the next start

  // Still held: it stays listed.
  {
    // The handle shares only reading, so held.dll cannot be deleted while it is open and both
    // entries stay; the count returned is the entries still left.
    OwnedHandle held(CreateFileW(long_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(retry_pending_deletes(), 2u);
  }
  // With the handle closed both entries go, the read-only file included, and the emptied list file
  // is removed.
  EXPECT_EQ(retry_pending_deletes(), 0u);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(list));
}

// A tree deeper than 260 characters, as an app may write into its own folder.
TEST(WinLongPaths, EveryFileCallReachesBeyond260Characters) {
  testing::TempDir temp;
  // Segments of 60 characters are appended until the path reaches at least 400 characters, well
  // past 260.
  const std::wstring segment(60, L'd');
  const fs::path top = temp.path() / segment;
  fs::path deep = top;
  while (deep.native().size() < 400) deep /= segment;
  // The seam takes the prefix itself: without it Windows stops at 260 characters.
  for (fs::path part = top;; part /= segment) {
    auto made = create_owner_only_folder(part);
    ASSERT_TRUE(made) << made.error().full_text();
    if (part == deep) break;
  }
  const fs::path file = deep / "data.bin";
  ASSERT_TRUE(write_file_atomically(file, "payload"));
  ASSERT_TRUE(platform::copy_file(file, deep / "copy.bin"));
  ASSERT_TRUE(set_readonly(deep / "copy.bin", true));
  EXPECT_EQ(is_readonly(deep / "copy.bin"), true);
  ASSERT_TRUE(set_readonly(deep / "copy.bin", false));
  ASSERT_TRUE(create_owner_only_folder(deep / "empty"));
  // The calls an install makes its new executable with.
  EXPECT_EQ(entry_kind(file), EntryKind::regular_file);
  EXPECT_EQ(entry_kind(deep / "empty"), EntryKind::directory);
  EXPECT_EQ(entry_kind(deep / "absent"), EntryKind::missing);
  ASSERT_TRUE(copy_file_to_new(file, deep / "fresh.bin"));
  // copy_file_to_new refuses a target that already exists, so the second copy fails.
  EXPECT_FALSE(copy_file_to_new(file, deep / "fresh.bin"));
  ASSERT_TRUE(rename_no_replace(deep / "fresh.bin", deep / "gone.bin"));
  EXPECT_EQ(entry_kind(deep / "fresh.bin"), EntryKind::missing);
  for (const fs::path& entry : {deep / "gone.bin", deep / "empty"}) {
    const auto removed = remove_entry(entry);
    ASSERT_TRUE(removed) << removed.error().full_text();
    // The check also goes through long_path, since at this depth the plain form would fail whether
    // or not the entry exists.
    EXPECT_EQ(GetFileAttributesW(long_path(entry).c_str()), INVALID_FILE_ATTRIBUTES);
  }

  // Wine's folder listing and final-path query stop at 260 characters even
  // in the long form (ERROR_MORE_DATA); Windows lists, names and removes the
  // whole tree.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    // Removes the tree bottom-up with raw Win32 calls on the long form so the temp folder can be
    // cleaned before skipping; the file deletes simply fail on levels without those files.
    for (fs::path part = deep; part != temp.path(); part = part.parent_path()) {
      DeleteFileW(long_path(part / "data.bin").c_str());
      DeleteFileW(long_path(part / "copy.bin").c_str());
      RemoveDirectoryW(long_path(part).c_str());
    }
    GTEST_SKIP() << "Wine cannot list a folder beyond 260 characters";
  }
  auto canonical = canonical_path(file);
  ASSERT_TRUE(canonical) << canonical.error().full_text();
  // The ending shows the whole deep path was resolved, not cut at 260 characters.
  EXPECT_TRUE(canonical->native().ends_with(segment + L"\\data.bin"));
  auto listed = list_folder(deep);
  ASSERT_TRUE(listed) << listed.error().full_text();
  // deep now holds data.bin and copy.bin; gone.bin and empty were removed above.
  EXPECT_EQ(listed->size(), 2u);
  ASSERT_TRUE(set_readonly(deep / "copy.bin", true));
  EXPECT_FALSE(remove_tree(top));  // the read-only copy stops it
  ASSERT_TRUE(set_readonly(deep / "copy.bin", false));
  ASSERT_TRUE(remove_tree(top));
  EXPECT_EQ(GetFileAttributesW(long_path(top).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WinLongPaths, EachKindOfPathGetsItsLongForm) {
  testing::TempDir temp;
  // The relative case resolves against the current folder, set here to temp.
  win_tests::ScopedCurrentFolder in_temp(temp.path());
  const std::wstring current = fs::current_path().native();
  const struct {
    std::wstring path;
    std::wstring long_form;
  } cases[] = {
      {L"C:\\Apps\\..\\Tools/Foo", L"C:\\Tools\\Foo"},  // short: plain, cleaned
      {L"C:\\" + std::wstring(300, L'a'), L"\\\\?\\C:\\" + std::wstring(300, L'a')},
      {L"\\\\server\\share\\" + std::wstring(300, L'b'),
       L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'b')},
      {L"\\\\?\\C:\\Apps\\.\\kept", L"\\\\?\\C:\\Apps\\.\\kept"},
      {L"relative", current + (current.ends_with(L"\\") ? L"" : L"\\") + L"relative"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_path(fs::path(c.path)), c.long_form) << fs::path(c.path).string();
  }
}

TEST(WinLongPaths, ThePrefixIsDroppedForDrivesAndShares) {
  EXPECT_EQ(without_long_path_prefix("\\\\?\\C:\\Apps\\Foo"), "C:\\Apps\\Foo");
  EXPECT_EQ(without_long_path_prefix("\\\\?\\UNC\\server\\share\\Foo"), "\\\\server\\share\\Foo");
  EXPECT_EQ(without_long_path_prefix("C:\\Apps"), "C:\\Apps");
  EXPECT_EQ(without_long_path_prefix("\\\\server\\share"), "\\\\server\\share");
}

// 8.3 names (C:\\PROGRA~1) of one folder compare equal to its long name.
TEST(WinShortNames, CanonicalFormsAndTheTempFolderUseLongNames) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "A Rather Long Folder Name";
  fs::create_directory(folder);
  wchar_t buffer[MAX_PATH * 4];
  // On success the length excludes the terminator; on failure it is 0.
  const DWORD length = GetShortPathNameW(folder.c_str(), buffer, MAX_PATH * 4);
  ASSERT_GT(length, 0u);
  const fs::path short_form(std::wstring(buffer, length));
  // Volumes that keep no 8.3 names hand back the long name, leaving nothing to compare.
  if (win_tests::same_path_text(short_form.native(), folder.native())) {
    GTEST_SKIP() << "this volume keeps no short names";
  }
  EXPECT_TRUE(win_tests::same_path_text(expand_short_names(short_form).native(), folder.native()));
  auto from_short = canonical_path(short_form);
  auto from_long = canonical_path(folder);
  ASSERT_TRUE(from_short && from_long);
  // Both spellings must resolve to identical text, not merely text equal without case.
  EXPECT_EQ(*from_short, *from_long);

  // TMP and TEMP both hold the short form, so temp_folder must expand short names whichever
  // variable it reads.
  win_tests::ScopedVariable tmp(L"TMP", short_form.native());
  win_tests::ScopedVariable temp_variable(L"TEMP", short_form.native());
  // The expected value ends in a backslash, the form temp_folder returns here.
  EXPECT_TRUE(win_tests::same_path_text(temp_folder().native(), folder.native() + L"\\"))
      << temp_folder().string();
}

TEST(WinEnvironment, VariablesAreReadAsUnicode) {
  win_tests::ScopedVariable set(L"ZENTARIX_TEST_TEXT", L"caf\u00E9 \u20AC \U0001F600");
  EXPECT_EQ(environment_variable("ZENTARIX_TEST_TEXT"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  win_tests::ScopedVariable empty(L"ZENTARIX_TEST_EMPTY", L"");
  // An empty variable gives an empty string, unlike a variable never set, which gives no value.
  EXPECT_EQ(environment_variable("ZENTARIX_TEST_EMPTY"), "");
  win_tests::ScopedVariable broken(L"ZENTARIX_TEST_BROKEN", std::wstring(1, wchar_t(0xD800)) + L"x");
  // A lone high surrogate cannot become UTF-8, and environment_variable gives no value rather than
  // replacement text.
  EXPECT_EQ(environment_variable("ZENTARIX_TEST_BROKEN"), std::nullopt);
  EXPECT_EQ(environment_variable("ZENTARIX_TEST_NEVER_SET"), std::nullopt);
  // A 5000-character value checks that a long value comes back in full.
  const std::wstring long_value(5000, L'v');
  win_tests::ScopedVariable big(L"ZENTARIX_TEST_LONG", long_value);
  EXPECT_EQ(environment_variable("ZENTARIX_TEST_LONG"), std::string(5000, 'v'));
}

}  // namespace
}  // namespace zentarix::platform
