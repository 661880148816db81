#pragma once
// Care of the hub data folder beyond its three files: its permissions and the
// temporary files an interrupted save leaves behind ("<file>.tmp-<writer's
// process id>-<n>", or "<file>.<writer's process id>.<n>.tmp" from an older
// hub). The session's copies hold the bearer token, so they must not outlive
// the write that made them.

#include <filesystem>

namespace zentarix::hub {

// Start-up: makes an existing data folder owner-only when the user owns it;
// one it cannot change (another user's, or a failure) is left as it is with a
// WARN line naming its path. Then removes leftover temporary files.
void tidy_data_folder();

// Removes the temporary files of hub saves whose writing process is no longer
// running; a save still in progress (this process's or another instance's)
// keeps its file. Nothing is logged; what cannot be removed stays.
void remove_leftover_temp_files(const std::filesystem::path& folder);

}  // namespace zentarix::hub
