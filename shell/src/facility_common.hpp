#pragma once
// Facility operations shared by the window parts (GTK and Win32): the
// updater's page operations, the exit code argument and answering a call.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/shell/app_handle.hpp"
#include "zentarix/shell/bridge.hpp"
#include "zentarix/shell/update_package.hpp"
#include "zentarix/shell/updater.hpp"

namespace zentarix::shell {

// What the updater found and fetched, between the page's separate calls.
struct UpdateProgress {
  std::mutex mutex;
  std::optional<AvailableUpdate> available;
  std::optional<VerifiedPackage> downloaded;
};

// Resolves the call with the value written compactly, or rejects it with the
// error's full text.
void answer(const Invocation& call, Result<json::Value> outcome);

// The `code` argument of "plugin:process|exit": absent or null is 0; else a
// 32-bit integer.
Result<int> exit_code_argument(std::string_view command, const json::Value& args);

// "plugin:updater|check", "download", "install", "download_and_install".
// `private_folder` receives downloads (empty: none could be created); it is
// asked for only by the operations that download.
void updater_operation(const AppHandle& handle, const std::shared_ptr<UpdateProgress>& progress,
                       const std::function<std::filesystem::path()>& private_folder,
                       std::string_view operation, const Invocation& call);

}  // namespace zentarix::shell
