// A stand-in for the WebView2 runtime and its loader, for tests only: a DLL
// that exports the loader's two entry points and implements the interfaces
// the window uses (from the window's own declarations, src/win/webview2.hpp),
// with no browser behind them. Asynchronous calls complete through a
// message-only window of the calling thread, so they run from the window's
// message loop as the real runtime's do.
//
// It plays a page on request (exports below): a message from a given
// document, a navigation, a new-window request. It shows the current address
// and the messages the window posted to the page, and records what happened
// as JSON lines: ZentarixStandIn_Log(), and the file named by the variable
// ZENTARIX_STANDIN_LOG when set. ZENTARIX_STANDIN_PAGE_CALLS (one message
// per line) is sent from the first page once it has loaded.
//
// It keeps the runtime's documented rules where a mistake would pass
// unseen on this side and break on Windows, and records each breach:
// - its objects belong to the thread that made them: an AddRef, Release or
//   method call from another thread is recorded as "wrong-thread";
// - an object made in a single-threaded COM apartment is used only inside
//   one: a call from outside (after CoUninitialize) is "outside-apartment";
// - a script added for new documents is ready only when its completed handler
//   runs, later, from the window thread's queue: a navigation that started
//   before gets a document without it ("navigated" counts the scripts);
// - a handler that returns a failed result, or lets an exception out of its
//   Invoke, is recorded as "handler-failed" (the exception goes no further).
// Each breach's line carries "breach": true.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "com.hpp"
#include "webview2.hpp"

namespace {

using namespace zentarix::shell::webview2;
using zentarix::shell::win::utf8;
using zentarix::shell::win::wide;

// ---- Recording -------------------------------------------------------------

std::mutex log_mutex;
std::string log_text;
std::string log_copy;

void record(nlohmann::json entry) {
  const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(log_mutex);
  log_text += line;
  char path[MAX_PATH] = {};
  if (GetEnvironmentVariableA("ZENTARIX_STANDIN_LOG", path, MAX_PATH) > 0) {
    if (FILE* file = std::fopen(path, "ab")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
}

// A broken rule of the runtime. Its line says "breach": true, so that every
// test fails on each kind, present and future, without a list of its own.
void record_breach(nlohmann::json entry) {
  entry["breach"] = true;
  record(std::move(entry));
}

LPWSTR task_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// ---- The pump: work run from the UI thread's message loop ------------------

constexpr UINT kRunWork = WM_APP + 7;
HWND pump = nullptr;

LRESULT CALLBACK pump_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunWork) {
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void ensure_pump() {
  if (pump != nullptr && IsWindow(pump)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = pump_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ZentarixStandInPump";
  RegisterClassExW(&window_class);
  pump = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         window_class.hInstance, nullptr);
}

void post(std::function<void()> work) {
  auto* queued = new std::function<void()>(std::move(work));
  if (pump == nullptr || !PostMessageW(pump, kRunWork, 0, reinterpret_cast<LPARAM>(queued))) delete queued;
}

// ---- COM objects -----------------------------------------------------------

// A call on `object` (of the thread `home`) from the current thread.
void check_thread(const char* object, DWORD home, const char* call) {
  const DWORD caller = GetCurrentThreadId();
  if (caller == home) return;
  record_breach({{"event", "wrong-thread"}, {"object", object}, {"call", call}, {"thread", caller}, {"home", home}});
}

// Whether the calling thread is in a single-threaded COM apartment.
bool in_apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

// A call on `object`, made inside an apartment when `made_inside`, from the
// current thread.
void check_apartment(const char* object, bool made_inside, const char* call) {
  if (!made_inside || in_apartment()) return;
  record_breach({{"event", "outside-apartment"}, {"object", object}, {"call", call}, {"thread", GetCurrentThreadId()}});
}

// Calls a handler of the window (`call` runs its Invoke) and records a failed
// result, or an exception that left its Invoke. The runtime's own frames are
// C across an ABI boundary: such an exception ends here, never unwinding
// further into the runtime.
template <class Call>
void invoke(const char* handler, const Call& call) noexcept {
  HRESULT result = S_OK;
  try {
    result = call();
  } catch (const std::exception& error) {
    record_breach({{"event", "handler-failed"}, {"handler", handler}, {"exception", error.what()}});
    return;
  } catch (...) {
    record_breach({{"event", "handler-failed"}, {"handler", handler}, {"exception", "not a std::exception"}});
    return;
  }
  if (FAILED(result)) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    record_breach({{"event", "handler-failed"}, {"handler", handler}, {"hresult", text}});
  }
}

// Each object names itself (Derived::kName) and remembers the thread that
// made it.
template <class Derived, class Interface, const GUID& iid>
struct Object : Interface {
  std::atomic<ULONG> references{1};
  const DWORD home = GetCurrentThreadId();
  const bool made_in_apartment = in_apartment();

  void entered(const char* call) const {
    check_thread(Derived::kName, home, call);
    check_apartment(Derived::kName, made_in_apartment, call);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
    entered("QueryInterface");
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, iid)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    entered("AddRef");
    return ++references;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    entered("Release");
    const ULONG left = --references;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
};

// A method the window never calls, still checked for its thread.
#define STANDIN_UNUSED(method, ...) \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return entered(#method), E_NOTIMPL; }

// The add_/remove_ pair of an event the window subscribes to (adjacent
// slots): add_ keeps the window's handler in `slot`, remove_ lets it go.
#define STANDIN_EVENT(event, slot)                                                                     \
  HRESULT STDMETHODCALLTYPE add_##event(ICoreWebView2##event##EventHandler* handler, EventToken* token) \
      override {                                                                                       \
    return entered("add_" #event), keep(slot, handler, token);                                         \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE remove_##event(EventToken) override {                                      \
    return entered("remove_" #event), slot.reset(), S_OK;                                              \
  }

template <class T>
using Ref = zentarix::shell::win::ComRef<T>;

struct Deferral final : Object<Deferral, ICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
  static constexpr char kName[] = "ICoreWebView2Deferral";
  std::function<void()> then;
  HRESULT STDMETHODCALLTYPE Complete() override {
    entered("Complete");
    if (!then) return E_FAIL;
    post(std::exchange(then, nullptr));
    return S_OK;
  }
};

struct MessageArgs final
    : Object<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs, IID_WebMessageReceivedEventArgs> {
  static constexpr char kName[] = "ICoreWebView2WebMessageReceivedEventArgs";
  std::wstring source;
  std::wstring text;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    entered("get_Source");
    return (*value = task_string(source)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    entered("get_WebMessageAsJson");
    return (*value = task_string(wide(nlohmann::json(utf8(text)).dump()))), S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    entered("TryGetWebMessageAsString");
    return (*value = task_string(text)), S_OK;
  }
};

struct NavigationArgs final
    : Object<NavigationArgs, ICoreWebView2NavigationStartingEventArgs, IID_NavigationStartingEventArgs> {
  static constexpr char kName[] = "ICoreWebView2NavigationStartingEventArgs";
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    entered("get_Uri");
    return (*value = task_string(uri)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    entered("get_IsUserInitiated");
    return (*value = TRUE), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    entered("get_IsRedirected");
    return (*value = FALSE), S_OK;
  }
  STANDIN_UNUSED(get_RequestHeaders, IUnknown**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return entered("get_Cancel"), (*value = cancel), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return entered("put_Cancel"), (cancel = value), S_OK; }
};

struct NewWindowArgs final
    : Object<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs, IID_NewWindowRequestedEventArgs> {
  static constexpr char kName[] = "ICoreWebView2NewWindowRequestedEventArgs";
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    entered("get_Uri");
    return (*value = task_string(uri)), S_OK;
  }
  STANDIN_UNUSED(put_NewWindow, ICoreWebView2*)
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** value) override {
    entered("get_NewWindow");
    return (*value = nullptr), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return entered("put_Handled"), (handled = value), S_OK; }
};

struct Request final : Object<Request, ICoreWebView2WebResourceRequest, IID_WebResourceRequest> {
  static constexpr char kName[] = "ICoreWebView2WebResourceRequest";
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    entered("get_Uri");
    return (*value = task_string(uri)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override { return entered("put_Uri"), (uri = value), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override {
    entered("get_Method");
    return (*value = task_string(L"GET")), S_OK;
  }
};

struct Response final : Object<Response, ICoreWebView2WebResourceResponse, IID_WebResourceResponse> {
  static constexpr char kName[] = "ICoreWebView2WebResourceResponse";
  int status = 0;
  std::string headers;
  std::string body;
};

struct ResourceArgs final
    : Object<ResourceArgs, ICoreWebView2WebResourceRequestedEventArgs, IID_WebResourceRequestedEventArgs> {
  static constexpr char kName[] = "ICoreWebView2WebResourceRequestedEventArgs";
  Ref<Request> request;
  Ref<ICoreWebView2WebResourceResponse> response;
  Ref<Deferral> deferral;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    entered("get_Request");
    request->AddRef();
    return (*value = request.get()), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override {
    entered("get_Response");
    if (response) response->AddRef();
    return (*value = response.get()), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    entered("put_Response");
    response = Ref<ICoreWebView2WebResourceResponse>::share(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    entered("GetDeferral");
    if (!deferral) deferral = Ref<Deferral>::adopt(new Deferral);
    deferral->AddRef();
    return (*value = deferral.get()), S_OK;
  }
};

// Glob match of a resource filter: "*" any run, "?" one character.
bool matches(const std::wstring& pattern, const std::wstring& text, std::size_t p = 0, std::size_t t = 0) {
  if (p == pattern.size()) return t == text.size();
  if (pattern[p] == L'*') {
    for (std::size_t skip = t; skip <= text.size(); ++skip) {
      if (matches(pattern, text, p + 1, skip)) return true;
    }
    return false;
  }
  return t < text.size() && (pattern[p] == L'?' || pattern[p] == text[t]) && matches(pattern, text, p + 1, t + 1);
}

struct View;
View* the_view = nullptr;
// What the runtime answers to AddScriptToExecuteOnDocumentCreated.
HRESULT script_result = S_OK;
// Called on the UI thread after each page has loaded (tests start their
// page's actions from it).
void (*on_loaded)(void*) = nullptr;
void* on_loaded_context = nullptr;
HWND surface = nullptr;  // the view's child window

struct View final : Object<View, ICoreWebView2, IID_ICoreWebView2> {
  static constexpr char kName[] = "ICoreWebView2";
  std::wstring source;
  Ref<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Ref<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Ref<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Ref<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  std::vector<std::pair<std::wstring, WebResourceContext>> filters;
  std::vector<std::wstring> scripts;  // those ready: their completed handler has run
  std::size_t scripts_asked = 0;
  std::deque<std::wstring> posted;  // shown on the surface
  bool page_calls_sent = false;
  bool closed = false;

  void navigate(const std::wstring& uri) {
    // The document gets the scripts ready when its navigation starts.
    const std::size_t with_scripts = scripts.size();
    auto args = Ref<NavigationArgs>::adopt(new NavigationArgs);
    args->uri = uri;
    if (on_navigation) invoke("NavigationStarting", [&] { return on_navigation->Invoke(this, args.get()); });
    if (args->cancel) {
      record({{"event", "navigation-cancelled"}, {"uri", utf8(uri)}});
      return;
    }
    bool filtered = false;
    for (const auto& [pattern, context] : filters) {
      filtered = filtered || ((context == kWebResourceContextDocument || context == kWebResourceContextAll) &&
                              matches(pattern, uri));
    }
    if (!filtered || !on_resource) return commit(uri, {}, with_scripts);
    auto resource = Ref<ResourceArgs>::adopt(new ResourceArgs);
    resource->request = Ref<Request>::adopt(new Request);
    resource->request->uri = uri;
    invoke("WebResourceRequested", [&] { return on_resource->Invoke(this, resource.get()); });
    AddRef();
    auto finish = [this, uri, resource, with_scripts] {
      commit(uri, resource->response, with_scripts);
      Release();
    };
    if (resource->deferral) {
      resource->deferral->then = finish;
    } else {
      post(finish);
    }
  }

  void commit(const std::wstring& uri, const Ref<ICoreWebView2WebResourceResponse>& answered,
              std::size_t with_scripts) {
    if (answered) {
      auto* response = static_cast<Response*>(answered.get());
      record({{"event", "response"}, {"uri", utf8(uri)}, {"status", response->status},
              {"headers", response->headers}, {"body", response->body}});
    }
    source = uri;
    record({{"event", "navigated"}, {"uri", utf8(uri)}, {"scripts", with_scripts}});
    if (surface != nullptr) InvalidateRect(surface, nullptr, TRUE);
    if (on_loaded != nullptr) on_loaded(on_loaded_context);
    if (!page_calls_sent) {
      page_calls_sent = true;
      char calls[8192] = {};
      if (GetEnvironmentVariableA("ZENTARIX_STANDIN_PAGE_CALLS", calls, sizeof calls) > 0) {
        std::string all(calls);
        for (std::size_t start = 0; start < all.size();) {
          std::size_t end = all.find('\n', start);
          if (end == std::string::npos) end = all.size();
          if (end > start) deliver(source, wide(all.substr(start, end - start)));
          start = end + 1;
        }
      }
    }
  }

  void deliver(const std::wstring& from, const std::wstring& text) {
    auto args = Ref<MessageArgs>::adopt(new MessageArgs);
    args->source = from;
    args->text = text;
    record({{"event", "page-message"}, {"source", utf8(from)}, {"text", utf8(text)}});
    if (on_message) invoke("WebMessageReceived", [&] { return on_message->Invoke(this, args.get()); });
  }

  void request_new_window(const std::wstring& uri) {
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs);
    args->uri = uri;
    if (on_new_window) invoke("NewWindowRequested", [&] { return on_new_window->Invoke(this, args.get()); });
    record({{"event", "new-window"}, {"uri", utf8(uri)}, {"handled", args->handled != FALSE}});
  }

  template <class Handler>
  static HRESULT keep(Ref<Handler>& slot, Handler* handler, EventToken* token) {
    slot = Ref<Handler>::share(handler);
    if (token != nullptr) token->value = 1;
    return S_OK;
  }

  STANDIN_UNUSED(get_Settings, IUnknown**)
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    entered("get_Source");
    return (*value = task_string(source)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    entered("Navigate");
    AddRef();
    post([this, target = std::wstring(uri)] {
      navigate(target);
      Release();
    });
    return S_OK;
  }
  STANDIN_UNUSED(NavigateToString, LPCWSTR)
  STANDIN_EVENT(NavigationStarting, on_navigation)
  STANDIN_UNUSED(add_ContentLoading, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_ContentLoading, EventToken)
  STANDIN_UNUSED(add_SourceChanged, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_SourceChanged, EventToken)
  STANDIN_UNUSED(add_HistoryChanged, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_HistoryChanged, EventToken)
  STANDIN_UNUSED(add_NavigationCompleted, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_NavigationCompleted, EventToken)
  STANDIN_UNUSED(add_FrameNavigationStarting, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_FrameNavigationStarting, EventToken)
  STANDIN_UNUSED(add_FrameNavigationCompleted, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_FrameNavigationCompleted, EventToken)
  STANDIN_UNUSED(add_ScriptDialogOpening, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_ScriptDialogOpening, EventToken)
  STANDIN_UNUSED(add_PermissionRequested, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_PermissionRequested, EventToken)
  STANDIN_UNUSED(add_ProcessFailed, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_ProcessFailed, EventToken)
  // The runtime adds the script in its browser process and answers later:
  // here from the window thread's queue, behind the work the caller queues
  // next (a navigation asked for right after this call starts without it).
  // A view closed in the meantime answers nothing.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    entered("AddScriptToExecuteOnDocumentCreated");
    if (script == nullptr) return E_INVALIDARG;
    const std::wstring id = std::to_wstring(++scripts_asked);
    record({{"event", "script-added"}, {"id", utf8(id)}, {"script", utf8(script)},
            {"with_handler", handler != nullptr}});
    auto done = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    AddRef();
    post([this, text = std::wstring(script), id, done] {
      post([this, text, id, done] {
        if (!closed) {
          const HRESULT result = script_result;
          if (SUCCEEDED(result)) scripts.push_back(text);
          record({{"event", "script-ready"}, {"id", utf8(id)}, {"ready", SUCCEEDED(result)}});
          if (done) {
            invoke("AddScriptToExecuteOnDocumentCreated completed",
                   [&] { return done->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr); });
          }
        }
        Release();
      });
    });
    return S_OK;
  }
  STANDIN_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  STANDIN_UNUSED(ExecuteScript, LPCWSTR, IUnknown*)
  STANDIN_UNUSED(CapturePreview, int, IStream*, IUnknown*)
  STANDIN_UNUSED(Reload)
  STANDIN_UNUSED(PostWebMessageAsJson, LPCWSTR)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    entered("PostWebMessageAsString");
    record({{"event", "posted"}, {"to", utf8(source)}, {"text", utf8(text)}});
    posted.emplace_back(text);
    if (posted.size() > 12) posted.pop_front();
    if (surface != nullptr) InvalidateRect(surface, nullptr, TRUE);
    return S_OK;
  }
  STANDIN_EVENT(WebMessageReceived, on_message)
  STANDIN_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  STANDIN_UNUSED(get_BrowserProcessId, UINT32*)
  STANDIN_UNUSED(get_CanGoBack, BOOL*)
  STANDIN_UNUSED(get_CanGoForward, BOOL*)
  STANDIN_UNUSED(GoBack)
  STANDIN_UNUSED(GoForward)
  STANDIN_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  STANDIN_UNUSED(Stop)
  STANDIN_EVENT(NewWindowRequested, on_new_window)
  STANDIN_UNUSED(add_DocumentTitleChanged, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_DocumentTitleChanged, EventToken)
  STANDIN_UNUSED(get_DocumentTitle, LPWSTR*)
  STANDIN_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STANDIN_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  STANDIN_UNUSED(OpenDevToolsWindow)
  STANDIN_UNUSED(add_ContainsFullScreenElementChanged, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_ContainsFullScreenElementChanged, EventToken)
  STANDIN_UNUSED(get_ContainsFullScreenElement, BOOL*)
  STANDIN_EVENT(WebResourceRequested, on_resource)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) override {
    entered("AddWebResourceRequestedFilter");
    filters.emplace_back(uri, context);
    record({{"event", "filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
};

LRESULT CALLBACK surface_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT area;
    GetClientRect(hwnd, &area);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    std::wstring text = L"WebView2 stand-in (test runtime: no browser)\n\n";
    if (the_view != nullptr) {
      text += L"Page: " + the_view->source + L"\n\nMessages to the page:\n";
      for (const auto& line : the_view->posted) text += line + L"\n";
    }
    InflateRect(&area, -16, -16);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

struct Controller final : Object<Controller, ICoreWebView2Controller, IID_ICoreWebView2Controller> {
  static constexpr char kName[] = "ICoreWebView2Controller";
  HWND parent = nullptr;
  Ref<View> view;
  RECT bounds{};
  BOOL visible = TRUE;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    entered("get_IsVisible");
    return (*value = visible), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    entered("put_IsVisible");
    visible = value;
    if (surface != nullptr) ShowWindow(surface, value ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override { return entered("get_Bounds"), (*value = bounds), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    entered("put_Bounds");
    bounds = value;
    record({{"event", "bounds"}, {"width", value.right - value.left}, {"height", value.bottom - value.top}});
    if (surface != nullptr) {
      MoveWindow(surface, value.left, value.top, value.right - value.left, value.bottom - value.top, TRUE);
    }
    return S_OK;
  }
  STANDIN_UNUSED(get_ZoomFactor, double*)
  STANDIN_UNUSED(put_ZoomFactor, double)
  STANDIN_UNUSED(add_ZoomFactorChanged, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_ZoomFactorChanged, EventToken)
  STANDIN_UNUSED(SetBoundsAndZoomFactor, RECT, double)
  STANDIN_UNUSED(MoveFocus, int)
  STANDIN_UNUSED(add_MoveFocusRequested, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_MoveFocusRequested, EventToken)
  STANDIN_UNUSED(add_GotFocus, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_GotFocus, EventToken)
  STANDIN_UNUSED(add_LostFocus, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_LostFocus, EventToken)
  STANDIN_UNUSED(add_AcceleratorKeyPressed, IUnknown*, EventToken*)
  STANDIN_UNUSED(remove_AcceleratorKeyPressed, EventToken)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    entered("get_ParentWindow");
    return (*value = parent), S_OK;
  }
  STANDIN_UNUSED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    entered("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    entered("Close");
    record({{"event", "closed"}});
    if (surface != nullptr) DestroyWindow(surface);
    surface = nullptr;
    if (the_view == view.get()) the_view = nullptr;
    if (view) view->closed = true;
    view.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    entered("get_CoreWebView2");
    if (!view) return E_FAIL;
    view->AddRef();
    return (*value = view.get()), S_OK;
  }
};

bool runtime_installed = true;

struct Environment final : Object<Environment, ICoreWebView2Environment, IID_ICoreWebView2Environment> {
  static constexpr char kName[] = "ICoreWebView2Environment";
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    entered("CreateCoreWebView2Controller");
    if (!IsWindow(parent) || handler == nullptr) return E_INVALIDARG;
    auto done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    post([parent, done] {
      auto controller = Ref<Controller>::adopt(new Controller);
      controller->parent = parent;
      controller->view = Ref<View>::adopt(new View);
      the_view = controller->view.get();
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = surface_procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      window_class.lpszClassName = L"ZentarixStandInSurface";
      RegisterClassExW(&window_class);
      surface = CreateWindowExW(0, window_class.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                nullptr, window_class.hInstance, nullptr);
      wchar_t class_name[64] = {};
      GetClassNameW(parent, class_name, 64);
      record({{"event", "controller"}, {"parent_class", utf8(class_name)}});
      invoke("CreateCoreWebView2Controller completed", [&] { return done->Invoke(S_OK, controller.get()); });
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    entered("CreateWebResourceResponse");
    auto made = new Response;
    made->status = status;
    made->headers = headers != nullptr ? utf8(headers) : std::string();
    if (content != nullptr) {
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) made->body.append(buffer, read);
    }
    *response = made;
    return S_OK;
  }
};

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  ensure_pump();
  record({{"event", "environment"},
          {"browser_folder", browser_folder != nullptr ? utf8(browser_folder) : std::string()},
          {"user_data_folder", user_data_folder != nullptr ? utf8(user_data_folder) : std::string()},
          {"with_options", options != nullptr}});
  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  post([done] {
    auto environment = Ref<Environment>::adopt(new Environment);
    invoke("CreateCoreWebView2EnvironmentWithOptions completed", [&] { return done->Invoke(S_OK, environment.get()); });
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  if (!runtime_installed) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = task_string(L"0.0.0.1 stand-in");
  return S_OK;
}

// ---- The test's handle on the page (any thread; runs from the loop) --------

// A message from the document at `source` (UTF-8; empty: the current one).
__declspec(dllexport) void ZentarixStandIn_PostFromPage(const char* source, const char* text) {
  const std::wstring from = wide(source != nullptr ? source : "");
  const std::wstring message = wide(text != nullptr ? text : "");
  post([from, message] {
    if (the_view != nullptr) the_view->deliver(from.empty() ? the_view->source : from, message);
  });
}

// A navigation the page starts (a link followed, a location set).
__declspec(dllexport) void ZentarixStandIn_Navigate(const char* uri) {
  const std::wstring target = wide(uri != nullptr ? uri : "");
  post([target] {
    if (the_view != nullptr) the_view->navigate(target);
  });
}

// A link the page opens in a new window.
__declspec(dllexport) void ZentarixStandIn_RequestNewWindow(const char* uri) {
  const std::wstring target = wide(uri != nullptr ? uri : "");
  post([target] {
    if (the_view != nullptr) the_view->request_new_window(target);
  });
}

// Whether GetAvailableCoreWebView2BrowserVersionString finds a runtime.
__declspec(dllexport) void ZentarixStandIn_SetRuntimeInstalled(int installed) { runtime_installed = installed != 0; }

// The result that scripts added from now on are answered with.
__declspec(dllexport) void ZentarixStandIn_SetScriptResult(HRESULT result) { script_result = result; }

// The JSON lines recorded since the last reset; valid until the next call.
__declspec(dllexport) const char* ZentarixStandIn_Log() {
  std::lock_guard lock(log_mutex);
  log_copy = log_text;
  return log_copy.c_str();
}

__declspec(dllexport) void ZentarixStandIn_Reset() {
  std::lock_guard lock(log_mutex);
  log_text.clear();
  runtime_installed = true;
  script_result = S_OK;
  on_loaded = nullptr;
  on_loaded_context = nullptr;
}

__declspec(dllexport) void ZentarixStandIn_OnLoaded(void (*callback)(void*), void* context) {
  on_loaded = callback;
  on_loaded_context = context;
}

}  // extern "C"
