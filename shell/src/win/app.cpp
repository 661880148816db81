// run(): builds the application on the calling thread (a single-threaded COM
// apartment, as WebView2 requires) and runs its message loop.

#include <objbase.h>

#include <atomic>

#include <fmt/format.h>

#include "shell_app.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/shell/toolkit_log.hpp"

namespace zentarix::shell {

namespace win {

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kDispatcherClass[] = L"ZentarixHubDispatcher";

// A message-only window of the main thread: work queued from any thread runs
// from its message, in the order it was queued.
std::atomic<HWND> dispatcher{nullptr};
// The application being run; work queued by an earlier run finds it gone.
ShellApp* current_app = nullptr;
// The number of the last run started in this process.
std::uint64_t runs_started = 0;

void queued_work_failed(std::string_view reason) noexcept {
  try {
    log::emit(log::Level::error, kLogTarget, "queued work failed", {log::field("reason", reason)});
  } catch (...) {
    // Nothing is left to tell it with (the log itself could not allocate).
  }
}

LRESULT CALLBACK dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunQueued) {
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    // The system's frames around DispatchMessageW are not ours to unwind: an
    // exception ends here and the loop goes on.
    try {
      (*work)();
    } catch (const std::exception& error) {
      queued_work_failed(error.what());
    } catch (...) {
      queued_work_failed("an exception that is not a std::exception");
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND create_dispatcher() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatcher_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kDispatcherClass;
  RegisterClassExW(&window_class);  // a second run finds the class registered
  return CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         window_class.hInstance, nullptr);
}

// One run inside the thread's COM apartment. Its application, and with it
// every WebView2 object it was given, is gone when this returns: the caller
// leaves the apartment only then.
Result<int> run_in_apartment(AppBuilder builder, GeneratedAppConfig config) {
  const HWND queue = create_dispatcher();
  if (queue == nullptr) {
    return fail(make_error("build the application",
                           fmt::format("no message window (Windows error {})", GetLastError())));
  }
  dispatcher.store(queue);

  ShellApp app{.core = make_app_core(std::move(builder), std::move(config)), .run = ++runs_started};
  current_app = &app;

  const std::uint64_t run = app.run;
  route_page_events(*app.core.events, [run](const std::string& window, std::uint64_t handler,
                                            const std::string& event, const json::Value& payload) {
    if (ShellApp* running = app_of_run(run)) deliver_to_page(*running, window, handler, event, payload);
  });

  create_windows(app);
  ShellApp* const running = &app;
  create_web_views(app, [running] { finish_start_up(running->core, running->windows.size()); });

  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (got == 0) app.core.exit_code = static_cast<int>(message.wParam);

  stop_page_events(*app.core.events);
  destroy_windows(app);
  current_app = nullptr;
  dispatcher.store(nullptr);
  // Work still queued is dropped with the window; its answers have no page.
  MSG left;
  while (PeekMessageW(&left, queue, 0, 0, PM_REMOVE)) {
    if (left.message == kRunQueued) delete reinterpret_cast<std::function<void()>*>(left.lParam);
  }
  DestroyWindow(queue);
  // Requests whose page never came are let go here, on their own thread.
  app.pending_documents.clear();
  app.environment.reset();
  return app.core.exit_code;
}

}  // namespace

ShellApp* app_of_run(std::uint64_t run) {
  return current_app != nullptr && current_app->run == run ? current_app : nullptr;
}

void request_exit(ShellApp& app, int code) {
  app.core.exit_code = code;
  on_main_thread([run = app.run] {
    if (ShellApp* running = app_of_run(run)) PostQuitMessage(running->core.exit_code);
  });
}

}  // namespace win

// Work that can no longer run is destroyed on the calling thread, so it must
// never hold a WebView2 object (those are released on the main thread only).
void on_main_thread(std::function<void()> work) {
  auto* queued = new std::function<void()>(std::move(work));
  const HWND target = win::dispatcher.load();
  if (target == nullptr || !PostMessageW(target, win::kRunQueued, 0, reinterpret_cast<LPARAM>(queued))) {
    delete queued;  // the loop is gone: nobody is left to answer
  }
}

// The Win32 window logs through log::emit itself: there is no toolkit log
// to route.
void route_toolkit_log_records(std::optional<log::Level>) {}

Result<int> run(AppBuilder builder, GeneratedAppConfig config) {
  if (win::current_app != nullptr) return fail("build the application: another one is running");
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return fail(make_error("build the application",
                           fmt::format("COM cannot be initialised ({})", win::hresult_text(com))));
  }
  // The apartment is left however the run ends, after its application.
  struct Apartment {
    ~Apartment() { CoUninitialize(); }
  } const apartment;
  Result<int> ended = win::run_in_apartment(std::move(builder), std::move(config));
  if (ended) {
    log::emit(log::Level::debug, kLogTarget, "application ended",
              {log::field("exit_code", static_cast<std::int64_t>(*ended))});
  }
  return ended;
}

}  // namespace zentarix::shell
