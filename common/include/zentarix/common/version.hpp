#pragma once
// The program's version and platform texts, reported by the hub's commands,
// sent in the user agents, the manifest request and the heartbeat.

#include <string_view>

// A macro as well, so that user-agent literals can be built at compile time.
#define ZENTARIX_VERSION_TEXT "1.0.17"

namespace zentarix {

inline constexpr std::string_view kVersion = ZENTARIX_VERSION_TEXT;
inline constexpr std::string_view kPlatform = "windows-x64";

}  // namespace zentarix
