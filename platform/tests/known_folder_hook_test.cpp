// The known-folder test seam: tests name a folder (or a failure) in place of
// the operating system's answer, and get the system's answer back after.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;

// The OS's answer as text, failures included, for before/after comparisons.
std::string answer_text(KnownFolder folder) {
  // Both outcomes become one string, so answers before and after an override compare even on a
  // machine where the system cannot name the folder.
  auto found = known_folder(folder);
  return found ? "folder " + found->string() : "error " + found.error().full_text();
}

TEST(KnownFolderSeam, AnswersTheGivenFolderThenTheSystemsAgain) {
  for (KnownFolder folder : {KnownFolder::local_app_data, KnownFolder::roaming_app_data,
                             KnownFolder::desktop, KnownFolder::profile}) {
    // Captured before any override, so the last check proves that clearing restores the system's
    // exact answer, error text included.
    const std::string native = answer_text(folder);
    const fs::path given = fs::path("given") / "folder";
    // No override was in place, so the returned previous override is empty.
    EXPECT_FALSE(set_known_folder_for_tests(folder, given).has_value());
    auto found = known_folder(folder);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(*found, given);

    // Passing nullopt clears the override; the result holds the override it replaced, a Result
    // inside an optional, hence the double dereference.
    auto replaced = set_known_folder_for_tests(folder, std::nullopt);
    ASSERT_TRUE(replaced.has_value());
    ASSERT_TRUE(replaced->has_value());
    EXPECT_EQ(**replaced, given);
    EXPECT_EQ(answer_text(folder), native);
  }
}

TEST(KnownFolderSeam, AFailureStandsForAFolderTheSystemCannotName) {
  set_known_folder_for_tests(KnownFolder::roaming_app_data,
                             Result<fs::path>(fail("no roaming folder here")));
  auto found = known_folder(KnownFolder::roaming_app_data);
  // Cleared before the assertions, so a failed ASSERT cannot leave the override in place for later
  // tests.
  set_known_folder_for_tests(KnownFolder::roaming_app_data, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().full_text(), "no roaming folder here");
}

TEST(KnownFolderSeam, OnlyTheNamedFolderChangesAndScopesNest) {
  const std::string profile = answer_text(KnownFolder::profile);
  const std::string desktop = answer_text(KnownFolder::desktop);
  auto outer_previous = set_known_folder_for_tests(KnownFolder::desktop, fs::path("outer"));
  // The second call returns the outer override, which is put back below, so overrides nest like
  // scopes.
  auto inner_previous = set_known_folder_for_tests(KnownFolder::desktop, fs::path("inner"));
  EXPECT_EQ(known_folder(KnownFolder::desktop).value_or(fs::path()), fs::path("inner"));
  EXPECT_EQ(answer_text(KnownFolder::profile), profile);

  // Each scope puts back what it found.
  set_known_folder_for_tests(KnownFolder::desktop, std::move(inner_previous));
  EXPECT_EQ(known_folder(KnownFolder::desktop).value_or(fs::path()), fs::path("outer"));
  // Empty because nothing was overridden before the outer call, so putting it back clears the
  // folder to the system's answer.
  EXPECT_FALSE(outer_previous.has_value());
  set_known_folder_for_tests(KnownFolder::desktop, std::move(outer_previous));
  EXPECT_EQ(answer_text(KnownFolder::desktop), desktop);
}

}  // namespace
}  // namespace zentarix::platform
