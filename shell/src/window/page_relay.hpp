#pragma once
// The page relay, window.__ZENTARIX__ (invoke, listen, emit, emitTo), written
// once for both window parts: they differ only in the channel that carries
// the calls to the native side and the answers and events back.

#include <string>
#include <string_view>

namespace zentarix::shell {

// Each text is put into the relay as it stands; line parts end with "\n".
struct RelayChannel {
  // Lines after the opening: when the relay is not set up, and where it
  // finds its channel.
  std::string_view stand_down;
  // Opens the listener for what the native side sends, up to the point where
  // the parsed text, named `message`, is an answer to a pending call.
  std::string_view receive;
  std::string_view message;
  // The statement that sends the call's JSON `text`.
  std::string_view send;
  // Page functions the native side calls, and their names in the relay's
  // object (each after ", ").
  std::string_view native_entries;
  std::string_view native_entry_names;
};

std::string page_relay_script(const RelayChannel& channel);

}  // namespace zentarix::shell
