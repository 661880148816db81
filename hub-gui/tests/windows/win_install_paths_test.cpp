#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The hub's headers bring the runtime's socket headers, which must come before windows.h.
#include "zentarix/core/install.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

#include <windows.h>

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;

// A folder whose name holds Latin-1 and CJK characters, made through the
// wide Win32 call so that the test never depends on our own conversions.
std::wstring make_odd_folder(const testing::TempDir& temp, const wchar_t* name) {
  const std::wstring folder = temp.path().native() + L"\\" + name;
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  return folder;
}

TEST(WinHubInstallPaths, PayloadFolderLiesInATemporaryFolderOutsideAscii) {
  testing::TempDir temp;
  const std::wstring odd = make_odd_folder(temp, L"T\u00EBmp \u65E5\u672C");
  const std::string odd_text = platform::path_to_text(fs::path(odd));
  testing::ScopedEnv tmp("TMP", odd_text);
  testing::ScopedEnv temp_variable("TEMP", odd_text);
  EXPECT_EQ(payload_folder().native(), odd + L"\\zentarix-hub-install");
}

TEST(WinHubInstallPaths, UninstallJobRemovesTheFolderItsTextNames) {
  testing::TempDir temp;
  const std::wstring dir = make_odd_folder(temp, L"Caf\u00E9 \u65E5\u672C Zo\u00EB");
  core::Manifest manifest;
  manifest.v = 1;
  manifest.issued_at = "2024-05-01T10:00:00Z";
  manifest.expires_at = "2024-05-01T11:00:00Z";
  manifest.license_id = "lic-odd";
  manifest.app = {"hub-win-odd-" + std::to_string(GetCurrentProcessId()), "Odd", "ZentarixTests",
                  "1.0.0", "windows-x64"};
  manifest.payload = {"https://cdn.example/tool.exe", std::nullopt, 1, "tool.exe", "exe"};
  manifest.install_options = json::Value::object();
  core::write_install_manifest(fs::path(dir), manifest);
  testing::write_file(fs::path(dir + L"\\t\u00F6\u00F6l.exe"), "MZ");
  ASSERT_TRUE(fs::exists(fs::path(dir + L"\\install-manifest.json")));

  // The installed-apps file keeps the folder as UTF-8 text.
  auto removed = uninstall_job(platform::path_to_text(fs::path(dir)));
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(fs::exists(fs::path(dir)));
}

}  // namespace
}  // namespace zentarix::hub
