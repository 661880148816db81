#pragma once
// The platform's own known-folder lookup, one per operating system.

#include <filesystem>

#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Result<std::filesystem::path> native_known_folder(KnownFolder folder);

}  // namespace zentarix::platform
