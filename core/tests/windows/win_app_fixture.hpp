#pragma once
// An app with names of its own per test program run, installed through the
// real Windows steps of this (throwaway) Wine or Windows user profile, and
// everything it leaves in the registry and the user's folders removed again.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "zentarix/common/json.hpp"
#include "zentarix/core/install.hpp"
#include "zentarix/core/install_windows.hpp"
#include "zentarix/core/uninstall.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix_win_test {

namespace fs = std::filesystem;
using zentarix::core::Manifest;

inline std::string unique_tag() {
  static const std::string tag =
      std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  static int counter = 0;
  return tag + "-" + std::to_string(++counter);
}

// UTF-8 text from a u8 literal.
inline std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// ASCII-case-insensitive comparison, as Windows compares file names.
inline bool same_path_text(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

class WinAppTest : public ::testing::Test {
 protected:
  WinAppTest() {
    zentarix::testing::write_file(payload, "MZ payload bytes");
    manifest.v = 1;
    manifest.issued_at = "2024-05-01T10:00:00Z";
    manifest.expires_at = "2024-05-01T11:00:00Z";
    manifest.license_id = "lic-" + tag;
    manifest.app = {"wt-" + tag, "ZentarixTest " + tag, "ZentarixTests", "2.1.0", "windows-x64"};
    manifest.payload = {"https://cdn.example/tool.exe", std::nullopt, 16, "tool.exe", "exe"};
    // The check itself is the platform's; here every copy counts as signed.
    zentarix::platform::set_signature_checker_for_tests(
        [](const fs::path&) -> zentarix::Result<zentarix::platform::SignatureCheckRun> {
          return zentarix::platform::SignatureCheckRun{0, ""};
        });
  }
  ~WinAppTest() override {
    zentarix::platform::set_signature_checker_for_tests({});
    (void)zentarix::platform::registry_delete_tree(app_key());
    std::error_code ignored;
    if (auto roaming = zentarix::platform::known_folder(zentarix::platform::KnownFolder::roaming_app_data)) {
      fs::remove(zentarix::platform::join_path(zentarix::core::start_menu_programs_folder(*roaming),
                                               link_name()),
                 ignored);
    }
    if (auto desktop = zentarix::platform::known_folder(zentarix::platform::KnownFolder::desktop)) {
      fs::remove(zentarix::platform::join_path(*desktop, link_name()), ignored);
    }
  }

  std::string app_key() const { return zentarix::core::uninstall_registry_key(manifest.app.id); }
  std::string link_name() const { return manifest.app.name + ".lnk"; }
  // Installs into `dir` (an absolute folder text) through install_app.
  zentarix::Result<zentarix::core::InstallOutcome> install_into(const std::string& dir) {
    manifest.install_options = zentarix::json::Value::parse(R"({"estimated_size_kb": 2048})");
    manifest.install_options["executable"] = executable;
    manifest.install_options["default_install_dir_template"] = dir;
    return zentarix::core::install_app(manifest, payload);
  }

  const std::string tag = unique_tag();
  zentarix::testing::TempDir temp;
  fs::path payload = temp.path() / "payload.bin";
  Manifest manifest;
  std::string executable = "tool.exe";
};

}  // namespace zentarix_win_test
