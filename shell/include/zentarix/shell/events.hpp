#pragma once
// Events between the pages and native code. A page listens through
// "plugin:event|listen" and is called back through its relay; native code
// listens with `listen`. `emit` reaches every listener, `emit_to` the pages
// of one window (and native listeners of that window or of any).
//
// Page arguments:
//   listen   {event, handler: number, target?: window label}  -> listener id
//   unlisten {event, eventId: number}                         -> null
//   emit     {event, payload?}                                -> null
//   emit_to  {target: window label, event, payload?}          -> null
//
// Event names hold letters, digits and "-", "/", ":", "_" only.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"

namespace zentarix::shell {

// Hands one event to a page's handler; set by the window part, which
// delivers on the main thread (callable from any thread).
using PageDelivery = std::function<void(const std::string& window_label, std::uint64_t handler,
                                        const std::string& event, const json::Value& payload)>;
using NativeListener = std::function<void(const std::string& event, const json::Value& payload)>;

struct EventListener {
  std::uint64_t id = 0;
  std::string event;
  std::optional<std::string> target;  // window label; none = any
  // A page listener names its window and its handler number; a native one
  // carries the function.
  std::optional<std::string> page_window;
  std::uint64_t page_handler = 0;
  NativeListener native;
};

// Managed by the builder as the application's one EventBus, so native code
// reaches it through state<EventBus>(handle).
struct EventBus {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<EventListener> listeners;
  PageDelivery deliver_to_page;
};

Status check_event_name(std::string_view event);

// Returns the listener id.
std::uint64_t listen(EventBus& bus, std::string event, NativeListener listener,
                     std::optional<std::string> target = std::nullopt);
std::uint64_t listen_from_page(EventBus& bus, std::string event, std::string window_label,
                               std::uint64_t handler, std::optional<std::string> target);
// False when no such listener of that event exists.
bool unlisten(EventBus& bus, std::string_view event, std::uint64_t id);
// A page removes only its own listeners.
bool unlisten_page(EventBus& bus, std::string_view event, std::uint64_t id,
                   std::string_view window_label);
// Drops every listener of a window's page (the page navigated away).
void forget_page_listeners(EventBus& bus, std::string_view window_label);

void emit(EventBus& bus, std::string_view event, const json::Value& payload);
void emit_to(EventBus& bus, std::string_view target, std::string_view event,
             const json::Value& payload);

// "plugin:event|<operation>" from the page of `window_label`.
Result<json::Value> event_operation(EventBus& bus, std::string_view operation,
                                    std::string_view command, const json::Value& args,
                                    const std::string& window_label);

}  // namespace zentarix::shell
