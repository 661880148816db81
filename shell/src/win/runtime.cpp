// The WebView2 runtime: its loader beside the program, the environment with
// the user-data folder under the application's local data folder, and one
// web view per window. A missing runtime is told to the user in a message
// box before the fatal error that ends the program.

#include <fmt/format.h>

#include "handler.hpp"
#include "shell_app.hpp"
#include "test_hook.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/shell/win_webview.hpp"

namespace zentarix::shell {

namespace {

// When set, message_sink replaces the message box and loader_override replaces the loader path
// beside the program. Both are read through hook_value each time they are needed.
TestHook<RuntimeMessageSink> message_sink;
TestHook<std::optional<std::filesystem::path>> loader_override;

// The WebView2 Runtime's client key of the updater that installs it.
constexpr wchar_t kRuntimeClientKey[] =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Reads the string value "pv". A missing key, a missing value, a value of another type or a text
// too long for the 64-character buffer all count as not installed.
bool runtime_version_present(HKEY root, const std::wstring& key) {
  wchar_t version[64] = {};
  DWORD bytes = sizeof version;
  if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, version, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  // An uninstalled runtime may leave "0.0.0.0" or an empty text behind.
  const std::wstring text(version);
  return !text.empty() && text != L"0.0.0.0";
}

// The runtime's registry entries: per machine (32-bit view on 64-bit
// Windows), per machine on 32-bit Windows, per user.
bool runtime_registered() {
  // The three places are tried in this order, and the first one holding a real version answers
  // true.
  return runtime_version_present(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kRuntimeClientKey) ||
         runtime_version_present(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kRuntimeClientKey) ||
         runtime_version_present(HKEY_CURRENT_USER, std::wstring(L"Software\\") + kRuntimeClientKey);
}

void show_message(std::string_view title, std::string_view text) {
  // A set sink takes the message in place of the box, so the text can be checked without a
  // blocking window.
  if (RuntimeMessageSink sink = hook_value(message_sink)) return sink(title, text);
  MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The user sees the message before the program ends. The fatal text names the first window's
// label, or "main" when there is no window yet.
[[noreturn]] void cannot_start(const win::ShellApp& app, const std::string& text) {
  show_message(app.core.config.settings.product_name, text);
  fatal(fmt::format("cannot create the web view of window {}: {}",
                    app.windows.empty() ? std::string("main") : app.windows.front()->settings.label, text));
}

// default_webview_loader is used only when no override is set.
std::filesystem::path loader_path() {
  const std::optional<std::filesystem::path> chosen = hook_value(loader_override);
  return chosen ? *chosen : default_webview_loader();
}

struct Loader {
  // The module is kept loaded. create_web_views stores it in app.loader, and create must only be
  // called while it stays loaded.
  HMODULE module = nullptr;
  webview2::CreateEnvironmentWithOptions create = nullptr;
};

// The loader and its entry points; the message and fatal error when the
// runtime (or the loader) is missing.
Loader load_runtime(const win::ShellApp& app) {
  const std::filesystem::path path = loader_path();
  const std::string product = app.core.config.settings.product_name;
  // When the loader file is absent, the registry tells the two cases apart. With no runtime
  // registered, the user gets the install-the-runtime text. Otherwise only the loader is missing,
  // and reinstalling the product is advised. cannot_start does not return, so the second call runs
  // only when a runtime is registered.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!runtime_registered()) cannot_start(app, missing_runtime_text(product));
    cannot_start(app, fmt::format("{} cannot start: its file WebView2Loader.dll is missing from {}.\n\n"
                                  "Install {} again.",
                                  product, win::utf8(path.parent_path().wstring()), product));
  }
  Loader loader;
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the search for the loader's own dependencies begin in the
  // loader's folder.
  loader.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader.module == nullptr) {
    cannot_start(app, fmt::format("{} cannot start: WebView2Loader.dll cannot be loaded (Windows error {}).",
                                  product, GetLastError()));
  }
  // Both exports must resolve. A file with the right name but without them is reported as not
  // being a loader.
  loader.create = reinterpret_cast<webview2::CreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(loader.module, webview2::kCreateEnvironmentExport)));
  const auto version_of = reinterpret_cast<webview2::GetAvailableBrowserVersionString>(
      reinterpret_cast<void*>(GetProcAddress(loader.module, webview2::kBrowserVersionExport)));
  if (loader.create == nullptr || version_of == nullptr) {
    cannot_start(app, fmt::format("{} cannot start: its WebView2Loader.dll is not a WebView2 loader.", product));
  }
  // A null folder asks for the installed runtime. take_string frees the returned text, null
  // included. An empty version counts as missing, just as a failed call does.
  LPWSTR version = nullptr;
  const HRESULT found = version_of(nullptr, &version);
  const std::string version_text = win::take_string(version);
  if (FAILED(found) || version_text.empty()) cannot_start(app, missing_runtime_text(product));
  log::emit(log::Level::debug, kLogTarget, "WebView2 runtime found", {log::field("version", version_text)});
  return loader;
}

// "<LocalAppData>\<identifier>\EBWebView": the web view's profile, beside
// the application's own local data.
std::filesystem::path user_data_folder(const win::ShellApp& app) {
  // Without this folder there is no place for the profile, so the program ends with a message.
  auto local = platform::known_folder(platform::KnownFolder::local_app_data);
  if (!local) {
    cannot_start(app, fmt::format("the local application-data folder is unknown: {}", local.error().full_text()));
  }
  // For the identifier com.example.app the profile is <LocalAppData>\com.example.app\EBWebView.
  return *local / platform::path_from_text(app.core.config.settings.identifier) / "EBWebView";
}

}  // namespace

void set_runtime_message_sink_for_tests(RuntimeMessageSink sink) {
  set_hook(message_sink, std::move(sink));
}

void set_webview_loader_for_tests(std::optional<std::filesystem::path> loader) {
  set_hook(loader_override, std::move(loader));
}

std::filesystem::path default_webview_loader() {
  // 32768 characters covers the longest extended-length path. A length equal to the buffer size
  // means truncation, and like 0 on failure it empties the path, which leaves the bare relative
  // name WebView2Loader.dll.
  std::wstring program(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  program.resize(length < program.size() ? length : 0);
  return std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
}

// The product name fills both places: the sentence about the missing runtime and the request to
// start again.
std::string missing_runtime_text(std::string_view product_name) {
  return fmt::format(
      "{} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
      "Install the WebView2 Runtime (Evergreen) from "
      "https://developer.microsoft.com/microsoft-edge/webview2/ and start {} again.",
      product_name, product_name);
}

namespace win {

void create_web_views(ShellApp& app, std::function<void()> ready) {
  // load_runtime either returns a loader with both entry points or ends the program.
  const Loader loader = load_runtime(app);
  app.loader = loader.module;
  const std::filesystem::path profile = user_data_folder(app);
  std::error_code ignored;
  // An error here is ignored, so environment creation goes ahead either way.
  std::filesystem::create_directories(profile, ignored);

  // The handlers capture the run number, not the app, and look the app up again with app_of_run. A
  // completion that arrives after its run has ended finds null and does nothing.
  const std::uint64_t run = app.run;
  // All the controller handlers share one ready callback. It runs when the last pending view
  // completes.
  auto shared_ready = std::make_shared<std::function<void()>>(std::move(ready));
  using EnvironmentDone = ComHandler<webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     webview2::IID_EnvironmentCompletedHandler, HRESULT,
                                     webview2::ICoreWebView2Environment*>;
  using ControllerDone = ComHandler<webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    webview2::IID_ControllerCompletedHandler, HRESULT,
                                    webview2::ICoreWebView2Controller*>;
  auto on_environment = make_handler<EnvironmentDone>(
      "web-view environment",
      [run, shared_ready](HRESULT result, webview2::ICoreWebView2Environment* environment) -> HRESULT {
        ShellApp* const running = app_of_run(run);
        if (running == nullptr) return S_OK;  // the run has ended
        if (FAILED(result) || environment == nullptr) {
          cannot_start(*running, fmt::format("the WebView2 environment cannot be created ({})", hresult_text(result)));
        }
        // share adds a reference of its own, so the environment stays held after this call
        // returns.
        running->environment = ComRef<webview2::ICoreWebView2Environment>::share(environment);
        // Every open window is counted before any controller is requested, so the count is
        // complete before a completion lowers it. With three open windows views_pending is 3, and
        // ready runs after the third completion.
        for (const auto& window : running->windows) {
          if (window->hwnd != nullptr) ++running->views_pending;
        }
        for (const auto& window : running->windows) {
          if (window->hwnd == nullptr) continue;
          // The handler checks this window's handle when it runs, to see whether the window closed
          // after the request.
          ShellWindow* const target = window.get();
          auto on_controller = make_handler<ControllerDone>(
              "web view",
              [run, target, shared_ready](HRESULT made, webview2::ICoreWebView2Controller* controller) -> HRESULT {
                ShellApp* const running = app_of_run(run);
                // A web view whose run or window has ended is closed at once:
                // nothing would let go of it before the apartment ends.
                if (running == nullptr || target->hwnd == nullptr) {
                  if (controller != nullptr) controller->Close();
                  // A discarded view still counts as completed, so a window that closed does not
                  // hold back ready.
                  if (running != nullptr && --running->views_pending == 0) (*shared_ready)();
                  return S_OK;
                }
                if (FAILED(made) || controller == nullptr) {
                  fatal(fmt::format("cannot create the web view of window {}: {}", target->settings.label,
                                    hresult_text(made)));
                }
                // The controller keeps a reference of its own. out() releases any earlier view
                // before get_CoreWebView2 fills it.
                target->controller = ComRef<webview2::ICoreWebView2Controller>::share(controller);
                if (FAILED(controller->get_CoreWebView2(target->view.out())) || !target->view) {
                  fatal(fmt::format("cannot create the web view of window {}: no view", target->settings.label));
                }
                // The view is fitted to the window before it is made visible and attached to the
                // app.
                fit_web_view(*target);
                controller->put_IsVisible(TRUE);
                attach_web_view(*running, *target);
                if (--running->views_pending == 0) (*shared_ready)();
                return S_OK;
              });
          // The handler is passed as a raw pointer; the ComRef's own reference ends with this loop
          // iteration.
          const HRESULT asked = running->environment->CreateCoreWebView2Controller(target->hwnd, on_controller.get());
          if (FAILED(asked)) {
            fatal(fmt::format("cannot create the web view of window {}: {}", target->settings.label,
                              hresult_text(asked)));
          }
        }
        return S_OK;
      });
  // A null browser folder and null options are passed. Creation finishes later through
  // on_environment, so this function returns before any view exists, and ready marks the end.
  const HRESULT started = loader.create(nullptr, profile.c_str(), nullptr, on_environment.get());
  if (FAILED(started)) {
    cannot_start(app, fmt::format("the WebView2 environment cannot be created ({})", hresult_text(started)));
  }
}

}  // namespace win

}  // namespace zentarix::shell
