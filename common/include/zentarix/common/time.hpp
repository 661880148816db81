#pragma once
// Instants in UTC at nanosecond precision, RFC 3339 reading and writing.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentarix {

// Seconds since 1970-01-01T00:00:00Z plus nanoseconds (0..999999999). A leap
// second (":60") is held as the second before it with nanoseconds from
// 1000000000 up, so that it sorts between its neighbours and is written back
// as ":60".
struct Timestamp {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

inline constexpr std::uint32_t kLeapSecondNanos = 1'000'000'000;
constexpr bool is_leap_second(Timestamp t) { return t.nanos >= kLeapSecondNanos; }

// A full RFC 3339 date-time: date, "T" / "t" / one space, time with optional
// fraction (any number of digits, kept to nanoseconds), "Z" / "z" or a numeric
// offset. Second 60 (a leap second) is accepted where it falls on the last
// second of a UTC day. No trimming: any other
// character makes it fail, and so does an instant outside the years 0000-9999
// in UTC (an offset can move a date at either end across), since it could not
// be written back.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// UTC with "Z"; a fraction only when nanos != 0, with 3, 6 or 9 digits; a
// leap second as ":60".
std::string format_rfc3339(Timestamp t);

// "%Y-%m-%dT%H:%M:%SZ": UTC, whole seconds, fraction dropped.
std::string format_whole_seconds(Timestamp t);

Timestamp add_seconds(Timestamp t, std::int64_t seconds);

// The system clock in UTC.
Timestamp now_utc();

// A clock as a parameter (tests pass a fixed one).
using Clock = std::function<Timestamp()>;

}  // namespace zentarix
