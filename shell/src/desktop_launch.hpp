#pragma once
// The desktop's default handler, provided by each window part (GIO on
// Linux, the shell's ShellExecute on Windows).

#include <string>

#include "zentarix/common/error.hpp"

namespace zentarix::shell {

// Opens `uri` with the desktop's default handler for its scheme.
Status launch_with_desktop(const std::string& uri);

}  // namespace zentarix::shell
