/*
 * Parses logging filter strings, decides per event whether it passes, formats each event as one
 * text line with optional ANSI colour, and writes it to standard error. A process-wide registry
 * holds the installed sink (a filter plus a colour flag) and an optional capture hook. emit copies
 * both pointers under a lock, gives the event to the hook first, then writes the formatted line if
 * the sink's filter allows it. Until install is called only the hook receives events. Whole lines
 * go out under a separate write lock.
 */
#include "zentarix/common/log.hpp"

#include "zentarix/common/text.hpp"
#include "zentarix/common/unicode.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace zentarix::log {
namespace {

// A directive's level word: a Level, or "off" (returned as off = true).
struct LevelWord {
  Level level = Level::trace;
  bool off = false;
};

// Matching ignores ASCII case, so "WARN" and "warn" give the same level. For "off" the level is a
// placeholder: enabled and max_level both check the off flag before looking at it.
std::optional<LevelWord> parse_level_word(std::string_view word) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"error", Level::error}, {"warn", Level::warn},   {"info", Level::info},
      {"debug", Level::debug}, {"trace", Level::trace},
  };
  for (const auto& [name, level] : kLevels) {
    if (equals_ignoring_ascii_case(word, name)) return LevelWord{level, false};
  }
  if (equals_ignoring_ascii_case(word, "off")) return LevelWord{Level::error, true};
  return std::nullopt;
}

// For example "net = debug" becomes target "net" at debug, and a bare "debug" becomes the empty
// target at debug, which prefixes every target. A bare "net" becomes target "net" at trace. An
// empty target or an unknown level word refuses the piece.
std::optional<Directive> parse_directive(std::string_view piece) {
  const auto equals = piece.find('=');
  if (equals == std::string_view::npos) {
    // A bare word is a level for every target when it names one, otherwise
    // a target at every level.
    if (const auto word = parse_level_word(piece)) return Directive{"", word->level, word->off};
    return Directive{std::string(piece), Level::trace, false};
  }
  const std::string_view target = trim_ascii_white_space(piece.substr(0, equals));
  const std::string_view level_text = trim_ascii_white_space(piece.substr(equals + 1));
  if (target.empty()) return std::nullopt;
  const auto word = parse_level_word(level_text);  // also refuses a second "="
  if (!word) return std::nullopt;
  return Directive{std::string(target), word->level, word->off};
}

// Control characters are escaped so that every event stays on one line and
// no text from outside can send terminal escape sequences.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      // Quote and backslash get a backslash only inside quoted field values; in the message and
      // unquoted values they are copied as they are.
      case '"':
      case '\\':
        if (quoted) out += '\\';
        out += c;
        continue;
      default: break;
    }
    if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::error: return "\x1b[31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    case Level::trace: return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// Floors to microseconds, then splits into the calendar day and the time within it, giving a
// fixed-width stamp with six fractional digits and a Z suffix.
std::string format_time_stamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(at);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

struct Sink {
  Filter filter;
  bool colour = true;
};

using Hook = std::function<void(const Event&)>;

// The process-wide settings. Emitters copy the pointers under the lock and
// use them outside it, so install() and set_capture_hook() never pull a sink
// or hook out from under a running emit.
struct Registry {
  std::mutex lock;
  std::shared_ptr<const Sink> sink;
  std::shared_ptr<const Hook> hook;
  std::mutex write_lock;  // keeps lines whole even when the kernel splits a write
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: threads may log during exit
  return *instance;
}

// Returns copies of the shared pointers, so the sink and hook stay alive for the caller even if
// they are replaced meanwhile.
std::pair<std::shared_ptr<const Sink>, std::shared_ptr<const Hook>> current() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  return {r.sink, r.hook};
}

void write_line_to_stderr(const std::string& line) {
  auto& r = registry();
  std::lock_guard guard(r.write_lock);
  std::size_t done = 0;
  // write may take fewer bytes than asked; the loop resumes from done until the whole line is out,
  // and a signal interruption just retries.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log stream
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "?";
}

Field field(std::string name, std::string_view text) {
  return Field{std::move(name), std::string(text), true};
}
Field field(std::string name, const char* text) {
  return field(std::move(name), std::string_view(text == nullptr ? "" : text));
}
Field field(std::string name, const std::string& text) {
  return field(std::move(name), std::string_view(text));
}
Field field(std::string name, std::int64_t number) {
  return Field{std::move(name), std::to_string(number), false};
}
Field field(std::string name, std::uint64_t number) {
  return Field{std::move(name), std::to_string(number), false};
}
Field field(std::string name, std::int32_t number) {
  return Field{std::move(name), std::to_string(number), false};
}
Field field(std::string name, std::uint32_t number) {
  return Field{std::move(name), std::to_string(number), false};
}
Field field(std::string name, bool flag) {
  return Field{std::move(name), flag ? "true" : "false", false};
}

// Splits on commas and skips empty pieces, as in "a,,b" or a trailing comma. One bad piece refuses
// the whole filter. Empty text gives a filter with no directives, under which nothing is enabled.
std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = trim_ascii_white_space(text.substr(0, comma));
    if (!piece.empty()) {
      auto directive = parse_directive(piece);
      if (!directive) return std::nullopt;
      filter.directives.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

// An unset, non-UTF-8 or unparsable value falls back to kDefaultFilter, which must parse, since
// its result is dereferenced unchecked.
Filter filter_from_env_value(const std::optional<std::string>& value) {
  if (value && is_valid_utf8(*value)) {
    if (auto parsed = parse_filter(*value)) return std::move(*parsed);
  }
  return *parse_filter(kDefaultFilter);
}

// The directive with the longest target that prefixes the event's target decides, compared
// byte-wise, so "net" also covers "network". With "info,net=debug", target "net.http" matches
// both; "net" is longer, so debug applies. With no match the event is refused.
bool enabled(const Filter& filter, Level level, std::string_view target) {
  const Directive* best = nullptr;
  for (const auto& directive : filter.directives) {
    if (!target.starts_with(directive.target)) continue;
    // On equal length the later directive wins, as a later setting would.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best != nullptr && !best->off && level <= best->level;
}

// The most verbose level any directive that is not off allows, or nullopt when every directive is
// off or there are none.
std::optional<Level> max_level(const Filter& filter) {
  std::optional<Level> most_verbose;
  for (const auto& directive : filter.directives) {
    if (directive.off) continue;
    if (!most_verbose || directive.level > *most_verbose) most_verbose = directive.level;
  }
  return most_verbose;
}

// Colour stays on unless the value is set, valid UTF-8 and non-empty.
bool colour_from_env_value(const std::optional<std::string>& value) {
  return !(value && is_valid_utf8(*value) && !value->empty());
}

// Builds the time stamp, then the level right-aligned to five columns ("WARN" and "INFO" get one
// leading space, "ERROR" none). Then come the target, ": ", the escaped message and the name=value
// fields. With colour, the level takes its colour and the target is dimmed, each followed by a
// reset. emit adds the line feed.
std::string format_line(const Event& event, bool colour, std::chrono::system_clock::time_point at) {
  std::string line = format_time_stamp(at);
  line += ' ';
  const std::string_view name = level_name(event.level);
  line.append(5 - name.size(), ' ');  // right-align the level names
  if (colour) {
    line += level_colour(event.level);
    line += name;
    line += kReset;
    line += ' ';
    line += kDim;
    line += event.target;
    line += kReset;
  } else {
    line += name;
    line += ' ';
    line += event.target;
  }
  line += ": ";
  append_escaped(line, event.message, false);
  for (const auto& f : event.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    if (f.quoted) {
      line += '"';
      append_escaped(line, f.value, true);
      line += '"';
    } else {
      append_escaped(line, f.value, false);
    }
  }
  return line;
}

std::string format_line(const Event& event, bool colour) {
  return format_line(event, colour, std::chrono::system_clock::now());
}

// The sink is built before the lock is taken, so the lock covers only the pointer swap. An emit
// already holding the old sink finishes with it.
void install(Filter filter, bool colour) {
  auto sink = std::make_shared<const Sink>(Sink{std::move(filter), colour});
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.sink = std::move(sink);
}

// An empty function clears the hook, storing a null pointer rather than an empty callable.
void set_capture_hook(std::function<void(const Event&)> hook) {
  std::shared_ptr<const Hook> shared;
  if (hook) shared = std::make_shared<const Hook>(std::move(hook));
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.hook = std::move(shared);
}

// While a hook is set, every level and target counts as enabled, because the hook receives every
// emitted event regardless of the filter.
bool enabled(Level level, std::string_view target) {
  const auto [sink, hook] = current();
  return hook != nullptr || (sink != nullptr && enabled(sink->filter, level, target));
}

// The event is built only when the hook or the sink will see it. The hook runs first, outside both
// locks, so it may call install or set_capture_hook without deadlock.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  const auto [sink, hook] = current();
  const bool write = sink != nullptr && enabled(sink->filter, level, target);
  if (!write && hook == nullptr) return;

  const Event event{level, std::string(target), std::string(message), std::vector<Field>(fields)};
  if (hook != nullptr) (*hook)(event);
  if (write) write_line_to_stderr(format_line(event, sink->colour) + "\n");
}

}  // namespace zentarix::log
