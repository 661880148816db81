// The page relay talks to the bridge world through DOM events that carry
// JSON texts only: texts cross script worlds unchanged, objects do not.
//
//   page:   "zentarix:invoke"  {id, cmd, args}      -> bridge world
//   bridge: "zentarix:answer"  {id, ok, json|error}  -> page

#include "scripts.hpp"

namespace zentarix::shell::gtk {

const std::string_view kPageRelayScript = R"js((() => {
  if (window.__ZENTARIX__) return;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextHandler = 1;
  document.addEventListener('zentarix:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.ok) { call.reject(String(answer.error)); return; }
    try { call.resolve(JSON.parse(answer.json)); }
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
      document.dispatchEvent(new CustomEvent('zentarix:invoke', { detail: text }));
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
  function deliver(handler, event, payload) {
    const callback = handlers.get(handler);
    if (callback) callback({ event, payload });
  }
  Object.defineProperty(window, '__ZENTARIX__', {
    value: Object.freeze({ invoke, listen, emit, emitTo, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)js";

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
