// Asks the shell's self-update facility whether a newer release exists;
// downloads nothing, installs nothing, logs nothing.

#include <fmt/format.h>

#include "zentarix/hub/commands.hpp"

namespace zentarix::hub {

shell::Task<UpdateCheckResult> check_for_update_result(shell::AppHandle app) {
  UpdateCheckResult result;
  result.current_version = std::string(kReportedVersion);
  auto updater = shell::updater(app);
  if (!updater) {
    result.error = fmt::format("updater init: {}", updater.error().full_text());
    co_return result;
  }
  auto checked = co_await shell::check(std::move(*updater));
  if (!checked) {
    result.error = checked.error().full_text();
  } else if (*checked) {
    result.update_available = true;
    result.latest_version = (*checked)->version;
  }
  co_return result;
}

shell::Task<CommandAnswer> check_for_update(shell::AppHandle app) {
  co_return json::write_compact(co_await check_for_update_result(std::move(app)));
}

}  // namespace zentarix::hub
