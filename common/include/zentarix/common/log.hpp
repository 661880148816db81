#pragma once
// Structured logging: events with a level, a target (module path), a message
// and name=value fields, one line each on standard error.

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

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

struct Directive {
  std::string target;  // prefix of the event's target
  Level level;         // this level and more severe pass
};

struct Filter {
  std::vector<Directive> directives;  // no directive: nothing passes
};

inline constexpr std::string_view kDefaultFilter =
    "zentarix_hub_gui=info,zentarix_installer_core=info";
inline constexpr std::string_view kFilterVariable = "ZENTARIX_LOG";

// Parses comma-separated target=level directives (empty pieces dropped);
// nullopt when any piece fails to parse.
std::optional<Filter> parse_filter(std::string_view text);
// The filter for a variable's value: nullopt (unset or not valid UTF-8) or a
// value that does not parse gives the default filter; "" gives no directives.
Filter filter_from_env_value(const std::optional<std::string>& value);

// Whether an event of this level and target passes the filter (the longest
// matching target prefix decides).
bool enabled(const Filter& filter, Level level, std::string_view target);

// Formats one line: time stamp, level, target, message, fields; colour codes
// when `colour`. No trailing newline.
std::string format_line(const Event& event, bool colour);

// Reads NO_COLOR and ZENTARIX_LOG and installs the process-wide sink.
void init_logging();
// Installs a sink with the given settings (used by init_logging and tests).
void install(Filter filter, bool colour);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// Before install() nothing is written to standard error.
// Test seam: while set, every emitted event, whatever the filter, is handed to
// the hook (from the emitting thread). Reset by passing an empty function.
void set_capture_hook(std::function<void(const Event&)> hook);

}  // namespace zentarix::log
