// The user's library from the web API, with this machine's install data.

#include "zentarix/hub/api_client.hpp"
#include "zentarix/hub/commands.hpp"

namespace zentarix::hub {

std::vector<LibraryEntry> merge_installed_into_library(const AppState& state,
                                                       std::vector<LibraryEntry> licenses) {
  const InstalledDb installed = state.installed.copy();
  for (LibraryEntry& entry : licenses) {
    auto local = installed.entries.find(entry.license_id);
    if (local == installed.entries.end()) continue;
    entry.installed_version = local->second.installed_version;
    entry.install_dir = local->second.install_dir;
  }
  return licenses;
}

shell::Task<CommandAnswer> library_list(AppState& state) {
  std::string api_base = current_api_base(state);
  std::optional<std::string> token = current_token(state);
  if (!token) co_return std::unexpected(std::string("Not signed in"));
  auto job = [api_base = std::move(api_base), token = std::move(*token)] {
    return api_library(api_base, token);
  };
  auto joined = co_await shell::run_blocking(std::move(job));
  if (!joined) co_return std::unexpected(join_error_text(joined.error()));
  if (!*joined) co_return std::unexpected(joined->error().full_text());
  // The installed-apps map is read only now, after the web API answered.
  co_return json::write_compact(merge_installed_into_library(state, std::move((*joined)->licenses)));
}

}  // namespace zentarix::hub
