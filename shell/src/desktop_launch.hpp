#pragma once
// The desktop's default handler, provided by each window part (GIO on
// Linux, the shell's ShellExecute on Windows).

#include <filesystem>
#include <string>

#include "zentarix/common/error.hpp"

namespace zentarix::shell {

// Opens `uri` with the desktop's default handler for its scheme.
Status launch_with_desktop(const std::string& uri);

// The folder holding `path` (an absolute path of an existing file or
// folder), for the part's folder URI (window/opener.cpp).
Result<std::filesystem::path> containing_folder(const std::string& path);

}  // namespace zentarix::shell
