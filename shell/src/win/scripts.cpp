// The page relay: window.__ZENTARIX__ for the top-level document only. Calls
// and answers travel as JSON texts over the web view's message channel:
//
//   page:   postMessage("{id, cmd, args}")
//   native: "{kind: 'answer', id, ok, json|error}"
//           "{kind: 'event', handler, event, payload}"

#include "shell_app.hpp"
#include "window/page_relay.hpp"

namespace zentarix::shell::win {

const std::string kPageRelayScript = page_relay_script(RelayChannel{
    .stand_down = R"js(  if (window !== window.top || window.__ZENTARIX__) return;
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
)js",
    .receive = R"js(  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let message;
    try { message = JSON.parse(event.data); } catch (_) { return; }
    if (message.kind === 'event') {
      const callback = handlers.get(message.handler);
      if (callback) callback({ event: message.event, payload: message.payload });
      return;
    }
    if (message.kind !== 'answer') return;
)js",
    .message = "message",
    .send = "      channel.postMessage(text);\n",
});

}  // namespace zentarix::shell::win
