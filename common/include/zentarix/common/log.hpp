#pragma once
// Structured logging: events with a level, a target (module path), a message
// and name=value fields, one line each on standard error.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentarix::log {

// Most severe first.
enum class Level { error = 0, warn = 1, info = 2, debug = 3, trace = 4 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Field {
  std::string name;
  std::string value;  // rendered text
  bool quoted = false;  // a text field, written in double quotes
};

// Field constructors: text fields are quoted, numbers are not.
Field field(std::string name, std::string_view text);
Field field(std::string name, const char* text);
Field field(std::string name, const std::string& text);
Field field(std::string name, std::int64_t number);
Field field(std::string name, std::uint64_t number);
Field field(std::string name, std::int32_t number);
Field field(std::string name, std::uint32_t number);
Field field(std::string name, bool flag);  // true / false, unquoted

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

struct Directive {
  std::string target;  // prefix of the event's target; "" matches every target
  Level level;         // this level and more severe pass
  bool off = false;    // "off": nothing passes for this target
};

struct Filter {
  std::vector<Directive> directives;  // no directive: nothing passes
};

inline constexpr std::string_view kDefaultFilter =
    "zentarix_hub_gui=info,zentarix_installer_core=info";
inline constexpr std::string_view kFilterVariable = "ZENTARIX_LOG";

// Parses comma-separated directives (empty pieces dropped, spaces and tabs
// around a piece ignored): "target=level", a bare "level" for every target,
// or a bare "target" for every level. Levels are error, warn, info, debug,
// trace and off, in any case. nullopt when any piece fails to parse.
std::optional<Filter> parse_filter(std::string_view text);
// The filter for a variable's value: nullopt (unset or not valid UTF-8) or a
// value that does not parse gives the default filter; "" gives no directives.
Filter filter_from_env_value(const std::optional<std::string>& value);

// Whether an event of this level and target passes the filter (the longest
// matching target prefix decides).
bool enabled(const Filter& filter, Level level, std::string_view target);

// The most verbose level that the filter can let through for any target;
// nullopt when it lets nothing through. Lets bridged log sources discard
// records early.
std::optional<Level> max_level(const Filter& filter);

// Whether lines get colour codes, from NO_COLOR's value: off only when the
// variable is set, valid UTF-8 and not empty.
bool colour_from_env_value(const std::optional<std::string>& value);

// Formats one line: time stamp, level, target, message, fields; colour codes
// when `colour`. No trailing newline.
std::string format_line(const Event& event, bool colour);
// The same with the given time stamp.
std::string format_line(const Event& event, bool colour,
                        std::chrono::system_clock::time_point at);

// Installs the process-wide sink. The program's start-up reads ZENTARIX_LOG
// and NO_COLOR through the platform seam (this layer sits below it) and
// passes their values through filter_from_env_value and colour_from_env_value.
void install(Filter filter, bool colour);

// Whether an event would be written by the installed sink, or a capture
// hook is set (so that guarded emits still reach the hook).
bool enabled(Level level, std::string_view target);
// Hands the event to the capture hook, if any, and writes it when the
// installed sink's filter lets it through: one write(2) of the whole line,
// lines of concurrent emitters never interleave.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// Before install() nothing is written to standard error.
// Test seam: while set, every emitted event, whatever the filter, is handed to
// the hook (from the emitting thread). Reset by passing an empty function.
void set_capture_hook(std::function<void(const Event&)> hook);

}  // namespace zentarix::log
