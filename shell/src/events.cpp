// The event bus between pages and native code.

#include "zentarix/shell/events.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "zentarix/shell/facilities.hpp"

namespace zentarix::shell {

namespace {

// Listeners are copied out under the lock and called without it, so a
// listener may itself listen, unlisten or emit.
struct Delivery {
  // Copies of the matching listeners, taken in the order they were added to the bus.
  std::vector<EventListener> listeners;
  // Taken in the same locked step as the listeners, so a page sink set or cleared after selection
  // does not affect a delivery already selected.
  PageDelivery deliver_to_page;
};

template <class Wanted>
Delivery select(EventBus& bus, std::string_view event, Wanted wanted) {
  std::lock_guard lock(bus.mutex);
  Delivery delivery{{}, bus.deliver_to_page};
  for (const auto& listener : bus.listeners) {
    if (listener.event == event && wanted(listener)) delivery.listeners.push_back(listener);
  }
  return delivery;
}

// Runs without the bus lock. Page listeners go to the captured page sink with their window label
// and handler number, and native ones are called directly. A page listener is skipped when no sink
// was set, and a listener with neither a window nor a callback is skipped.
void deliver(const Delivery& delivery, std::string_view event, const json::Value& payload) {
  // Built once and passed to every callback, rather than converting the view for each listener.
  const std::string name(event);
  for (const auto& listener : delivery.listeners) {
    // A window label takes precedence: a listener that has one is never called natively, even if
    // it also holds a callback.
    if (listener.page_window) {
      if (delivery.deliver_to_page) {
        delivery.deliver_to_page(*listener.page_window, listener.page_handler, name, payload);
      }
    } else if (listener.native) {
      listener.native(name, payload);
    }
  }
}

// Reads `key` as an unsigned integer. A non-object `args`, a missing key or a null value all count
// as missing. A float, a string or a negative integer such as -3 is a type error; 7 yields 7.
Result<std::uint64_t> number_argument(const json::Value& args, std::string_view command,
                                      std::string_view key) {
  // For a non-object, `args.end()` is used, so the test below treats it as missing without calling
  // `find`.
  const auto found = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || found == args.end() || found->is_null()) {
    return fail(fmt::format("{}: missing required argument `{}`", command, key));
  }
  // A signed integer passes only when it is not negative, so the unsigned read below never wraps.
  if (!found->is_number_integer() ||
      (!found->is_number_unsigned() && found->get<std::int64_t>() < 0)) {
    return fail(fmt::format("{}: argument `{}` must be a non-negative integer", command, key));
  }
  return found->get<std::uint64_t>();
}

// Returns the `payload` value as given, of any JSON type. Absent, or a non-object `args`, gives
// null, so an emit without a payload delivers null.
json::Value payload_argument(const json::Value& args) {
  if (!args.is_object()) return json::Value(nullptr);
  const auto found = args.find("payload");
  return found == args.end() ? json::Value(nullptr) : *found;
}

}  // namespace

// Accepts a non-empty name made only of characters std::isalnum accepts, plus - / : _. For example
// "app:ready/1" passes, while "a b" and "" fail.
Status check_event_name(std::string_view event) {
  const bool valid = !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which the C library
    // does not allow.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
  if (!valid) {
    return fail(fmt::format(
        "invalid event name \"{}\": use letters, digits and \"-\", \"/\", \":\", \"_\" only", event));
  }
  return {};
}

// Registers a native callback with no window label, so delivery always calls `listener` directly.
// Ids come from the same counter as page listeners, so the two kinds never share an id on one bus.
std::uint64_t listen(EventBus& bus, std::string event, NativeListener listener,
                     std::optional<std::string> target) {
  std::lock_guard lock(bus.mutex);
  // Reading and bumping next_id under the lock keeps two concurrent registrations from getting the
  // same id.
  const std::uint64_t id = bus.next_id++;
  bus.listeners.push_back(EventListener{id, std::move(event), std::move(target), std::nullopt, 0,
                                        std::move(listener)});
  return id;
}

// Registers a page handler number for `window_label` with no native callback, so its events only
// ever reach the page through the bus's page sink.
std::uint64_t listen_from_page(EventBus& bus, std::string event, std::string window_label,
                               std::uint64_t handler, std::optional<std::string> target) {
  std::lock_guard lock(bus.mutex);
  const std::uint64_t id = bus.next_id++;
  bus.listeners.push_back(EventListener{id, std::move(event), std::move(target),
                                        std::move(window_label), handler, {}});
  return id;
}

// Removes at most one listener, and only when both the id and the event name match. The right id
// under another event name is left in place and false is returned.
bool unlisten(EventBus& bus, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(bus.mutex);
  const auto found = std::find_if(bus.listeners.begin(), bus.listeners.end(),
                                  [&](const EventListener& l) { return l.id == id && l.event == event; });
  if (found == bus.listeners.end()) return false;
  bus.listeners.erase(found);
  return true;
}

// Also requires the window label to match, so a page can drop only listeners registered from its
// own window. A native listener has no label and never matches.
bool unlisten_page(EventBus& bus, std::string_view event, std::uint64_t id,
                   std::string_view window_label) {
  std::lock_guard lock(bus.mutex);
  const auto found = std::find_if(bus.listeners.begin(), bus.listeners.end(), [&](const EventListener& l) {
    return l.id == id && l.event == event && l.page_window == window_label;
  });
  if (found == bus.listeners.end()) return false;
  bus.listeners.erase(found);
  return true;
}

// Drops every listener registered from this window, whatever its event. Native listeners stay.
void forget_page_listeners(EventBus& bus, std::string_view window_label) {
  std::lock_guard lock(bus.mutex);
  std::erase_if(bus.listeners, [&](const EventListener& l) { return l.page_window == window_label; });
}

// Broadcast: every listener of the event, page or native, with or without a target, receives the
// payload.
void emit(EventBus& bus, std::string_view event, const json::Value& payload) {
  deliver(select(bus, event, [](const EventListener&) { return true; }), event, payload);
}

void emit_to(EventBus& bus, std::string_view target, std::string_view event,
             const json::Value& payload) {
  // A page listener is chosen only when its window label equals `target`; its own target field is
  // ignored. A native listener is chosen when it has no target or the same one. For example,
  // emit_to("main") reaches pages in "main" and native listeners with no target or with "main",
  // but not a page in "settings".
  auto wanted = [target](const EventListener& listener) {
    if (listener.page_window) return *listener.page_window == target;
    return !listener.target || *listener.target == target;
  };
  deliver(select(bus, event, wanted), event, payload);
}

// Serves a page's event calls on behalf of window `window_label`. An unknown operation fails
// before any argument is read, and every known one first needs a valid `event` name.
Result<json::Value> event_operation(EventBus& bus, std::string_view operation,
                                    std::string_view command, const json::Value& args,
                                    const std::string& window_label) {
  if (operation != "listen" && operation != "unlisten" && operation != "emit" &&
      operation != "emit_to") {
    return fail(not_provided(command));
  }
  auto event = text_argument(args, command, "event");
  if (!event) return fail(event.error());
  if (auto valid = check_event_name(*event); !valid) {
    return fail(with_context(std::string(command), valid.error()));
  }
  if (operation == "listen") {
    auto handler = number_argument(args, command, "handler");
    if (!handler) return fail(handler.error());
    auto target = optional_text_argument(args, command, "target");
    if (!target) return fail(target.error());
    // Answers with the new listener id as a JSON number; `target` may be absent or null.
    return json::Value(listen_from_page(bus, std::move(*event), window_label, *handler, *target));
  }
  if (operation == "unlisten") {
    auto id = number_argument(args, command, "eventId");
    if (!id) return fail(id.error());
    // Uses the caller's own window label, so a page cannot unlisten handlers of another window.
    if (!unlisten_page(bus, *event, *id, window_label)) {
      return fail(fmt::format("{}: no listener {} for event {}", command, *id, *event));
    }
    return json::Value(nullptr);
  }
  if (operation == "emit") {
    emit(bus, *event, payload_argument(args));
    return json::Value(nullptr);
  }
  // Only emit_to reaches this point, and for it `target` is required, unlike for listen.
  auto target = text_argument(args, command, "target");
  if (!target) return fail(target.error());
  emit_to(bus, *target, *event, payload_argument(args));
  return json::Value(nullptr);
}

}  // namespace zentarix::shell
