// RFC 3339 reading and writing on our own civil-date arithmetic, so that every
// year from 0000 to 9999 works whatever the C library's time_t range is.

#include "zentarix/common/time.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

namespace zentarix {
namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t first_writable_second = days_from_civil(0, 1, 1) * seconds_per_day;
constexpr std::int64_t last_writable_second =
    days_from_civil(9999, 12, 31) * seconds_per_day + seconds_per_day - 1;

constexpr bool is_leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Reads exactly `count` ASCII digits at `pos`, advancing it.
std::optional<unsigned> take_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (text.size() - pos < count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return value;
}

bool take_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// Floor division so that instants before 1970 split into a day and a
// non-negative second of that day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

std::string format_date_time(Timestamp t) {
  const std::int64_t days = floor_div(t.unix_seconds, seconds_per_day);
  const std::int64_t second_of_day = t.unix_seconds - days * seconds_per_day;
  const std::int64_t second = second_of_day % 60 + (is_leap_second(t) ? 1 : 0);
  const CivilDate date = civil_from_days(days);
  char buffer[64];
  // A year outside 0000-9999 cannot occur for times we read; it is still
  // written recognisably (with a sign or more digits) rather than truncated.
  const int n = std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                              date.year < 0 ? "-" : "",
                              static_cast<long long>(date.year < 0 ? -date.year : date.year),
                              date.month, date.day, static_cast<long long>(second_of_day / 3600),
                              static_cast<long long>(second_of_day / 60 % 60),
                              static_cast<long long>(second));
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto year = take_digits(text, pos, 4);
  if (!year || !take_char(text, pos, '-')) return std::nullopt;
  const auto month = take_digits(text, pos, 2);
  if (!month || *month < 1 || *month > 12 || !take_char(text, pos, '-')) return std::nullopt;
  const auto day = take_digits(text, pos, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;

  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;

  const auto hour = take_digits(text, pos, 2);
  if (!hour || *hour > 23 || !take_char(text, pos, ':')) return std::nullopt;
  const auto minute = take_digits(text, pos, 2);
  if (!minute || *minute > 59 || !take_char(text, pos, ':')) return std::nullopt;
  const auto second = take_digits(text, pos, 2);
  if (!second || *second > 60) return std::nullopt;
  const bool leap_second = *second == 60;

  std::uint32_t nanos = 0;
  if (take_char(text, pos, '.')) {
    // Any number of digits; those beyond nanoseconds are dropped.
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const bool west = text[pos] == '-';
    ++pos;
    const auto offset_hours = take_digits(text, pos, 2);
    if (!offset_hours || *offset_hours > 23 || !take_char(text, pos, ':')) return std::nullopt;
    const auto offset_minutes = take_digits(text, pos, 2);
    if (!offset_minutes || *offset_minutes > 59) return std::nullopt;
    offset_seconds = static_cast<std::int64_t>(*offset_hours * 3600 + *offset_minutes * 60);
    if (west) offset_seconds = -offset_seconds;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A leap second is the second after :59 that keeps its number: it is held
  // as :59 with a full second added to the nanoseconds.
  const std::int64_t local = days_from_civil(*year, *month, *day) * seconds_per_day +
                             *hour * 3600 + *minute * 60 + (leap_second ? 59 : *second);
  const std::int64_t utc = local - offset_seconds;
  // Leap seconds are inserted at the end of a UTC day only.
  if (leap_second && floor_div(utc + 1, seconds_per_day) * seconds_per_day != utc + 1) {
    return std::nullopt;
  }
  // An offset may carry the instant out of the years 0000-9999, where it could
  // not be written back as RFC 3339 text.
  if (utc < first_writable_second || utc > last_writable_second) return std::nullopt;
  return Timestamp{utc, leap_second ? nanos + kLeapSecondNanos : nanos};
}

std::string format_rfc3339(Timestamp t) {
  std::string text = format_date_time(t);
  const std::uint32_t nanos = is_leap_second(t) ? t.nanos - kLeapSecondNanos : t.nanos;
  if (nanos != 0) {
    char fraction[16];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1'000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
    }
    text += fraction;
  }
  text += 'Z';
  return text;
}

std::string format_whole_seconds(Timestamp t) { return format_date_time(t) + 'Z'; }

Timestamp add_seconds(Timestamp t, std::int64_t seconds) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(t.unix_seconds, seconds, &sum)) {
    sum = seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
  }
  return Timestamp{sum, t.nanos};
}

Timestamp now_utc() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t seconds = floor_div(since_epoch, 1'000'000'000);
  return Timestamp{seconds, static_cast<std::uint32_t>(since_epoch - seconds * 1'000'000'000)};
}

}  // namespace zentarix
