// Manifests with unlucky or malicious values, and links planted in an install
// folder, against real folders in a home of the test's own: nothing outside
// the app's own files is ever changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zentarix/common/json.hpp"
#include "zentarix/core/install.hpp"
#include "zentarix/core/uninstall.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/directory_link.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

namespace zentarix_test {
namespace {

namespace fs = std::filesystem;
namespace core = zentarix::core;
namespace platform = zentarix::platform;
using zentarix::core::Manifest;
using zentarix::testing::read_file;
using zentarix::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kRefused = 2;  // a checker's exit code for a file it does not accept

// One user's home with data that belongs to others: the hub's session, a
// key, a letter, another program's files.
struct Home {
  zentarix::testing::TempDir temp;
  zentarix::testing::ScopedUserFolders folders{temp.path()};
  fs::path payload = temp.path() / "payload.bin";
  std::map<fs::path, std::string> outside;  // every file here must survive as it is
  int checker_exit = 0;
  std::vector<fs::path> checked;
  std::vector<fs::path> links;

  Home() {
    write_file(payload, "MZ new build");
    fs::create_directories(folders.documents());
    for (const auto& [file, content] : std::initializer_list<std::pair<fs::path, std::string>>{
             {folders.local_app_data() / "Zentarix" / "hub-session.json", R"({"token": "t0k3n"})"},
             {folders.local_app_data() / "Other" / "data.bin", "another program's data"},
             {folders.local_app_data() / "Foreign" / "notes.txt", "a folder someone else made"},
             {folders.documents() / "letter.txt", "Dear ..."},
             {folders.profile() / "keys" / "id_ed25519", "PRIVATE KEY"},
             {folders.temp() / "someone-else.tmp", "in use"}}) {
      plant(file, content);
    }
    platform::set_signature_checker_for_tests(
        [this](const fs::path& exe) -> zentarix::Result<platform::SignatureCheckRun> {
          checked.push_back(exe);
          return platform::SignatureCheckRun{checker_exit, "status=NotSigned"};
        });
  }
  ~Home() {
    platform::set_signature_checker_for_tests({});
    // The links go first, so that clearing the home never walks through one.
    for (const fs::path& link : links) (void)zentarix::testing::remove_directory_link(link);
  }

  void link_folder(const fs::path& target, const fs::path& link) {
    auto made = zentarix::testing::make_directory_link(target, link);
    ASSERT_TRUE(made) << made.error().full_text();
    links.push_back(link);
  }

  void plant(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    write_file(file, content);
    outside[file] = content;
  }

  static Manifest manifest(const std::string& dir_template, const std::string& executable,
                           const std::string& app_id = "0f8e-12ab-cd") {
    Manifest manifest;
    manifest.v = 1;
    manifest.issued_at = "2024-05-01T10:00:00Z";
    manifest.expires_at = "2024-05-01T11:00:00Z";
    manifest.license_id = "lic-42";
    manifest.app = {app_id, "Tool", "Acme", "2.1.0", "windows-x64"};
    manifest.payload = {"https://cdn.example/tool.exe", std::nullopt, 12, "tool.exe", "exe"};
    manifest.install_options = zentarix::json::Value{
        {"executable", executable},
        {"default_install_dir_template", dir_template},
        {"create_start_menu_entry", false},
        {"create_desktop_shortcut", false}};
    return manifest;
  }

  // An earlier install of the app "Tool" into local\<leaf> as the hub leaves
  // it: its executable and its record.
  fs::path earlier_install(const std::string& leaf, const std::string& app_id = "0f8e-12ab-cd") {
    const fs::path dir = folders.local_app_data() / leaf;
    fs::create_directories(dir);
    write_file(dir / "tool.exe", "MZ old build");
    core::write_install_manifest(dir, manifest("$LOCALAPPDATA/" + leaf, "tool.exe", app_id));
    return dir;
  }

  std::vector<std::string> leftovers_in(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".zentarix-") || name.starts_with(".install-manifest")) {
        names.push_back(name);
      }
    }
    return names;
  }
};

struct Case {
  std::string name;
  std::function<void(Home&)> plant;  // the folder tree before the install
  std::string dir_template;
  std::string executable;
  int checker_exit;
  std::string message_start;  // the error's message begins so
  std::string cause;          // and its one cause contains this
};

TEST(HostileInstall, NothingOutsideTheAppsOwnFilesIsEverChanged) {
  const std::vector<Case> cases{
      {"the parent of LocalAppData", {}, "$LOCALAPPDATA/..", "tool.exe", 0,
       "refusing to install into ", " contains the user's profile folder ("},
      {"the hub's data folder", {}, "$LOCALAPPDATA/Zentarix", "tool.exe", 0,
       "refusing to install into ", " is the hub's data folder"},
      {"a folder above the hub's data folder", {}, "$LOCALAPPDATA/Zentarix/..", "tool.exe", 0,
       "refusing to install into ", " is a known folder (local application data)"},
      {"Documents", {}, "$HOME/Documents", "tool.exe", 0, "refusing to install into ",
       " is a known folder (documents)"},
      {"a non-empty folder without a record", {}, "$LOCALAPPDATA/Foreign", "tool.exe", 0,
       "refusing to install into ", " is not empty and was not installed by this hub"},
      {"another app's folder",
       [](Home& home) { home.earlier_install("OtherApp", "another-app"); },
       "$LOCALAPPDATA/OtherApp", "tool.exe", 0, "refusing to install into ",
       " holds another app (Tool, id another-app)"},
      {"a non-empty folder named .app", [](Home& home) { home.plant(home.folders.local_app_data() / "Tool.app" / "x", "x"); },
       "$LOCALAPPDATA/Tool.app", "tool.exe", 0, "refusing to install into ",
       " is not empty, and a .app folder never holds an install record"},
      {"a user's file at the executable's path, payload refused",
       [](Home& home) {
         home.earlier_install("Tool");
         home.plant(home.folders.local_app_data() / "Tool" / "user-key.pem", "KEY");
       },
       "$LOCALAPPDATA/Tool", "user-key.pem", kRefused, "copy ",
       "user-key.pem already exists and was not installed by this hub for this app"},
      {"a user's file at the executable's path, payload accepted",
       [](Home& home) {
         home.earlier_install("Tool");
         home.plant(home.folders.local_app_data() / "Tool" / "user-key.pem", "KEY");
       },
       "$LOCALAPPDATA/Tool", "user-key.pem", 0, "copy ",
       "user-key.pem already exists and was not installed by this hub for this app"},
      {"the record's name as the executable",
       [](Home& home) { home.earlier_install("Tool"); }, "$LOCALAPPDATA/Tool",
       "install-manifest.json", 0, "copy ",
       "install-manifest.json already exists and was not installed by this hub for this app"},
      {"a folder link on the way to the executable",
       [](Home& home) {
         const fs::path dir = home.earlier_install("Tool");
         home.link_folder(home.folders.local_app_data() / "Other", dir / "bin");
       },
       "$LOCALAPPDATA/Tool", "bin/data.bin", 0, "copy ", "bin is a link, which an install never follows"},
      {"a folder link at the executable's path",
       [](Home& home) {
         const fs::path dir = home.earlier_install("Tool");
         fs::remove(dir / "tool.exe");
         home.link_folder(home.folders.local_app_data() / "Other", dir / "tool.exe");
       },
       "$LOCALAPPDATA/Tool", "tool.exe", 0, "copy ",
       "tool.exe is a link, which an install never follows"},
#ifndef _WIN32
      {"a file link at the executable's path",
       [](Home& home) {
         const fs::path dir = home.earlier_install("Tool");
         fs::remove(dir / "tool.exe");
         fs::create_symlink(home.folders.profile() / "keys" / "id_ed25519", dir / "tool.exe");
       },
       "$LOCALAPPDATA/Tool", "tool.exe", 0, "copy ",
       "tool.exe is a link, which an install never follows"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.plant) c.plant(home);
    home.checker_exit = c.checker_exit;
    auto outcome = core::install_app(Home::manifest(c.dir_template, c.executable), home.payload);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().message, StartsWith(c.message_start));
    ASSERT_EQ(outcome.error().causes.size(), 1u) << outcome.error().full_text();
    EXPECT_THAT(outcome.error().causes[0], HasSubstr(c.cause));
    EXPECT_TRUE(home.checked.empty()) << "refused before anything was copied";
    for (const auto& [file, content] : home.outside) EXPECT_EQ(read_file(file), content) << file;
    EXPECT_FALSE(platform::registry_read_values(core::uninstall_registry_key("0f8e-12ab-cd")));
    EXPECT_TRUE(home.leftovers_in(home.folders.local_app_data() / "Tool").empty());
  }
}

TEST(HostileInstall, AReinstallIntoTheAppsOwnFolderReplacesOnlyItsExecutable) {
  for (const int checker_exit : {0, kRefused}) {
    SCOPED_TRACE(checker_exit);
    Home home;
    const fs::path dir = home.earlier_install("Tool");
    home.plant(dir / "settings.ini", "the app's own settings");
    home.checker_exit = checker_exit;
    auto outcome = core::install_app(Home::manifest("$LOCALAPPDATA/Tool", "tool.exe"), home.payload);
    ASSERT_EQ(home.checked.size(), 1u);
    EXPECT_EQ(home.checked[0].parent_path(), dir) << "checked beside the executable";
    if (checker_exit == 0) {
      ASSERT_TRUE(outcome) << outcome.error().full_text();
      EXPECT_EQ(read_file(dir / "tool.exe"), "MZ new build");
      EXPECT_TRUE(fs::exists(dir / "install-manifest.json"));
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_THAT(outcome.error().message, StartsWith("Refusing to install \""));
      EXPECT_EQ(read_file(dir / "tool.exe"), "MZ old build") << "the earlier build stays";
    }
    EXPECT_FALSE(fs::exists(home.checked[0]));
    EXPECT_TRUE(home.leftovers_in(dir).empty());
    for (const auto& [file, content] : home.outside) EXPECT_EQ(read_file(file), content) << file;
  }
}

TEST(HostileInstall, ARefusedPayloadInAFreshFolderLeavesNothingBehind) {
  Home home;
  home.checker_exit = kRefused;
  auto outcome = core::install_app(Home::manifest("$LOCALAPPDATA/Fresh", "tool.exe"), home.payload);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(fs::is_empty(home.folders.local_app_data() / "Fresh"));
}

TEST(HostileInstall, SharedFoldersAreNeverUninstalledEvenWithARecordPlantedInThem) {
  Home home;
  const fs::path local = home.folders.local_app_data();
  const std::vector<std::pair<fs::path, std::string>> cases{
      {local / "..", " contains the user's profile folder ("},
      {local / "Zentarix", " is the hub's data folder"},
      {home.folders.profile(), " is the user's profile folder"},
      {home.folders.documents(), " is a known folder (documents)"},
      {home.folders.temp(), " is the temporary folder"},
  };
  for (const auto& [dir, cause] : cases) {
    SCOPED_TRACE(platform::path_to_text(dir));
    core::write_install_manifest(dir, Home::manifest("x", "tool.exe"));
    home.outside[dir / "install-manifest.json"] = read_file(dir / "install-manifest.json");
    auto removed = core::uninstall_app(dir, {.first_backoff = std::chrono::milliseconds(1),
                                             .after_kill = std::chrono::milliseconds(1)});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "refusing to uninstall " + platform::path_to_text(dir));
    ASSERT_EQ(removed.error().causes.size(), 1u);
    EXPECT_THAT(removed.error().causes[0], HasSubstr(cause));
  }
  for (const auto& [file, content] : home.outside) EXPECT_EQ(read_file(file), content) << file;
}

}  // namespace
}  // namespace zentarix_test
