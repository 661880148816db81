#include "zentarix/hub/data_folder.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zentarix/common/log.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::hub {
namespace fs = std::filesystem;

namespace {

// The writer's part of the name of a hub save's temporary file, none when
// `name` is not one. Saves name them "hub-<name>.json.tmp-<pid>-<n>"; an
// older hub named them "hub-<name>.json.<pid>.<n>.tmp", and may have left
// some behind.
std::optional<std::string_view> temp_file_writer(std::string_view name) {
  if (!name.starts_with("hub-")) return std::nullopt;
  const auto json = name.find(".json.");
  if (json == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(json + 6);
  if (rest.size() > 4 && rest.starts_with("tmp-")) {
    rest.remove_prefix(4);  // "<pid>-<n>"
    return rest.substr(0, rest.find('-'));
  }
  if (rest.size() > 4 && rest.ends_with(".tmp")) return rest.substr(0, rest.find('.'));
  return std::nullopt;
}

// Whether `name` is the temporary file of a hub save whose writer is no
// longer running. One without a readable process id belongs to no writer.
bool is_leftover_temp_file(std::string_view name, const std::set<std::uint32_t>& running) {
  const auto writer = temp_file_writer(name);
  if (!writer) return false;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(writer->data(), writer->data() + writer->size(), pid);
  if (error != std::errc() || end != writer->data() + writer->size()) return true;
  return !running.contains(pid);
}

}  // namespace

void remove_leftover_temp_files(const fs::path& folder) {
  auto entries = platform::list_folder(folder);
  if (!entries) return;
  std::vector<fs::path> temp_files;
  for (const auto& entry : *entries) {
    if (entry.is_directory_to_descend) continue;
    if (temp_file_writer(platform::path_to_text(entry.path.filename()))) {
      temp_files.push_back(entry.path);
    }
  }
  // The usual start finds none, and needs no process snapshot.
  if (temp_files.empty()) return;
  // Without the list of running processes no save can be told finished.
  auto processes = platform::process_snapshot();
  if (!processes) return;
  std::set<std::uint32_t> running;
  for (const auto& process : *processes) running.insert(process.pid);
  for (const fs::path& file : temp_files) {
    if (!is_leftover_temp_file(platform::path_to_text(file.filename()), running)) continue;
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

void tidy_data_folder() {
  const fs::path folder = hub_data_dir();
  auto owner_only = platform::make_folder_owner_only(folder);
  if (!owner_only) {
    log::emit(log::Level::warn, kHubLogTarget, "hub data folder cannot be made owner-only",
              {log::field("path", platform::path_to_text(folder)),
               log::field("error", owner_only.error().full_text())});
  } else if (*owner_only == platform::OwnerOnlyFolder::not_owned) {
    log::emit(log::Level::warn, kHubLogTarget,
              "hub data folder is open to other users and belongs to another user; left as it is",
              {log::field("path", platform::path_to_text(folder))});
  }
  remove_leftover_temp_files(folder);
}

}  // namespace zentarix::hub
