// The page relay: window.__ZENTARIX__ for the top-level document only. Calls
// and answers travel as JSON texts over the web view's message channel:
//
//   page:   postMessage("{id, cmd, args}")
//   native: "{kind: 'answer', id, ok, json|error}"
//           "{kind: 'event', handler, event, payload}"

#include "shell_app.hpp"

namespace zentarix::shell::win {

const std::string_view kPageRelayScript = R"js((() => {
  if (window !== window.top || window.__ZENTARIX__) return;
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextHandler = 1;
  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let message;
    try { message = JSON.parse(event.data); } catch (_) { return; }
    if (message.kind === 'event') {
      const callback = handlers.get(message.handler);
      if (callback) callback({ event: message.event, payload: message.payload });
      return;
    }
    if (message.kind !== 'answer') return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (!message.ok) { call.reject(String(message.error)); return; }
    try { call.resolve(JSON.parse(message.json)); }
    catch (_) { call.reject('the answer to ' + call.cmd + ' is not JSON'); }
  });
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject('arguments of ' + String(cmd) + ' cannot be sent: ' + String(error));
        return;
      }
      pending.set(id, { resolve, reject, cmd: String(cmd) });
      channel.postMessage(text);
    });
  }
  async function listen(event, callback, target) {
    const handler = nextHandler++;
    handlers.set(handler, callback);
    const args = { event, handler };
    if (target !== undefined) args.target = target;
    let eventId;
    try { eventId = await invoke('plugin:event|listen', args); }
    catch (error) { handlers.delete(handler); throw error; }
    return () => {
      handlers.delete(handler);
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }
  function emit(event, payload) { return invoke('plugin:event|emit', { event, payload }); }
  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target, event, payload });
  }
  Object.defineProperty(window, '__ZENTARIX__', {
    value: Object.freeze({ invoke, listen, emit, emitTo }),
    writable: false, configurable: false, enumerable: false,
  });
})();)js";

}  // namespace zentarix::shell::win
