// Routing of the page's facility calls ("plugin:<facility>|<operation>"),
// and the operations that need the windows or the message loop.

#include "shell_app.hpp"
#include "window/facility_calls.hpp"
#include "zentarix/common/uuid.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::shell {

namespace win {

namespace {

// Sizes and positions reach the page as small JSON objects, e.g. a client area 1280 wide and 720
// high becomes {"width":1280,"height":720}.
json::Value size_value(LONG width, LONG height) { return json::Value{{"width", width}, {"height", height}}; }
json::Value position_value(LONG x, LONG y) { return json::Value{{"x", x}, {"y", y}}; }

// The buffer has one extra character so the terminating null fits. It is then cut to the count
// GetWindowTextW actually copied, so a window with no title, or a failed call, yields an empty
// string.
std::string window_title(HWND hwnd) {
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
  return utf8(title);
}

// The apps' light or dark choice of the personalisation settings.
std::string theme() {
  // Starts at 1, so a missing value or a failed registry read reports "light". Only a stored 0
  // gives "dark".
  DWORD light = 1;
  DWORD bytes = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &bytes);
  return light == 0 ? "dark" : "light";
}

// Sizes and positions are physical pixels, as Windows gives them to a
// program that is aware of each monitor's DPI.
Result<json::Value> window_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                 std::string_view command, const json::Value& args) {
  // A window counts as open only while it still has a native handle. Both the label list and the
  // target lookup use this test, so a closed window can be neither listed nor queried.
  const auto open = [](const ShellWindow& window) { return window.hwnd != nullptr; };
  if (operation == "get_all_windows") return labels_where(app.windows, open);
  auto target = queried_window(app.windows, caller, command, args, open);
  // An unknown or closed target ends the query with the lookup's error before any Windows call is
  // made on a handle.
  if (!target) return fail(target.error());
  const HWND hwnd = (*target)->hwnd;
  const MainWindowSettings& settings = (*target)->settings;
  // Both style words are read once, before dispatch. The is_* answers below test their bits rather
  // than the settings; only closability comes from the window's settings.
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  const LONG extended = GetWindowLongW(hwnd, GWL_EXSTYLE);
  if (operation == "title") return json::Value(window_title(hwnd));
  if (operation == "is_visible") return json::Value(IsWindowVisible(hwnd) != FALSE);
  if (operation == "is_focused") return json::Value(GetForegroundWindow() == hwnd);
  if (operation == "is_maximized") return json::Value(IsZoomed(hwnd) != FALSE);
  if (operation == "is_minimized") return json::Value(IsIconic(hwnd) != FALSE);
  if (operation == "is_fullscreen") return json::Value(false);
  if (operation == "is_always_on_top") return json::Value((extended & WS_EX_TOPMOST) != 0);
  if (operation == "is_resizable") return json::Value((style & WS_THICKFRAME) != 0);
  if (operation == "is_decorated") return json::Value((style & WS_CAPTION) != 0);
  if (operation == "is_closable") return json::Value(settings.closable);
  if (operation == "is_enabled") return json::Value(IsWindowEnabled(hwnd) != FALSE);
  if (operation == "is_maximizable") return json::Value((style & WS_MAXIMIZEBOX) != 0);
  if (operation == "is_minimizable") return json::Value((style & WS_MINIMIZEBOX) != 0);
  if (operation == "scale_factor") {
    // GetDpiForWindow gives 0 on failure, and 96 is then used, for a factor of 1. At 144 dpi the
    // factor is 144 / 96 = 1.5.
    const UINT dpi = GetDpiForWindow(hwnd);
    return json::Value((dpi != 0 ? dpi : 96) / 96.0);
  }
  if (operation == "inner_size") {
    RECT client{};
    GetClientRect(hwnd, &client);
    return size_value(client.right - client.left, client.bottom - client.top);
  }
  if (operation == "inner_position") {
    // Mapping the client origin to screen coordinates gives the top-left corner of the content
    // area, below the title bar and inside the borders.
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    return position_value(origin.x, origin.y);
  }
  if (operation == "outer_size" || operation == "outer_position") {
    // The window rectangle includes the title bar and borders, so outer_size is at least
    // inner_size. For a frame from (100,50) to (900,650), outer_position is {100,50} and
    // outer_size is 800 by 600.
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    return operation == "outer_size" ? size_value(frame.right - frame.left, frame.bottom - frame.top)
                                     : position_value(frame.left, frame.top);
  }
  if (operation == "theme") return json::Value(theme());
  if (operation == "internal_toggle_maximize") {
    // A window without a maximize box is left as it is, yet the call still answers null, so the
    // page sees no error either way.
    if ((style & WS_MAXIMIZEBOX) != 0) ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
    return json::Value(nullptr);
  }
  // Any operation not matched above ends in a not-provided error that names the full command.
  return fail(not_provided(command));
}

// This function and webview_bounds let the shared webview_query ask about this platform's views
// without knowing the controller type.
bool has_web_view(const ShellWindow& window) { return bool(window.view); }

std::optional<ViewBounds> webview_bounds(const ShellWindow& window) {
  // Before the controller exists there are no bounds at all, rather than an empty rectangle.
  // Afterwards the controller's edges become an origin and a size.
  if (!window.controller) return std::nullopt;
  RECT bounds{};
  window.controller->get_Bounds(&bounds);
  return ViewBounds{.x = bounds.left,
                    .y = bounds.top,
                    .width = bounds.right - bounds.left,
                    .height = bounds.bottom - bounds.top};
}

}  // namespace

// The window and webview facilities are answered here because they need native handles. Every
// other facility goes to the shared router, with a callback that passes the page's exit code to
// request_exit.
void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call) {
  if (key.facility == "window") {
    return answer(call, window_query(app, window, key.operation, call.command, call.args));
  }
  if (key.facility == "webview") {
    return answer(call, webview_query(app.windows, window, key.operation, call.command, has_web_view, webview_bounds));
  }
  run_shared_facility(app.core, window.settings.label, key, std::move(call),
                      [&app](int code) { request_exit(app, code); });
}

}  // namespace win

// A fresh folder of this run under the user's temporary folder: the user's
// own profile keeps other users out, the random name other runs.
std::filesystem::path make_private_temp_folder(const std::string& prefix) {
  // An unknown temporary folder gives an empty path, the same result as a failed creation, so
  // callers test for empty.
  const std::filesystem::path temp = platform::temp_folder();
  if (temp.empty()) return {};
  const std::filesystem::path folder = temp / platform::path_from_text(prefix + uuid_v4());
  // CreateDirectoryW fails when the folder already exists, so a name collision also yields an
  // empty path and never reuses another folder.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return {};
  return folder;
}

}  // namespace zentarix::shell
