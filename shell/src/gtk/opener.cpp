// The desktop's default handler on Linux (GIO), and folder URIs for it.

#include <gio/gio.h>

#include <filesystem>

#include <fmt/format.h>

#include "desktop_launch.hpp"
#include "zentarix/shell/opener.hpp"

namespace zentarix::shell {

// Hands the URI to the desktop's default handler. A failure reports GIO's message, or "unknown
// error" when no GError is set; the error is freed before returning.
Status launch_with_desktop(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(make_error(fmt::format("open {}", uri), reason));
  }
  return {};
}

// Finds the folder with containing_folder, then converts it to a file URI. The GLib string is
// copied and freed, and a conversion failure carries GLib's reason.
Result<std::string> containing_folder_uri(const std::string& path) {
  auto found = containing_folder(path);
  if (!found) return fail(found.error());
  const std::filesystem::path& folder = *found;
  GError* failure = nullptr;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &failure);
  if (uri == nullptr) {
    std::string reason = failure != nullptr ? failure->message : "unknown error";
    g_clear_error(&failure);
    return fail(make_error(fmt::format("file URI of {}", folder.string()), reason));
  }
  std::string text(uri);
  g_free(uri);
  return text;
}

}  // namespace zentarix::shell
