// The desktop's default handler on Windows (ShellExecute), and folder URIs.

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <filesystem>

#include <fmt/format.h>

#include "com.hpp"
#include "desktop_launch.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/shell/opener.hpp"

namespace zentarix::shell {

Status launch_with_desktop(const std::string& uri) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win::wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32.
  if (result <= 32) return fail(make_error(fmt::format("open {}", uri), fmt::format("ShellExecute error {}", result)));
  return {};
}

Result<std::string> containing_folder_uri(const std::string& path) {
  auto found = containing_folder(path);
  if (!found) return fail(found.error());
  const std::filesystem::path& folder = *found;
  wchar_t uri[2084] = {};  // the longest URL the shell handles
  DWORD length = 2084;
  const HRESULT made = UrlCreateFromPathW(folder.c_str(), uri, &length, 0);
  if (FAILED(made)) {
    return fail(make_error(fmt::format("file URI of {}", platform::path_to_text(folder)),
                           win::hresult_text(made)));
  }
  return win::utf8(uri);
}

}  // namespace zentarix::shell
