// The hub data folder at start-up and at sign-out: leftover temporary files
// of interrupted saves, and the folder's permissions.

#include "zentarix/hub/data_folder.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/log.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// No process has this id: Linux ids stay far below it, Windows ids are
// multiples of four.
constexpr const char* kEndedWriter = "4294967295";

struct Captured {
  std::mutex mutex;
  std::vector<log::Event> events;
};

// Each test gets a fresh temporary folder with the local app-data folder redirected into it, so
// the hub's data folder is folder() and starts absent. Members initialise in declaration order:
// temp_ exists before local_ uses its path, and captured_ is already set when the constructor body
// hands it to the hook.
class DataFolder : public ::testing::Test {
 protected:
  DataFolder() {
    // The hook holds its own copy of the shared pointer, so the event list stays alive as long as
    // the hook does.
    log::set_capture_hook([captured = captured_](const log::Event& event) {
      std::lock_guard lock(captured->mutex);
      captured->events.push_back(event);
    });
  }
  // Clears the hook so no later log event writes into this fixture's list.
  ~DataFolder() override { log::set_capture_hook({}); }

  fs::path folder() const { return temp_.path() / "local" / "Zentarix"; }
  // Every kind of name, each holding a copy of the token.
  void put_files() const {
    fs::create_directories(folder());
    // Each regular name becomes a file with the same content, so only the name decides what
    // tidying keeps.
    for (const std::string& name : all_names()) testing::write_file(folder() / name, "tok-secret");
    for (const std::string& name : kept()) {
      // The ".d" names look like ended writers' leftovers but are created as folders, and tidying
      // must leave them.
      if (name.ends_with(".d")) fs::create_directory(folder() / name);
    }
  }
  // Saves name their temporary file "<file>.tmp-<pid>-<n>"; an older hub
  // named it "<file>.<pid>.<n>.tmp".
  static std::vector<std::string> leftovers() {
    // The pid part of kEndedWriter names no live process; the two names whose pid part is not a
    // number at all are also expected to be removed.
    const std::string ended = kEndedWriter;
    return {"hub-session.json.tmp-" + ended + "-0",
            "hub-installed.json.tmp-" + ended + "-17",
            "hub-telemetry.json.tmp-" + ended + "-3",
            "hub-session.json.tmp-not_a_process-0",
            "hub-session.json." + ended + ".0.tmp",
            "hub-installed.json." + ended + ".17.tmp",
            "hub-telemetry.json." + ended + ".3.tmp",
            "hub-session.json.not-a-process.0.tmp"};
  }
  static std::vector<std::string> kept() {
    // A name carrying this test process's own id is a save still in progress. The bare ".tmp" and
    // ".tmp-" names have no pid or counter, and the "other.json" names are not hub files, so all
    // of these are kept.
    const std::string own = std::to_string(platform::current_process_id());
    return {"hub-session.json",
            "hub-installed.json",
            "hub-session.json.tmp-" + own + "-5",  // a save of this process, still going on
            "hub-session.json." + own + ".5.tmp",
            "hub-session.json.tmp",
            "hub-session.json.tmp-",
            "other.json.tmp-1-0",
            "other.json.1.tmp",
            std::string("hub-installed.json.tmp-") + kEndedWriter + "-2.d",
            std::string("hub-installed.json.") + kEndedWriter + ".2.tmp.d"};
  }
  static std::vector<std::string> all_names() {
    // The ".d" names are left out because put_files creates them as folders, not files.
    auto names = leftovers();
    for (auto& name : kept()) {
      if (!name.ends_with(".d")) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      // path_to_text turns each entry's file name into the std::string form the expectations use.
      names.push_back(platform::path_to_text(entry.path().filename()));
    }
    return names;
  }
  std::vector<log::Event> logged() {
    std::lock_guard lock(captured_->mutex);
    // Returns a copy taken under the lock, so the caller can read it without holding the mutex.
    return captured_->events;
  }

  testing::TempDir temp_;
  testing::ScopedKnownFolder local_{platform::KnownFolder::local_app_data, temp_.path() / "local"};
  std::shared_ptr<Captured> captured_ = std::make_shared<Captured>();
};

TEST_F(DataFolder, StartUpRemovesTheTemporaryFilesOfEndedWritersOnly) {
  put_files();
  tidy_data_folder();
  // Exactly the kept names remain, and the removals log nothing.
  EXPECT_THAT(names_in_folder(), UnorderedElementsAreArray(kept()));
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(DataFolder, SignOutRemovesThemToo) {
  put_files();
  auto state = std::make_shared<AppState>(build_app_state(
      "http://127.0.0.1:9", std::nullopt, {}));  // signed out: no request is made
  // Signing out also tidies the data folder, besides removing the session file.
  auto outcome = testing::invoke(testing::make_command_driver(state), "auth_logout");
  ASSERT_TRUE(outcome.answer);
  EXPECT_TRUE(outcome.answer->resolved);
  auto expected = kept();
  // std::erase removes every element equal to the given name.
  std::erase(expected, "hub-session.json");  // sign-out deletes the session itself
  EXPECT_THAT(names_in_folder(), UnorderedElementsAreArray(expected));
}

TEST_F(DataFolder, StartUpWithoutAFolderCreatesNothing) {
  tidy_data_folder();
  // Tidying a folder that does not exist leaves it absent instead of creating it.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_THAT(logged(), IsEmpty());
}

#ifndef _WIN32
// Masks st_mode with 07777 so only the permission, setuid, setgid and sticky bits are compared; if
// stat fails, the test is marked failed and the zeroed status gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) ADD_FAILURE() << "stat " << path;
  return status.st_mode & 07777;
}

TEST_F(DataFolder, StartUpMakesTheUsersOwnFolderOwnerOnly) {
  // The folder is reused each round; 0700 is included to show an owner-only folder stays 0700,
  // while e.g. 0755 must come back as 0700.
  for (const mode_t loose : {mode_t{0777}, mode_t{0755}, mode_t{0710}, mode_t{0700}}) {
    fs::create_directories(folder());
    ASSERT_EQ(::chmod(folder().c_str(), loose), 0);
    tidy_data_folder();
    // std::oct prints the starting mode in octal when the check fails.
    EXPECT_EQ(mode_of(folder()), 0700u) << std::oct << loose;
  }
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(DataFolder, AnotherUsersOpenFolderIsLeftWithAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directories(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  // Hands the folder to a different user and group, so it no longer belongs to the running user.
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  tidy_data_folder();
  // A world-writable folder owned by someone else keeps its mode; the only effect is one warning
  // with a single field named path.
  EXPECT_EQ(mode_of(folder()), 0777u);
  const auto events = logged();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_EQ(events[0].target, kHubLogTarget);
  EXPECT_EQ(events[0].message,
            "hub data folder is open to other users and belongs to another user; left as it is");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "path");
}
#endif

}  // namespace
}  // namespace zentarix::hub
