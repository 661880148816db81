// The command bridge of a window: the native end of the page relay.
//
// The native handler lives in an isolated script world that only our own
// top-frame script can reach; WebKit does not say which frame or origin sent
// a message, so every call is also checked against the view's current URI.

#include <fmt/format.h>

#include "scripts.hpp"
#include "shell_app.hpp"
#include "window/page_call.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/shell/window.hpp"

namespace zentarix::shell::gtk {

namespace {

// The page's promise, held until the call is answered. Released on the main
// thread, whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  // Takes its own references on the reply and the context, so both outlive the signal handler.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // The unrefs are posted to the main thread because the last reference may be dropped by an
  // answer sink running on another thread.
  ~PendingReply() {
    on_main_thread([reply = reply, context = context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Settles the page's promise with the envelope as a JavaScript string. Callers run it on the
  // main thread.
  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Wraps an answer as the JSON text that the page relay settles calls with.
std::string envelope(const json::Value& id, bool resolved, const std::string& payload) {
  return page_text(answer_record(id, resolved, payload));
}

// Owned by the signal connection and deleted by its destroy notify.
struct BridgeEnd {
  ShellApp* app;
  ShellWindow* window;
};

// Only a string message is accepted. A null C string becomes empty text, which read_page_call then
// judges.
Result<PageCall> read_call(JSCValue* value) {
  if (!jsc_value_is_string(value)) return fail("the bridge expects a JSON text");
  char* raw = jsc_value_to_string(value);
  std::string text(raw != nullptr ? raw : "");
  g_free(raw);
  return read_page_call(text);
}

// Always returns TRUE, so the reply is handled here on every path.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  const BridgeEnd& end = *static_cast<BridgeEnd*>(data);
  ShellApp& app = *end.app;
  ShellWindow& window = *end.window;
  // Created before parsing. It is shared because the answer sink may outlive this handler.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  auto call = read_call(value);
  if (!call) {
    // With no call id to answer to, the failure goes back as a promise rejection rather than an
    // envelope.
    webkit_script_message_reply_return_error_message(reply, call.error().full_text().c_str());
    return TRUE;
  }
  const std::string& label = window.settings.label;
  const char* uri = window.view != nullptr ? webkit_web_view_get_uri(window.view) : nullptr;
  // A missing view or URI counts as not the front end.
  const bool frontend = uri != nullptr && is_frontend_uri(app.core.config.settings.dev_url, uri);
  // An error refuses the call. A key means a facility call; an empty value means an app command.
  const auto facility = admit_page_call(app.core, *call, frontend, label);
  if (!facility) {
    pending->send(envelope(call->id, false, facility.error().full_text()));
    return TRUE;
  }

  // Answers may come from any thread; WebKit is only touched on this one.
  AnswerSink sink = [pending, id = call->id](bool resolved, std::string payload) {
    on_main_thread([pending, text = envelope(id, resolved, payload)] { pending->send(text); });
  };
  Invocation invocation = make_invocation(call->command, std::move(call->args), app.core.handle, std::move(sink));
  if (*facility) {
    run_facility(app, window, **facility, std::move(invocation));
  } else {
    run_app_command(app.core, std::move(invocation));
  }
  return TRUE;
}

// Every script goes into the top frame at document start. With a null `world` it runs in the
// page's own world, otherwise in the named isolated world.
void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

// Failing to register the handler is fatal. The relay goes into the page world and the bridge
// script into the bridge world; the click script is added only when the opener component is
// registered.
void attach_bridge(ShellApp& app, ShellWindow& window) {
  WebKitUserContentManager* content = window.content;
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                             kBridgeWorld)) {
    fatal(fmt::format("cannot register the command bridge of window {}", window.settings.label));
  }
  auto* end = new BridgeEnd{&app, &window};
  g_signal_connect_data(content, fmt::format("script-message-with-reply-received::{}", kBridgeHandler).c_str(),
                        G_CALLBACK(on_script_message), end,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeEnd*>(data); },
                        GConnectFlags{});
  add_script(content, kPageRelayScript, nullptr);
  add_script(content, kBridgeWorldScript, kBridgeWorld);
  if (registered(app.core, Component::opener)) add_script(content, kOpenerClickScript, nullptr);
}

// Drops the event silently when the window or its view is gone.
void deliver_to_page(ShellApp& app, const std::string& window_label, std::uint64_t handler,
                     const std::string& event, const json::Value& payload) {
  ShellWindow* window = find_window(app, window_label);
  if (window == nullptr || window->view == nullptr) return;
  // Events are for the front end only: a page of another origin gets none.
  const char* uri = webkit_web_view_get_uri(window->view);
  if (uri == nullptr || !is_frontend_uri(app.core.config.settings.dev_url, uri)) return;
  // The event name and payload are written as script literals through page_text. The script does
  // nothing if the relay object is absent.
  const std::string script = fmt::format("window.__ZENTARIX__ && window.__ZENTARIX__.__deliver({}, {}, {});",
                                         handler, page_text(json::Value(event)), page_text(payload));
  // Fire and forget: no completion callback, so any script error is not seen here.
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace zentarix::shell::gtk
