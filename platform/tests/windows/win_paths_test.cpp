/*
 * Tests the path helpers on their Windows behaviour: join_path's handling of drives, roots, shares
 * and separators, case folding of A to Z only, UTF-8 to UTF-16 conversion both ways with U+FFFD
 * for ill-formed input, and canonical_path's resolution to the final long-form path. Inputs are
 * UTF-8 text and expected results are native wide strings, so every case also checks the encoding
 * step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "win_test_support.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

TEST(WinJoinPath, FollowsTheWindowsRules) {
  struct Case {
    const char* dir;
    const char* rest;
    const wchar_t* joined;
  };
  // A rest naming a drive, a root or a share replaces the directory wholly or in part:
  // "D:\Apps\Tool" and "D:Tool" replace it, "\Apps\Tool" keeps only the drive C:, and a root on a
  // share keeps \\server\share. An empty rest leaves a trailing separator, and a bare drive "C:"
  // gets one before x.
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "Vendor\\App", L"C:\\Users\\u\\AppData\\Local\\Vendor\\App"},
      {"C:\\Users\\u\\", "App", L"C:\\Users\\u\\App"},
      {"C:\\Users\\u/", "App", L"C:\\Users\\u/App"},
      {"C:\\Users\\u", "", L"C:\\Users\\u\\"},
      {"C:\\Users\\u", "D:\\Apps\\Tool", L"D:\\Apps\\Tool"},
      {"C:\\Users\\u", "D:Tool", L"D:Tool"},
      {"C:\\Users\\u", "\\Apps\\Tool", L"C:\\Apps\\Tool"},
      {"C:\\Users\\u", "/Apps", L"C:/Apps"},
      {"\\\\server\\share\\dir", "\\x", L"\\\\server\\share\\x"},
      {"C:\\Users\\u", "\\\\server\\share\\x", L"\\\\server\\share\\x"},
      {"C:", "x", L"C:\\x"},
      {"", "x", L"x"},
      {"C:\\Apps", "caf\xC3\xA9.exe", L"C:\\Apps\\caf\u00E9.exe"},
  };
  for (const auto& c : cases) {
    // dir goes through char8_t so its bytes are read as UTF-8, not in the narrow code page, which
    // the last case depends on.
    EXPECT_EQ(join_path(fs::path(std::u8string(reinterpret_cast<const char8_t*>(c.dir))), c.rest).native(),
              c.joined)
        << c.dir << " + " << c.rest;
  }
}

TEST(WinPathRules, AsciiCaseFoldingAndBothSeparators) {
  EXPECT_EQ(fold_case_for_containment("C:\\Apps\\Foo"), fold_case_for_containment("c:\\apps\\FOO"));
  // Letters outside A to Z keep their case: \xC3\x89 is É, \xC3\xA9 is é.
  EXPECT_EQ(fold_case_for_containment("C:\\\xC3\x89T\xC3\xA9"), "c:\\\xC3\x89t\xC3\xA9");
  // Only A to Z are folded, so these two accented letters stay different after folding.
  EXPECT_NE(fold_case_for_containment("C:\\\xC3\x89"), fold_case_for_containment("C:\\\xC3\xA9"));
  EXPECT_TRUE(is_path_separator('\\'));
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_FALSE(is_path_separator(':'));
  EXPECT_EQ(preferred_separator(), '\\');
}

TEST(WinPathToText, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(path_to_text(fs::path(L"C:\\caf\u00E9\\\U0001F600")), "C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80");
  // 0xD800 is a high surrogate with no low surrogate after it.
  const std::wstring lone = std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b";
  // The literal is split because b is a hex digit and would otherwise join the \xBD escape.
  EXPECT_EQ(path_to_text(fs::path(lone)), "C:\\a\xEF\xBF\xBD" "b");
}

TEST(WinPathFromText, DecodesUtf8AndRoundTrips) {
  struct Case {
    const char* what;
    std::string text;
    std::wstring native;
    std::string back;  // path_to_text of the result
  };
  // The UTF-8 bytes of U+FFFD, kept in a variable so the ill-formed case can append it to text.
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "C:\\Apps\\Tool", L"C:\\Apps\\Tool", "C:\\Apps\\Tool"},
      {"Latin-1 and CJK", "C:\\Zo\xC3\xAB\\T\xC3\xABst \xE6\x97\xA5\xE6\x9C\xAC",
       L"C:\\Zo\u00EB\\T\u00EBst \u65E5\u672C",
       "C:\\Zo\xC3\xAB\\T\xC3\xABst \xE6\x97\xA5\xE6\x9C\xAC"},
      {"outside the BMP: a surrogate pair", "C:\\\xF0\x9F\x98\x80.lnk", L"C:\\\U0001F600.lnk",
       "C:\\\xF0\x9F\x98\x80.lnk"},
      {"ill-formed bytes become U+FFFD", "C:\\caf\xE9", L"C:\\caf\uFFFD", "C:\\caf" + fffd},
      {"empty", "", L"", ""},
  };
  for (const auto& c : cases) {
    const fs::path path = path_from_text(c.text);
    EXPECT_EQ(path.native(), c.native) << c.what;
    EXPECT_EQ(path_to_text(path), c.back) << c.what;
  }
}

TEST(WinPathFromText, NamesTheFileOnDiskThatWin32Lists) {
  testing::TempDir temp;
  const std::string name = "T\xC3\xABst \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt";
  // The file is made through path_from_text and then found by a Win32 listing, so the decoded
  // name, including the character outside the BMP, is shown to be the one stored on disk.
  const fs::path file = path_from_text(path_to_text(temp.path()) + "\\" + name);
  testing::write_file(file, "x");
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((temp.path().native() + L"\\*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"T\u00EBst \u65E5\u672C \U0001F600.txt");
  EXPECT_EQ(path_to_text(fs::path(found.cFileName)), name);
}

TEST(WinCanonicalPath, GivesTheFinalPathInTheLongForm) {
  testing::TempDir temp;
  fs::create_directories(temp.path() / "Sub" / "Dir");
  // The spelling differs in case from what was made and mixes in . and .. segments; it must still
  // resolve to the same path as the real spelling.
  auto resolved = canonical_path(temp.path() / "sub" / "." / "Dir" / ".." / "Dir");
  ASSERT_TRUE(resolved) << resolved.error().full_text();
  const std::wstring text = resolved->native();
  ASSERT_TRUE(text.starts_with(L"\\\\?\\")) << resolved->string();
  auto expected = canonical_path(temp.path() / "Sub" / "Dir");
  ASSERT_TRUE(expected);
  EXPECT_TRUE(win_tests::same_path_text(text, expected->native()));
  EXPECT_TRUE(text.ends_with(L"\\Sub\\Dir")) << resolved->string();
}

TEST(WinCanonicalPath, FailsWithTheOsTextForAMissingPath) {
  testing::TempDir temp;
  auto resolved = canonical_path(temp.path() / "missing");
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().full_text().ends_with("(os error 2)")) << resolved.error().full_text();
}

}  // namespace
}  // namespace zentarix::platform
