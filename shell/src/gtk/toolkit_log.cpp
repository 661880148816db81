// GLib's structured log records (GLib, GTK, WebKit) become events of the
// program's log sink.

#include "zentarix/shell/toolkit_log.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <string_view>

namespace zentarix::shell {

namespace {

// The most verbose level the installed filter can let through; -1: none.
// Records above it are dropped before anything is formatted.
std::atomic<int> toolkit_max_level{-1};

log::Level level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return log::Level::error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return log::Level::warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return log::Level::info;
  return log::Level::debug;
}

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

// The toolkit's records become events whose target is the record's log
// domain ("Gtk", "GLib-GObject", ...).
GLogWriterOutput write_toolkit_record(GLogLevelFlags flags, const GLogField* fields,
                                      gsize n_fields, gpointer) {
  const log::Level level = level_of(flags);
  if (static_cast<int>(level) > toolkit_max_level.load(std::memory_order_relaxed)) {
    return G_LOG_WRITER_HANDLED;
  }
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN" && !field_text(fields[i]).empty()) domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  log::emit(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_toolkit_log_records(std::optional<log::Level> most_verbose) {
  toolkit_max_level.store(most_verbose ? static_cast<int>(*most_verbose) : -1,
                          std::memory_order_relaxed);
  // GLib allows its writer to be replaced once per process.
  static std::once_flag routed;
  std::call_once(routed, [] { g_log_set_writer_func(write_toolkit_record, nullptr, nullptr); });
}

}  // namespace zentarix::shell
