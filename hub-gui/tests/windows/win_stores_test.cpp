/*
 * Checks the hub's stores on Windows against the user's real local data folder. The fixture copies
 * any existing installed-apps and telemetry files in SetUp and puts them back in TearDown. One
 * test checks where the files live. The other checks that saves overwrite earlier content, leave
 * no temporary files, and round-trip telemetry settings.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "zentarix/common/time.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;

// The hub's files live in the user's real data folder here; whatever was
// there before the test is put back afterwards.
class WinStores : public ::testing::Test {
 protected:
  // Only files that already exist are saved. A file that was absent is removed in TearDown and not
  // recreated.
  void SetUp() override {
    for (const auto& file : {installed_db_file_path(), telemetry_file_path()}) {
      if (fs::exists(file)) saved.emplace_back(file, testing::read_file(file));
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(installed_db_file_path(), ignored);
    fs::remove(telemetry_file_path(), ignored);
    // The test's files are removed first and the saved contents rewritten afterwards, so nothing a
    // test wrote survives it.
    for (const auto& [file, content] : saved) testing::write_file(file, content);
  }
  std::vector<std::pair<fs::path, std::string>> saved;
};

TEST_F(WinStores, TheDataFolderIsZentarixUnderLocalAppData) {
  auto local = platform::known_folder(platform::KnownFolder::local_app_data);
  ASSERT_TRUE(local) << local.error().full_text();
  EXPECT_EQ(hub_data_dir().native(), (*local / L"Zentarix").native());
  EXPECT_EQ(installed_db_file_path().native(), (*local / L"Zentarix" / L"hub-installed.json").native());
}

TEST_F(WinStores, WritesReplaceTheWholeFileAndLeaveNothingElse) {
  InstalledDb db;
  const auto installed_at = parse_rfc3339("2024-05-01T10:00:00Z");
  ASSERT_TRUE(installed_at);
  db.entries["lic-1"] = InstalledEntry{"lic-1", "app-1", "Tool", "Acme", "C:\\Apps\\Tool",
                                       *installed_at, "1.0.0"};
  db.entries["lic-2"] = InstalledEntry{"lic-2", "app-2", "Other", "Acme", "C:\\Apps\\Other",
                                       *installed_at, "2.0.0"};
  ASSERT_TRUE(save_installed_db(db));
  db.entries.erase("lic-2");
  // The second save must replace the first: with lic-2 erased, only one entry may load back.
  auto again = save_installed_db(db);  // over an existing file
  ASSERT_TRUE(again) << again.error().full_text();

  const InstalledDb loaded = load_installed_db();
  ASSERT_EQ(loaded.entries.size(), 1u);
  EXPECT_EQ(loaded.entries.at("lic-1").install_dir, "C:\\Apps\\Tool");
  // Every file in the data folder is checked, including files the test did not write.
  for (const auto& entry : fs::directory_iterator(hub_data_dir())) {
    // No temporary file ("<file>.tmp-<pid>-<n>") is left behind.
    EXPECT_EQ(entry.path().filename().wstring().find(L".tmp"), std::wstring::npos)
        << entry.path().string();
  }

  // Saving opt-in as false must read back as false.
  ASSERT_TRUE(save_telemetry_config(TelemetryConfig{false, std::nullopt}));
  EXPECT_FALSE(load_telemetry_config().opt_in);
}

}  // namespace
}  // namespace zentarix::hub
