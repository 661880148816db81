// The page relay's text, with the channel's parts filled in.

#include "page_relay.hpp"

#include <utility>

namespace zentarix::shell {

namespace {

// "@name@" marks where a part of the channel goes; a marker alone on its
// line stands for whole lines.
constexpr std::string_view kRelayTemplate = R"js((() => {
@stand_down@
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextHandler = 1;
@receive@
    const call = pending.get(@message@.id);
    if (!call) return;
    pending.delete(@message@.id);
    if (!@message@.ok) { call.reject(String(@message@.error)); return; }
    try { call.resolve(JSON.parse(@message@.json)); }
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
@send@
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
@native_entries@
  Object.defineProperty(window, '__ZENTARIX__', {
    value: Object.freeze({ invoke, listen, emit, emitTo@native_entry_names@ }),
    writable: false, configurable: false, enumerable: false,
  });
})();)js";

void replace_all(std::string& text, std::string_view marker, std::string_view part) {
  // The search resumes after the inserted part, so a part that itself holds the marker is not
  // replaced again and the loop always ends. For example, marker @m@ with part x@m@ on the text
  // @m@@m@ gives x@m@x@m@.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + part.size())) {
    text.replace(at, marker.size(), part);
  }
}

}  // namespace

std::string page_relay_script(const RelayChannel& channel) {
  // In the script, invoke numbers each call and keeps its resolve and reject in pending until an
  // answer with that id arrives. Answers for unknown ids are dropped, and a call is rejected when
  // its ok answer's json text does not parse. listen keeps its callback only if the native listen
  // call succeeds.
  std::string script(kRelayTemplate);
  // Each line marker includes its newline, so a marker alone on its line is replaced together with
  // that line break, and each part brings its own.
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"@stand_down@\n", channel.stand_down},
      {"@receive@\n", channel.receive},
      {"@send@\n", channel.send},
      {"@native_entries@\n", channel.native_entries},
  };
  for (const auto& [marker, part] : lines) replace_all(script, marker, part);
  // These run after the line parts, so a @message@ or @native_entry_names@ that a part itself
  // contains is filled in too.
  replace_all(script, "@message@", channel.message);
  replace_all(script, "@native_entry_names@", channel.native_entry_names);
  return script;
}

}  // namespace zentarix::shell
