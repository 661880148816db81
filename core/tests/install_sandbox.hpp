#pragma once
// A per-test user profile in a temporary folder (testing::ScopedUserFolders):
// every known folder, the registry store, the restart-delete list and the
// temp folder point inside it. The code-signature check and the log are
// captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/json.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/core/manifest.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

namespace zentarix_test {

namespace fs = std::filesystem;
namespace core = zentarix::core;
namespace platform = zentarix::platform;
using zentarix::core::Manifest;
using zentarix::json::Value;

class InstallSandbox : public ::testing::Test {
 protected:
  InstallSandbox()
      : root(temp.path()),
        local(folders.local_app_data()),
        roaming(folders.roaming_app_data()),
        desktop(folders.desktop()),
        home(folders.profile()),
        state(folders.state()),
        tmp(folders.temp()),
        payload(root / "payload.bin") {
    set_env("ZENTARIX_UNINSTALL_RELOCATED", std::nullopt);
    zentarix::testing::write_file(payload, "MZ payload bytes");

    zentarix::platform::set_signature_checker_for_tests(
        [this](const fs::path& exe) -> zentarix::Result<zentarix::platform::SignatureCheckRun> {
          checked.push_back(exe);
          if (checker_start_error) return std::unexpected(*checker_start_error);
          return checker_result;
        });
    zentarix::log::set_capture_hook(
        [this](const zentarix::log::Event& event) { events.push_back(event); });
  }

  ~InstallSandbox() override {
    zentarix::log::set_capture_hook({});
    zentarix::platform::set_signature_checker_for_tests({});
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    env.push_back(std::make_unique<zentarix::testing::ScopedEnv>(name, std::move(value)));
  }

  // A manifest for the app "Tool" by "Acme" with the given install options.
  static Manifest manifest_with(Value install_options) {
    Manifest manifest;
    manifest.v = 1;
    manifest.issued_at = "2024-05-01T10:00:00+02:00";
    manifest.expires_at = "2024-05-01T11:00:00Z";
    manifest.license_id = "lic-42";
    manifest.app = {"0f8e-12ab-cd", "Tool", "Acme", "2.1.0", "windows-x64"};
    manifest.payload = {"https://cdn.example/tool.exe", std::nullopt, 16, "tool.exe", "exe"};
    manifest.install_options = std::move(install_options);
    return manifest;
  }

  static Value options(std::string_view json_text) { return Value::parse(json_text); }

  std::string app_key() const {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentarix_0f8e12abcd";
  }
  fs::path programs() const {
    return roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }

  const zentarix::log::Event* find_event(std::string_view message) const {
    for (const auto& event : events) {
      if (event.message == message) return &event;
    }
    return nullptr;
  }
  std::size_t event_index(std::string_view message) const {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].message == message) return i;
    }
    return events.size();
  }
  static std::optional<std::string> field_of(const zentarix::log::Event& event,
                                             std::string_view name) {
    for (const auto& field : event.fields) {
      if (field.name == name) return field.value;
    }
    return std::nullopt;
  }

  static std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  zentarix::testing::TempDir temp;
  zentarix::testing::ScopedUserFolders folders{temp.path()};
  std::vector<std::unique_ptr<zentarix::testing::ScopedEnv>> env;
  fs::path root, local, roaming, desktop, home, state, tmp, payload;

  std::vector<zentarix::log::Event> events;
  std::vector<fs::path> checked;  // files handed to the signature check
  zentarix::platform::SignatureCheckRun checker_result{0, ""};
  std::optional<zentarix::Error> checker_start_error;
};

}  // namespace zentarix_test
