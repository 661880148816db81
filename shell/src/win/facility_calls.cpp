// Routing of the page's facility calls ("plugin:<facility>|<operation>"),
// and the operations that need the windows or the message loop.

#include <fmt/format.h>

#include "shell_app.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/uuid.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/shell/process.hpp"

namespace zentarix::shell::win {

namespace {

json::Value size_value(LONG width, LONG height) { return json::Value{{"width", width}, {"height", height}}; }
json::Value position_value(LONG x, LONG y) { return json::Value{{"x", x}, {"y", y}}; }

std::string window_title(HWND hwnd) {
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
  return utf8(title);
}

// The apps' light or dark choice of the personalisation settings.
std::string theme() {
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
  if (operation == "get_all_windows") {
    json::Value labels = json::Value::array();
    for (const auto& window : app.windows) {
      if (window->hwnd != nullptr) labels.push_back(window->settings.label);
    }
    return labels;
  }
  auto label = optional_text_argument(args, command, "label");
  if (!label) return fail(label.error());
  ShellWindow* target = *label ? find_window(app, **label) : &caller;
  if (target == nullptr || target->hwnd == nullptr) {
    return fail(fmt::format("{}: window {} not found", command, label->value_or(caller.settings.label)));
  }
  const HWND hwnd = target->hwnd;
  const MainWindowSettings& settings = target->settings;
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
    const UINT dpi = GetDpiForWindow(hwnd);
    return json::Value((dpi != 0 ? dpi : 96) / 96.0);
  }
  if (operation == "inner_size") {
    RECT client{};
    GetClientRect(hwnd, &client);
    return size_value(client.right - client.left, client.bottom - client.top);
  }
  if (operation == "inner_position") {
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    return position_value(origin.x, origin.y);
  }
  if (operation == "outer_size" || operation == "outer_position") {
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    return operation == "outer_size" ? size_value(frame.right - frame.left, frame.bottom - frame.top)
                                     : position_value(frame.left, frame.top);
  }
  if (operation == "theme") return json::Value(theme());
  if (operation == "internal_toggle_maximize") {
    if ((style & WS_MAXIMIZEBOX) != 0) ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

Result<json::Value> webview_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                  std::string_view command) {
  if (operation == "get_all_webviews") {
    json::Value views = json::Value::array();
    for (const auto& window : app.windows) {
      if (!window->view) continue;
      views.push_back({{"label", window->settings.label}, {"windowLabel", window->settings.label}});
    }
    return views;
  }
  if (!caller.controller) return fail(fmt::format("{}: the web view is gone", command));
  RECT bounds{};
  caller.controller->get_Bounds(&bounds);
  if (operation == "webview_size") return size_value(bounds.right - bounds.left, bounds.bottom - bounds.top);
  if (operation == "webview_position") return position_value(bounds.left, bounds.top);
  return fail(not_provided(command));
}

Result<json::Value> process_operation(ShellApp& app, std::string_view operation, std::string_view command,
                                      const json::Value& args) {
  if (operation == "exit") {
    auto code = exit_code_argument(command, args);
    if (!code) return fail(code.error());
    log::emit(log::Level::info, kLogTarget, "exit requested by the page", {log::field("code", static_cast<std::int64_t>(*code))});
    request_exit(app, *code);
    return json::Value(nullptr);
  }
  if (operation == "restart") {
    if (auto started = relaunch_self(); !started) return fail(started.error());
    log::emit(log::Level::info, kLogTarget, "restart requested by the page");
    request_exit(app, 0);
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

// A fresh folder of this run under the user's temporary folder: the user's
// own profile keeps other users out, the random name other runs.
std::filesystem::path update_folder(ShellApp& app) {
  if (app.update_folder.empty()) {
    const std::filesystem::path temp = platform::temp_folder();
    if (temp.empty()) return {};
    const std::filesystem::path folder =
        temp / platform::path_from_text(fmt::format("{}-update-{}", app.config.settings.identifier, uuid_v4()));
    if (CreateDirectoryW(folder.c_str(), nullptr)) app.update_folder = folder;
  }
  return app.update_folder;
}

}  // namespace

void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call) {
  const std::string& facility = key.facility;
  const std::string& operation = key.operation;
  if (facility == "app") return answer(call, app_query(operation, call.command, app.config));
  if (facility == "path") return answer(call, path_operation(operation, call.command, call.args, app.directories));
  if (facility == "event") {
    return answer(call, event_operation(*app.events, operation, call.command, call.args, window.settings.label));
  }
  if (facility == "window") return answer(call, window_query(app, window, operation, call.command, call.args));
  if (facility == "webview") return answer(call, webview_query(app, window, operation, call.command));
  if (facility == "opener" && registered(app, Component::opener)) {
    return answer(call, opener_operation(app.acl.opener_scope, operation, call.command, call.args));
  }
  if (facility == "process" && registered(app, Component::process)) {
    return answer(call, process_operation(app, operation, call.command, call.args));
  }
  if (facility == "updater" && registered(app, Component::updater)) {
    return updater_operation(app.handle, app.updates, [&app] { return update_folder(app); }, operation, call);
  }
  call.reject(not_provided(call.command).full_text());
}

}  // namespace zentarix::shell::win
