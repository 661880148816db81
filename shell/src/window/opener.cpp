// The URL opener's page operations, behind the opener's scope; the desktop
// launch itself is the window part's (desktop_launch.hpp).

#include "zentarix/shell/opener.hpp"

#include <fmt/format.h>

#include "desktop_launch.hpp"
#include "test_hook.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/shell/facilities.hpp"

namespace zentarix::shell {

namespace {

// When a launcher is set through set_uri_launcher, launch_uri uses it in place of the desktop
// launch.
TestHook<UriLauncher> launcher_hook;

}  // namespace

void set_uri_launcher(UriLauncher launcher) {
  set_hook(launcher_hook, std::move(launcher));
}

Status launch_uri(const std::string& uri) {
  // The hook is read again on each launch, so a launcher set or cleared later takes effect at the
  // next call.
  const UriLauncher launcher = hook_value(launcher_hook);
  log::emit(log::Level::debug, "zentarix_shell::opener", "opening", {log::field("uri", uri)});
  return launcher ? launcher(uri) : launch_with_desktop(uri);
}

Result<json::Value> opener_operation(const CompiledUrlScope& scope, std::string_view operation,
                                     std::string_view command, const json::Value& args) {
  if (operation == "open_url") {
    auto url = text_argument(args, command, "url");
    if (!url) return fail(url.error());
    // The URL must pass the scope before the optional with argument is read. A named application
    // is refused even for an allowed URL, so only the system's default handler ever opens it.
    if (auto allowed = check_open_url(scope, *url); !allowed) return fail(allowed.error());
    auto with = optional_text_argument(args, command, "with");
    if (!with) return fail(with.error());
    if (*with) {
      return fail(fmt::format("{}: opening with a named application ({}) is not supported", command, **with));
    }
    if (auto opened = launch_uri(*url); !opened) return fail(opened.error());
    return json::Value(nullptr);
  }
  if (operation == "reveal_item_in_dir") {
    auto path = text_argument(args, command, "path");
    if (!path) return fail(path.error());
    auto folder = containing_folder_uri(*path);
    // The folder's URI is launched, not the item itself. An error here is prefixed with the
    // command name.
    if (!folder) return fail(with_context(std::string(command), folder.error()));
    if (auto opened = launch_uri(*folder); !opened) return fail(opened.error());
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

Result<std::filesystem::path> containing_folder(const std::string& path) {
  const std::filesystem::path item = platform::path_from_text(path);
  std::error_code error;
  // A relative path fails before the file system is touched. exists reports through error instead
  // of throwing, and a failed query counts as not existing.
  if (!item.is_absolute()) return fail(fmt::format("{} is not an absolute path", path));
  if (!std::filesystem::exists(item, error)) return fail(fmt::format("{} does not exist", path));
  // The path is normalized first, so dot segments do not decide the parent: /a/b/../c.txt becomes
  // /a/c.txt, whose parent is /a.
  return item.lexically_normal().parent_path();
}

}  // namespace zentarix::shell
