// The windows of the configuration: a Win32 top-level window each, sized in
// logical pixels for its monitor's DPI, with the configuration's icon; the
// web view fills its client area.

#include <cmath>

#include <fmt/format.h>

#include "shell_app.hpp"
#include "window/facility_calls.hpp"
#include "zentarix/common/log.hpp"

namespace zentarix::shell::win {

namespace {

// Registered once by create_windows and named again in every CreateWindowExW call.
constexpr wchar_t kWindowClass[] = L"ZentarixHubWindow";

// Null until create_window stores the pointer after CreateWindowExW returns, so messages sent
// during creation (WM_GETMINMAXINFO among them) see no window; WM_DESTROY clears it again.
ShellWindow* window_of(HWND hwnd) {
  return reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Set by create_windows and cleared by destroy_windows; WM_DESTROY posts the quit message only
// while it is set.
ShellApp* app_of_windows = nullptr;

// Scales from the 96-DPI baseline: 800 logical pixels at 144 DPI give 800 × 144 / 96 = 1200;
// lround rounds halves away from zero.
int physical(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

DWORD window_style(const MainWindowSettings& settings) {
  // Without decorations the window is a borderless popup, with no caption or system menu.
  DWORD style = settings.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
  if (settings.resizable) style |= WS_THICKFRAME;
  if (settings.decorations && settings.minimizable) style |= WS_MINIMIZEBOX;
  // A maximise box needs decorations, maximizable and resizable all set, because a window that
  // cannot be resized has nothing to maximise to.
  if (settings.decorations && settings.maximizable && settings.resizable) style |= WS_MAXIMIZEBOX;
  return style;
}

// The outer size of a window whose client area is `width` x `height`
// logical pixels at `dpi`.
SIZE outer_size(const MainWindowSettings& settings, double width, double height, UINT dpi) {
  RECT rect{0, 0, physical(width, dpi), physical(height, dpi)};
  // Grows the client rectangle by the frame and caption of the same styles the window is created
  // with; FALSE means no menu bar.
  AdjustWindowRectEx(&rect, window_style(settings), FALSE, settings.skip_taskbar ? WS_EX_TOOLWINDOW : 0);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

UINT dpi_of(HWND hwnd) {
  // Before a window exists the system DPI is used; a zero answer falls back to 96.
  const UINT dpi = hwnd != nullptr ? GetDpiForWindow(hwnd) : GetDpiForSystem();
  return dpi != 0 ? dpi : 96;
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ShellWindow* window = window_of(hwnd);
  switch (message) {
    case WM_GETMINMAXINFO:
      if (window != nullptr) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const MainWindowSettings& settings = window->settings;
        const UINT dpi = dpi_of(hwnd);
        // Only the limits the configuration sets replace Windows' defaults; an unset axis is given
        // 0 so outer_size can run, but its result is not copied. For example, min_width 300 at 120
        // DPI gives a 375-pixel client width plus the frame.
        if (settings.min_width || settings.min_height) {
          const SIZE least = outer_size(settings, settings.min_width.value_or(0), settings.min_height.value_or(0), dpi);
          if (settings.min_width) limits->ptMinTrackSize.x = least.cx;
          if (settings.min_height) limits->ptMinTrackSize.y = least.cy;
        }
        if (settings.max_width || settings.max_height) {
          // An unset axis is given 1e6 logical pixels, but only the axes that are set are copied.
          const SIZE most = outer_size(settings, settings.max_width.value_or(1e6), settings.max_height.value_or(1e6), dpi);
          if (settings.max_width) limits->ptMaxTrackSize.x = most.cx;
          if (settings.max_height) limits->ptMaxTrackSize.y = most.cy;
        }
      }
      return 0;
    case WM_SIZE:
      if (window != nullptr && window->controller) {
        // The view is hidden while the window is minimised, and shown and refitted on every other
        // size change.
        window->controller->put_IsVisible(wparam != SIZE_MINIMIZED);
        fit_web_view(*window);
      }
      return 0;
    case WM_MOVE:
      // Without this the runtime would not know where its parent window has moved to.
      if (window != nullptr && window->controller) window->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // lparam holds the system's suggested rectangle for the new DPI; resizing to it sends
      // WM_SIZE, which refits the web view.
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // A window that is not closable ignores the close request, but DestroyWindow (as
      // destroy_windows calls it) still closes it.
      if (window != nullptr && !window->settings.closable) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (window != nullptr) {
        // The web view is let go while the window still exists, and the user-data pointer is
        // cleared so later messages find no ShellWindow.
        detach_web_view(*window);
        window->hwnd = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The last window closed ends the application.
        if (app_of_windows != nullptr) {
          bool any_left = false;
          // This window's hwnd is already null, so it does not count as open.
          for (const auto& other : app_of_windows->windows) any_left = any_left || other->hwnd != nullptr;
          // The quit code is the application's exit_code at the moment the last window closes.
          if (!any_left) PostQuitMessage(app_of_windows->core.exit_code);
        }
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The configuration's RGBA pixels as an icon (32-bit colour with alpha).
HICON icon_from(const WindowIcon& icon) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  // With this bit layout, the pixel bytes in memory run blue, green, red, alpha.
  header.bV5Height = -static_cast<LONG>(icon.height);  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  // Null means no icon; create_window then sends no WM_SETICON.
  if (colour == nullptr) return nullptr;
  auto* pixels = static_cast<std::uint8_t*>(bits);
  // Red and blue swap places: an RGBA pixel (255, 0, 0, 255) is stored as bytes 0, 0, 255, 255.
  for (std::size_t i = 0; i < static_cast<std::size_t>(icon.width) * icon.height; ++i) {
    pixels[i * 4 + 0] = icon.rgba[i * 4 + 2];
    pixels[i * 4 + 1] = icon.rgba[i * 4 + 1];
    pixels[i * 4 + 2] = icon.rgba[i * 4 + 0];
    pixels[i * 4 + 3] = icon.rgba[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON made = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
  // made.
  DeleteObject(colour);
  DeleteObject(mask);
  return made;
}

void create_window(ShellApp& app, ShellWindow& shell_window) {
  const MainWindowSettings& settings = shell_window.settings;
  // Each window gets its own icon, made from the configuration's one icon; destroy_windows
  // destroys it.
  shell_window.icon = icon_from(app.core.config.window_icon);

  // The window does not exist yet, so its first size uses the system DPI.
  const UINT dpi = dpi_of(nullptr);
  const SIZE size = outer_size(settings, settings.width, settings.height, dpi);
  // A tool window stays off the taskbar; WS_EX_APPWINDOW puts every other window on it.
  DWORD extended = settings.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (settings.always_on_top) extended |= WS_EX_TOPMOST;
  HWND hwnd = CreateWindowExW(extended, kWindowClass, wide(settings.title).c_str(), window_style(settings), CW_USEDEFAULT, CW_USEDEFAULT,
                              size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    fatal(fmt::format("cannot create window {}: Windows error {}", settings.label, GetLastError()));
  }
  shell_window.hwnd = hwnd;
  // The pointer stays valid while the window lives, because each ShellWindow is owned through a
  // unique_ptr and does not move when the vector grows.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shell_window));
  if (shell_window.icon != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(shell_window.icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(shell_window.icon));
  }
  if (settings.center) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centres the window in the primary work area: with a work area from 0 to 1920 and a
    // 1200-pixel-wide window, left = (1920 − 1200) / 2 = 360.
    SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - size.cx) / 2,
                 work.top + (work.bottom - work.top - size.cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  if (settings.visible) {
    // A maximised window is shown activated, whatever focus says; otherwise focus chooses between
    // a normal, activated show and one that leaves the current window active.
    ShowWindow(hwnd, settings.maximized ? SW_SHOWMAXIMIZED : (settings.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE));
    if (settings.focus) SetForegroundWindow(hwnd);
  }
  log::emit(log::Level::debug, kLogTarget, "window created", {log::field("label", settings.label)});
}

}  // namespace

void create_windows(ShellApp& app) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  // The result is not checked, because a later run finds the class already registered and the old
  // registration still serves.
  RegisterClassExW(&window_class);  // a second run finds the class registered
  // Set before any window exists, so that closing a window during this run can end the loop.
  app_of_windows = &app;
  for (const MainWindowSettings& settings : windows_to_create(app.core.config)) {
    app.windows.push_back(std::make_unique<ShellWindow>(ShellWindow{settings}));
    // Created after the push, so the pointer stored in the window refers to the element the vector
    // owns.
    create_window(app, *app.windows.back());
  }
}

void destroy_windows(ShellApp& app) {
  // The loop has ended: closing the windows now must not ask it to end again
  // (a quit message left behind would end the next run at once).
  app_of_windows = nullptr;
  for (const auto& window : app.windows) {
    // DestroyWindow sends WM_DESTROY, which lets go of the web view and clears hwnd.
    if (window->hwnd != nullptr) DestroyWindow(window->hwnd);
    // Destroyed only after the window is gone, so no live window still uses the icon.
    if (window->icon != nullptr) DestroyIcon(window->icon);
    window->icon = nullptr;
  }
}

ShellWindow* find_window(ShellApp& app, std::string_view label) { return find_window_in(app.windows, label); }

void fit_web_view(ShellWindow& window) {
  if (!window.controller) return;
  RECT client{};
  // Client coordinates start at 0,0, so the web view covers the whole client area.
  GetClientRect(window.hwnd, &client);
  window.controller->put_Bounds(client);
}

}  // namespace zentarix::shell::win
