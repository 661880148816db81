#pragma once
// The window toolkit's own log records, routed into the program's log sink.

#include <optional>

#include "zentarix/common/log.hpp"

namespace zentarix::shell {

// Routes the records of the libraries under the window (GLib, GTK, WebKit on
// Linux) to log::emit, their log domain as the target; records more verbose
// than `most_verbose` (none: every record) are dropped before they are
// formatted. May be called again with a new level; the route is installed
// once. The Windows window logs through log::emit itself: nothing to route.
void route_toolkit_log_records(std::optional<log::Level> most_verbose);

}  // namespace zentarix::shell
