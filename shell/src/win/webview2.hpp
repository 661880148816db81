/*
 * Declares the WebView2 interfaces the shell either implements or calls, as abstract structs of
 * pure virtual STDMETHODCALLTYPE methods, plus the loader's two entry points as function-pointer
 * types with their export names. The types chain in one direction: the
 * CreateEnvironmentWithOptions export takes an environment completion handler whose Invoke hands
 * back an ICoreWebView2Environment, whose CreateCoreWebView2Controller takes a controller
 * completion handler whose Invoke hands back a controller, whose get_CoreWebView2 yields the view.
 * On the view, each add_ method writes an EventToken that the matching remove_ method takes back.
 * Every handler struct here has a single Invoke at slot 3, right after IUnknown's three methods. A
 * web resource request can be answered later: its arguments give the request, a deferral and a
 * place for a response built by the environment.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces this shell uses, written
// from Microsoft's published interface IDs and method order (the WebView2
// reference and its IDL). Only these interfaces are declared; each one lists
// every method up to the last one we call, in the published order, because a
// COM call goes through the method's slot in the interface's table: a missing
// or misplaced method would call the wrong function. Methods we never call
// keep their place with parameter types reduced to what their slot needs.
//
// Slots (0-2 are IUnknown's QueryInterface, AddRef, Release) are written next
// to each method; tests/windows/win_webview_slots_test.cpp checks them.
//
// Strings returned through LPWSTR* are allocated with CoTaskMemAlloc and freed
// by the caller with CoTaskMemFree.

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace zentarix::shell::webview2 {

// EventRegistrationToken of the WinRT event pattern: an opaque 64-bit value.
struct EventToken {
  // A plain 64-bit integer, so the struct matches the runtime token's size and layout; it is
  // passed by value to the remove_ methods, and ShellWindow value-initialises its four tokens with
  // `{}`.
  std::int64_t value;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT: ALL = 0, DOCUMENT = 1, ...
enum WebResourceContext : int { kWebResourceContextAll = 0, kWebResourceContextDocument = 1 };

// Forward declarations let the handler interfaces below name runtime types before those are
// defined; only pointers to them are used, so incomplete types are enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Deferral;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

// ---- Completion and event handlers (implemented by us) ---------------------

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // The runtime calls this when the creation started through the CreateEnvironmentWithOptions
  // export ends, with the outcome in error_code and the environment in created.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code,
                                           ICoreWebView2Environment* created) = 0;  // 3
};
// The four initialisers follow GUID's layout: one 32-bit field, two 16-bit fields, then eight
// bytes; the same layout holds for every IID constant in this file.
inline constexpr GUID IID_EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Called when ICoreWebView2Environment::CreateCoreWebView2Controller (slot 3) finishes; the view
  // itself is then reached through the controller's get_CoreWebView2 (slot 25).
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code,
                                           ICoreWebView2Controller* created) = 0;  // 3
};
inline constexpr GUID IID_ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Runs for each postMessage from the page relay; sender is the view that received it, and the
  // text is read from args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3
};
inline constexpr GUID IID_WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // Runs before each navigation starts; through args the handler can read the target address and
  // cancel it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;  // 3
};
inline constexpr GUID IID_NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // Runs when the page asks for a new window; the handler can mark the request handled through
  // args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;  // 3
};
inline constexpr GUID IID_NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// {ab00b74c-15f1-4646-80e8-e76341d25d71}
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Runs only for requests that match a filter added with AddWebResourceRequestedFilter; the
  // handler may take a deferral and answer after it returns, as PendingDocument does.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;  // 3
};
inline constexpr GUID IID_WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

// {b99369f3-9b11-47b5-bc6f-8e7895fcea17}: the script is in place for the
// documents created after this runs; `id` names it for removal.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // error_code reports whether the script was added; `id` is the value
  // RemoveScriptToExecuteOnDocumentCreated (slot 28) takes.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;  // 3
};
inline constexpr GUID IID_ScriptAddedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// ---- Objects of the runtime (called by us) ---------------------------------

// {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
  // Asynchronous: it returns at once and the controller arrives later through the handler's
  // Invoke; parent is the top-level window the web view is placed in.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // Builds a response from a content stream, a status code, a reason phrase and a header block;
  // the result is handed to WebResourceRequestedEventArgs::put_Response.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;  // 4
};
inline constexpr GUID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
  // Slots 3 to 25 must stay in this exact order, because get_CoreWebView2 is reached only through
  // its position after the 22 methods before it.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;                   // 3
  // WM_SIZE passes FALSE exactly when the window is minimised, and TRUE for every other size
  // change.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;                    // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;                       // 5
  // Takes the RECT by value, in the parent's client coordinates; fit_web_view passes
  // GetClientRect's rectangle, whose left and top are 0.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                        // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;                 // 7
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;                  // 8
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventToken*) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken) = 0;           // 10
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;           // 11
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;                          // 12
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventToken*) = 0; // 13
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken) = 0;          // 14
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventToken*) = 0;           // 15
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken) = 0;                    // 16
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventToken*) = 0;          // 17
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken) = 0;                   // 18
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventToken*) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken) = 0;       // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;                 // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;                  // 22
  // Called on WM_MOVE so the runtime learns the window's new screen position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;            // 23
  // Listed in detach_web_view's contract: the view's handlers are removed first, then the
  // controller is closed.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                        // 24
  // By COM's rule the returned pointer carries a reference that the caller owns and must release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;         // 25
};
inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};

// {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
  // Returns a bare IUnknown because no settings interface is declared here.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(IUnknown** settings) = 0;  // 3
  // current_source reads the top-level document's address through this method.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;            // 4
  // Used for the view's first navigation in attach_web_view.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;              // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;     // 6
  // The token written here is kept in ShellWindow::on_navigation for the remove_ call at slot 8.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken) = 0;      // 8
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventToken*) = 0; // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken) = 0;          // 10
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventToken*) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken) = 0;           // 12
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventToken*) = 0; // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken) = 0;          // 14
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown*, EventToken*) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken) = 0;          // 16
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown*, EventToken*) = 0;   // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken) = 0;           // 18
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*, EventToken*) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken) = 0;          // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, EventToken*) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken) = 0;          // 22
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, EventToken*) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken) = 0;          // 24
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown*, EventToken*) = 0;        // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken) = 0;                // 26
  // The completion handler may be null.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  // Takes the id delivered to the script-added completion handler.
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;    // 28
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) = 0;      // 29
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream*, IUnknown*) = 0;       // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                              // 31
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;                    // 32
  // The relay's listener ignores any event.data that is not a string and parses the text with
  // JSON.parse, so messages for it must reach the page as text.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;                  // 33
  // Its token is kept in ShellWindow::on_message and given back to slot 35 when the view is
  // detached.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken) = 0;      // 35
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) = 0;  // 36
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;         // 37
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;                  // 38
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;               // 39
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;                              // 40
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;                           // 41
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) = 0;  // 42
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                // 43
  // Its token is kept in ShellWindow::on_new_window for slot 45.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken) = 0;      // 45
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*, EventToken*) = 0;  // 46
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventToken) = 0;          // 47
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;                      // 48
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) = 0;        // 49
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;             // 50
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;                            // 51
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown*, EventToken*) = 0;  // 52
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventToken) = 0;          // 53
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) = 0;                        // 54
  // Its token is kept in ShellWindow::on_resource for slot 56; the event fires only after a filter
  // has been added through slot 57.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) = 0;  // 55
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken) = 0;      // 56
  // uri is a wildcard pattern; with kWebResourceContextDocument only document loads matching it
  // reach the handler, and with kWebResourceContextAll every kind of resource does.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  WebResourceContext context) = 0;  // 57
};
inline constexpr GUID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that posted the message, returned as a CoTaskMem string.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;               // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;       // 4
  // Fails when the message was not posted as a string; the relay always posts text.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;   // 5
};
inline constexpr GUID IID_WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};

// {5b495469-e119-438a-9b18-7604f25f2e49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The address the navigation goes to; the navigation rule decides on it.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;               // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) = 0;            // 5
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) = 0;     // 6
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;           // 7
  // Setting TRUE stops the navigation before it begins.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;            // 8
};
inline constexpr GUID IID_NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                 // 3
  // Never called, but kept so that put_Handled lands on slot 6.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) = 0;  // 5
  // TRUE tells the runtime that the request is dealt with, so it opens no window of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;            // 6
};
inline constexpr GUID IID_NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};

// {453e667f-12c7-49d4-be6d-ddbe7956f57a}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  // The request's address is all that the blocking job gets; the arguments themselves stay on the
  // thread that made them.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;     // 3
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;  // 4
  // Takes a response built by ICoreWebView2Environment::CreateWebResourceResponse.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;   // 5
  // Taking a deferral lets the handler return before answering; the runtime waits until Complete
  // is called on it.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;              // 6
};
inline constexpr GUID IID_WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};

// {97055cd4-512c-4264-8b5f-e3f446cea6a5}
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;         // 3
  // Never called, but kept so that get_Method keeps slot 5.
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;   // 5
};
inline constexpr GUID IID_WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};

// {aafcc94f-fa27-48fd-97df-830ef75aaec9}: only passed from the environment to
// the event arguments; no method of it is called.
struct ICoreWebView2WebResourceResponse : IUnknown {};
inline constexpr GUID IID_WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};

// {c10e7f7b-b585-46f0-a623-8befbf3e4ee0}
struct ICoreWebView2Deferral : IUnknown {
  // Ends a deferral, and the runtime then goes on with whatever response was put on the event
  // arguments.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;  // 3
};
inline constexpr GUID IID_ICoreWebView2Deferral = {
    0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};

// WebView2Loader.dll's entry points.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// GetProcAddress takes a narrow name, so the export names are char strings; the result is cast to
// the matching pointer type above.
inline constexpr const char* kCreateEnvironmentExport = "CreateCoreWebView2EnvironmentWithOptions";
using GetAvailableBrowserVersionString = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_executable_folder,
                                                                  LPWSTR* version);
// The version string it returns is freed with CoTaskMemFree, like the interfaces' strings.
inline constexpr const char* kBrowserVersionExport = "GetAvailableCoreWebView2BrowserVersionString";

}  // namespace zentarix::shell::webview2
