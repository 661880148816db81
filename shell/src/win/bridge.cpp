// The web view's side of the page: the command bridge (web messages), the
// events sent to the page, the navigation rule, new-window requests and the
// content-security policy added to the front end's documents.
//
// WebView2 hands the top-level document's messages to the view, each with
// the address of the document that sent it. A call is taken only when the
// view's current document has the front-end origin; a message whose sender
// is not that document (a frame) is dropped unanswered, so that a frame can
// neither call nor answer in the page's name.

#include <windows.h>
#include <shlwapi.h>

#include <fmt/format.h>

#include "handler.hpp"
#include "shell_app.hpp"
#include "window/facility_calls.hpp"
#include "window/page_call.hpp"
#include "zentarix/common/http.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/shell/navigation.hpp"
#include "zentarix/shell/runtime.hpp"
#include "zentarix/shell/window.hpp"

namespace zentarix::shell::win {

namespace {

using namespace webview2;

using MessageHandler = ComHandler<ICoreWebView2WebMessageReceivedEventHandler, IID_WebMessageReceivedEventHandler,
                                  ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationHandler = ComHandler<ICoreWebView2NavigationStartingEventHandler, IID_NavigationStartingEventHandler,
                                     ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler = ComHandler<ICoreWebView2NewWindowRequestedEventHandler, IID_NewWindowRequestedEventHandler,
                                    ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceHandler =
    ComHandler<ICoreWebView2WebResourceRequestedEventHandler, IID_WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*>;
using ScriptAddedHandler = ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                      IID_ScriptAddedCompletedHandler, HRESULT, LPCWSTR>;

std::string answer_envelope(const json::Value& id, bool resolved, const std::string& payload) {
  json::Value answer = answer_record(id, resolved, payload);
  answer["kind"] = "answer";
  return page_text(answer);
}

void post_to_page(ShellWindow& window, const std::string& text) {
  if (window.view) window.view->PostWebMessageAsString(wide(text).c_str());
}

void on_web_message(ShellApp& app, ShellWindow& window, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  args->get_Source(&raw_source);
  const std::string sender = take_string(raw_source);
  const std::string document = current_source(window);
  if (sender != document) {
    log::emit(log::Level::warn, kLogTarget, "message from a frame refused",
              {log::field("window", window.settings.label), log::field("sender", sender)});
    return;
  }
  LPWSTR raw_text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) {
    CoTaskMemFree(raw_text);
    log::emit(log::Level::warn, kLogTarget, "the bridge expects a JSON text", {log::field("window", window.settings.label)});
    return;
  }
  auto call = read_page_call(take_string(raw_text));
  if (!call) {
    log::emit(log::Level::warn, kLogTarget, "malformed call", {log::field("window", window.settings.label)});
    return;
  }
  const std::string& label = window.settings.label;
  const bool frontend = is_frontend_uri(app.core.config.settings.dev_url, document);
  const auto facility = admit_page_call(app.core, *call, frontend, label);
  if (!facility) return post_to_page(window, answer_envelope(call->id, false, facility.error().full_text()));
  // Answers may come from any thread; the view is only touched on this one.
  const std::string window_label = label;
  AnswerSink sink = [run = app.run, window_label, id = call->id](bool resolved, std::string payload) {
    on_main_thread([run, window_label, text = answer_envelope(id, resolved, payload)] {
      ShellApp* const running = app_of_run(run);
      if (running == nullptr) return;
      if (ShellWindow* target = find_window(*running, window_label)) post_to_page(*target, text);
    });
  };
  Invocation invocation = make_invocation(call->command, std::move(call->args), app.core.handle, std::move(sink));
  if (*facility) return run_facility(app, window, **facility, std::move(invocation));
  run_app_command(app.core, std::move(invocation));
}

// A link that leaves the front end opens in the system's handler, within the
// URL opener's scope; nothing else happens when it may not.
void open_elsewhere(ShellApp& app, const std::string& uri) {
  if (Status opened = open_with_url_opener(app.core, uri); !opened) {
    log::emit(log::Level::warn, kLogTarget, "link not opened",
              {log::field("uri", uri), log::field("reason", opened.error().full_text())});
  }
}

// The main window stays on the front-end origin: the shell's navigation rule
// decides, and a link the user followed elsewhere goes to the URL opener.
void on_navigation(ShellApp& app, ShellWindow& window, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_string(raw);
  BOOL user_initiated = FALSE;
  BOOL redirected = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user_initiated))) user_initiated = FALSE;
  if (FAILED(args->get_IsRedirected(&redirected))) redirected = TRUE;
  const bool followed_link = user_initiated && !redirected;
  const NavigationRoute route = route_navigation(app.core.config.settings.dev_url, uri, followed_link);
  if (route == NavigationRoute::load_in_window) {
    // A new document: the old page's event handlers are gone with it.
    forget_page_listeners(*app.core.events, window.settings.label);
    return;
  }
  args->put_Cancel(TRUE);
  log::emit(log::Level::warn, kLogTarget, "navigation refused",
            {log::field("window", window.settings.label), log::field("uri", uri)});
  if (route == NavigationRoute::hand_to_url_opener) open_elsewhere(app, uri);
}

// A new window is never opened in the program: the link goes to the URL
// opener (within its scope), or nowhere.
void on_new_window(ShellApp& app, ShellWindow& window, ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_string(raw);
  args->put_Handled(TRUE);
  const bool from_frontend = is_frontend_uri(app.core.config.settings.dev_url, current_source(window));
  if (!from_frontend) {
    log::emit(log::Level::warn, kLogTarget, "new window refused",
              {log::field("window", window.settings.label), log::field("uri", uri)});
    return;
  }
  open_elsewhere(app, uri);
}

// The front end's documents are fetched here and answered with the
// content-security policy as a response header (WebView2 has no setting for
// a default policy). Other headers pass unchanged, except a policy of the
// server's own, which the configured one replaces.
std::string response_headers(const http::Response& response, const std::string& policy) {
  std::string headers;
  for (const auto& [name, value] : response.headers) {
    if (_stricmp(name.c_str(), "Content-Security-Policy") == 0) continue;
    if (_stricmp(name.c_str(), "Content-Length") == 0 || _stricmp(name.c_str(), "Transfer-Encoding") == 0) continue;
    headers += fmt::format("{}: {}\r\n", name, value);
  }
  if (!policy.empty()) headers += fmt::format("Content-Security-Policy: {}\r\n", policy);
  return headers;
}

// What a document request gets when its answer cannot be made (most likely
// for want of memory): fixed texts, so that giving it allocates nothing.
constexpr char kNoAnswerText[] = "The page cannot be shown: the window could not make its answer.";
constexpr wchar_t kNoAnswerHeaders[] =
    L"Content-Type: text/plain; charset=utf-8\r\nContent-Security-Policy: default-src 'none'\r\n";

void put_response(ShellApp& app, const PendingDocument& document, int status, LPCWSTR reason, LPCWSTR headers,
                  std::string_view body) {
  ComRef<IStream> content = ComRef<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComRef<ICoreWebView2WebResourceResponse> made;
  if (app.environment &&
      SUCCEEDED(app.environment->CreateWebResourceResponse(content.get(), status, reason, headers, made.out()))) {
    document.args->put_Response(made.get());
  }
}

// The fetched page under the policy, or a 502 text saying why there is none.
void put_page(ShellApp& app, const PendingDocument& document, const std::string& uri,
              const Result<http::Response>& fetched) {
  http::Response response;
  if (fetched) {
    response = *fetched;
  } else {
    response.status = 502;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = fmt::format("The page {} cannot be loaded: {}", uri, fetched.error().full_text());
  }
  const std::string headers = response_headers(response, app.core.config.settings.content_security_policy);
  put_response(app, document, response.status, wide(http::status_text(response.status)).c_str(),
               wide(headers).c_str(), response.body);
}

// Answers a front-end document request (main thread). The request is
// completed whatever happens: a page whose answer cannot be made gets a 500
// text, and the exception goes on to the dispatcher, which logs it.
void answer_document(ShellApp& app, std::uint64_t request, const std::string& uri,
                     const Result<http::Response>& fetched) {
  auto pending = app.pending_documents.extract(request);
  if (pending.empty()) return;
  const PendingDocument& document = pending.mapped();
  try {
    put_page(app, document, uri, fetched);
  } catch (...) {
    put_response(app, document, 500, L"Internal Server Error", kNoAnswerHeaders, kNoAnswerText);
    document.deferral->Complete();
    throw;
  }
  document.deferral->Complete();
}

// Fetches the document of `request` on a blocking job. Only the address goes
// out and only the answer comes back: the request's WebView2 objects stay on
// the main thread.
Task<void> fetch_document(std::uint64_t run, std::uint64_t request, std::string uri) {
  auto job = [uri]() -> Result<http::Response> {
    auto client = http::build_client(http::ClientOptions{.user_agent = "Zentarix-Hub-Window"});
    if (!client) return fail(client.error());
    return http::fetch(*client, http::Request{.url = uri});
  };
  auto joined = co_await run_blocking(std::move(job));
  Result<http::Response> fetched =
      joined ? std::move(*joined) : Result<http::Response>(fail(fmt::format("task join: {}", joined.error().description)));
  on_main_thread([run, request, uri, fetched = std::move(fetched)] {
    if (ShellApp* app = app_of_run(run)) answer_document(*app, request, uri, fetched);
  });
}

void on_resource(ShellApp& app, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  LPWSTR raw_uri = nullptr;
  LPWSTR raw_method = nullptr;
  request->get_Uri(&raw_uri);
  request->get_Method(&raw_method);
  const std::string uri = take_string(raw_uri);
  const std::string method = take_string(raw_method);
  // Only page loads: a form's POST goes to the server unchanged.
  if (method != "GET" || !is_frontend_uri(app.core.config.settings.dev_url, uri)) return;
  ComRef<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.out())) || !deferral) return;
  const std::uint64_t number = ++app.last_document_request;
  app.pending_documents.emplace(
      number, PendingDocument{ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args), std::move(deferral)});
  spawn(fetch_document(app.run, number, uri));
}

void check(HRESULT result, const ShellWindow& window, std::string_view what) {
  if (FAILED(result)) {
    fatal(fmt::format("cannot set up the web view of window {}: {} ({})", window.settings.label, what,
                      hresult_text(result)));
  }
}

}  // namespace

std::string current_source(const ShellWindow& window) {
  if (!window.view) return {};
  LPWSTR raw = nullptr;
  if (FAILED(window.view->get_Source(&raw))) {
    CoTaskMemFree(raw);
    return {};
  }
  return take_string(raw);
}

void attach_web_view(ShellApp& app, ShellWindow& window) {
  // The event handlers reach the application and the window through these
  // until detach_web_view removes them.
  ShellApp* const running = &app;
  ShellWindow* const target = &window;
  auto messages = make_handler<MessageHandler>(
      "web messages", [running, target](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(*running, *target, args);
        return S_OK;
      });
  check(window.view->add_WebMessageReceived(messages.get(), &window.on_message), window, "web messages");
  auto navigations = make_handler<NavigationHandler>(
      "navigation rule", [running, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        on_navigation(*running, *target, args);
        return S_OK;
      });
  check(window.view->add_NavigationStarting(navigations.get(), &window.on_navigation), window, "navigation rule");
  auto new_windows = make_handler<NewWindowHandler>(
      "new windows", [running, target](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        on_new_window(*running, *target, args);
        return S_OK;
      });
  check(window.view->add_NewWindowRequested(new_windows.get(), &window.on_new_window), window, "new windows");
  auto resources = make_handler<ResourceHandler>(
      "page responses", [running](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        on_resource(*running, args);
        return S_OK;
      });
  check(window.view->add_WebResourceRequested(resources.get(), &window.on_resource), window, "page responses");
  const std::string front_end = page_url(app.core.config.settings.dev_url, "/") + "*";
  check(window.view->AddWebResourceRequestedFilter(wide(front_end).c_str(), kWebResourceContextDocument), window,
        "page response filter");
  // The relay is in place only for documents created after the runtime has
  // answered: the first page is asked for from that answer.
  const std::string url = page_url(app.core.config.settings.dev_url, window.settings.url);
  const std::uint64_t run = app.run;
  auto relay_added = make_handler<ScriptAddedHandler>("page relay", [run, target, url](HRESULT added, LPCWSTR) {
    // The run or the window ended in the meantime.
    if (app_of_run(run) == nullptr || !target->view) return S_OK;
    check(added, *target, "page relay");
    check(target->view->Navigate(wide(url).c_str()), *target, "first page");
    log::emit(log::Level::debug, kLogTarget, "web view created",
              {log::field("label", target->settings.label), log::field("url", url)});
    return S_OK;
  });
  check(window.view->AddScriptToExecuteOnDocumentCreated(wide(kPageRelayScript).c_str(), relay_added.get()), window,
        "page relay");
}

void detach_web_view(ShellWindow& window) {
  if (window.view) {
    window.view->remove_WebMessageReceived(window.on_message);
    window.view->remove_NavigationStarting(window.on_navigation);
    window.view->remove_NewWindowRequested(window.on_new_window);
    window.view->remove_WebResourceRequested(window.on_resource);
  }
  if (window.controller) window.controller->Close();
  window.view.reset();
  window.controller.reset();
}

void deliver_to_page(ShellApp& app, const std::string& window_label, std::uint64_t handler, const std::string& event,
                     const json::Value& payload) {
  ShellWindow* window = find_window(app, window_label);
  if (window == nullptr || !window->view) return;
  // Events are for the front end only: a page of another origin gets none.
  if (!is_frontend_uri(app.core.config.settings.dev_url, current_source(*window))) return;
  json::Value message = json::Value::object();
  message["kind"] = "event";
  message["handler"] = handler;
  message["event"] = event;
  message["payload"] = payload;
  post_to_page(*window, page_text(message));
}

}  // namespace zentarix::shell::win
