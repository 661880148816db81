/*
 * Checks the Linux path helpers: conversion between paths and text, joining, the separator and
 * case rules, and canonical resolution. path_from_text keeps the bytes exactly, while path_to_text
 * puts fffd in place of ill-formed bytes, so a round trip is lossless only for well-formed text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;
// The bytes path_to_text writes in place of an ill-formed byte, as the cases below expect.
const std::string fffd = "\xEF\xBF\xBD";

TEST(PathToText, ReplacesInvalidBytesOnly) {
  EXPECT_EQ(path_to_text(fs::path("/opt/caf\xC3\xA9/app")), "/opt/caf\xC3\xA9/app");
  EXPECT_EQ(path_to_text(fs::path("/opt/caf\xE9/app")), "/opt/caf" + fffd + "/app");
}

TEST(PathFromText, KeepsTheBytesAsTheyAre) {
  struct Case {
    const char* what;
    std::string text;
    std::string back;  // path_to_text of the result
  };
  const Case cases[] = {
      {"ascii", "/opt/Vendor/App", "/opt/Vendor/App"},
      {"Latin-1 and CJK", "/home/Zo\xC3\xAB/Zentarix T\xC3\xABst \xE6\x97\xA5\xE6\x9C\xAC",
       "/home/Zo\xC3\xAB/Zentarix T\xC3\xABst \xE6\x97\xA5\xE6\x9C\xAC"},
      {"outside the BMP", "/tmp/\xF0\x9F\x98\x80.lnk", "/tmp/\xF0\x9F\x98\x80.lnk"},
      {"ill-formed bytes stay in the path", "/opt/caf\xE9", "/opt/caf" + fffd},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const fs::path path = path_from_text(c.text);
    EXPECT_EQ(path.native(), c.text) << c.what;
    EXPECT_EQ(path_to_text(path), c.back) << c.what;
  }
}

TEST(JoinPath, FollowsTheFilesystemJoin) {
  struct Case {
    const char* dir;
    const char* rest;
    const char* joined;
  };
  const Case cases[] = {
      {"/home/u", "Vendor/App", "/home/u/Vendor/App"},
      {"/home/u/", "App", "/home/u/App"},
      {"/home/u", "", "/home/u/"},
      {"/home/u", "/elsewhere/App", "/elsewhere/App"},
      {"relative", "App", "relative/App"},
  };
  // Joining follows std::filesystem: an empty rest leaves a trailing separator, and an absolute
  // rest replaces the directory.
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.dir, c.rest).native(), c.joined) << c.dir << " + " << c.rest;
  }
}

TEST(PathRules, LinuxSeparatorsAndExactCase) {
  // On Linux the case fold is the identity, so upper and lower case stay distinct.
  EXPECT_EQ(fold_case_for_containment("/Opt/\xC3\x89T\xC3\xA9"), "/Opt/\xC3\x89T\xC3\xA9");
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_FALSE(is_path_separator('\\'));
  EXPECT_FALSE(is_path_separator(':'));
  EXPECT_EQ(preferred_separator(), '/');
}

TEST(CanonicalPath, ResolvesLinksAndDotsOfAnExistingPath) {
  testing::TempDir temp;
  // The temporary folder may itself lie behind links, so the expectations use its canonical form.
  const auto real = fs::canonical(temp.path());
  fs::create_directories(real / "a" / "b");
  fs::create_directory_symlink(real / "a" / "b", real / "link");
  // The link must be resolved before .. applies: link/.. leads to a, then b gives a/b, whereas a
  // purely textual .. would lead to a b in the temp root, which does not exist.
  auto resolved = canonical_path(temp.path() / "link" / ".." / "b" / ".");
  ASSERT_TRUE(resolved) << resolved.error().full_text();
  EXPECT_EQ(*resolved, real / "a" / "b");
}

TEST(CanonicalPath, FailsWithTheOsTextForAMissingPath) {
  testing::TempDir temp;
  auto resolved = canonical_path(temp.path() / "missing");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().full_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentarix::platform
