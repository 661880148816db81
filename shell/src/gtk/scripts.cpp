// The page relay talks to the bridge world through DOM events that carry
// JSON texts only: texts cross script worlds unchanged, objects do not.
//
//   page:   "zentarix:invoke"  {id, cmd, args}      -> bridge world
//   bridge: "zentarix:answer"  {id, ok, json|error}  -> page

#include "scripts.hpp"

#include "window/page_relay.hpp"

namespace zentarix::shell::gtk {

// The relay sends a call as a "zentarix:invoke" event and settles it on the
// "zentarix:answer" event; events reach the page through `__deliver`, which
// the shell calls from the page world.
const std::string kPageRelayScript = page_relay_script(RelayChannel{
    .stand_down = "  if (window.__ZENTARIX__) return;\n",
    .receive = R"js(  document.addEventListener('zentarix:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (_) { return; }
)js",
    .message = "answer",
    .send = "      document.dispatchEvent(new CustomEvent('zentarix:invoke', { detail: text }));\n",
    .native_entries = R"js(  function deliver(handler, event, payload) {
    const callback = handlers.get(handler);
    if (callback) callback({ event, payload });
  }
)js",
    .native_entry_names = ", __deliver: deliver",
});

const std::string_view kBridgeWorldScript = R"js((() => {
  const handler = window.webkit.messageHandlers.zentarix_bridge;
  const answer = (text) => {
    document.dispatchEvent(new CustomEvent('zentarix:answer', { detail: text }));
  };
  document.addEventListener('zentarix:invoke', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    handler.postMessage(text).then(answer, (error) => {
      answer(JSON.stringify({ id, ok: false, error: String(error && error.message || error) }));
    });
  });
})();)js";

const std::string_view kOpenerClickScript = R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const newWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__ZENTARIX__.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error(error);
    });
  });
})();)js";

}  // namespace zentarix::shell::gtk
