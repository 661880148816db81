#pragma once
// The scripts the shell adds to its pages.

#include <string>
#include <string_view>

namespace zentarix::shell::gtk {

// The isolated script world that alone can reach the native handler.
inline constexpr const char* kBridgeWorld = "zentarix-bridge";
// The native handler's name within that world.
inline constexpr const char* kBridgeHandler = "zentarix_bridge";

// Page world, top frame: window.__ZENTARIX__ (invoke, listen, emit).
extern const std::string kPageRelayScript;
// Bridge world, top frame: carries the relay's calls to the native handler.
extern const std::string_view kBridgeWorldScript;
// Page world, top frame: links meant for a new window go to the opener.
extern const std::string_view kOpenerClickScript;

}  // namespace zentarix::shell::gtk
