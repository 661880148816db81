#pragma once
// The URL opener: opens URLs and folders with the desktop's default handler.
// Page arguments: open_url {url, with?}, reveal_item_in_dir {path}.

#include <functional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/shell/acl.hpp"

namespace zentarix::shell {

// Hands one URI to the desktop's default handler.
using UriLauncher = std::function<Status(const std::string& uri)>;

// Test seam: replaces the launcher until reset with an empty function, which
// restores the desktop's default handler (g_app_info_launch_default_for_uri).
void set_uri_launcher(UriLauncher launcher);
Status launch_uri(const std::string& uri);

// Checks the URL against the opener's scope, then launches it. Refusal:
// "Not allowed to open url {}". A named application (`with`) is refused:
// this opener only uses the default handler.
Result<json::Value> opener_operation(const CompiledUrlScope& scope, std::string_view operation,
                                     std::string_view command, const json::Value& args);

// file:// URI of the folder holding `path` (an absolute path of an existing
// file or folder).
Result<std::string> containing_folder_uri(const std::string& path);

}  // namespace zentarix::shell
