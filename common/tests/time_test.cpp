/*
 * Tests the RFC 3339 reader and writer and the Timestamp helpers around them. Parameterized suites
 * list the strings that must be accepted, each with its Unix seconds and nanos, and the strings
 * that must be refused. Further suites give the writer's output at full precision and at whole
 * seconds. The round-trip tests then feed the writer's output back into the reader. A leap second
 * is carried as the preceding second with nanos of one whole second or more, and the writer turns
 * that back into second 60.
 */
#include "zentarix/common/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zentarix {
namespace {

// One accepted input and the instant it must give; nanos reaches or passes 1000000000 only in the
// leap-second cases.
struct ParseCase {
  std::string text;
  std::int64_t unix_seconds;
  std::uint32_t nanos;
};

class ParseRfc3339Accepts : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRfc3339Accepts, GivesTheInstantInUtc) {
  const auto parsed = parse_rfc3339(GetParam().text);
  // ASSERT stops this case when nothing was parsed, so the dereferences below never touch an empty
  // result.
  ASSERT_TRUE(parsed.has_value()) << GetParam().text;
  EXPECT_EQ(parsed->unix_seconds, GetParam().unix_seconds) << GetParam().text;
  EXPECT_EQ(parsed->nanos, GetParam().nanos) << GetParam().text;
}

// Worked numbers: 2024-03-01T00:00:00Z is 1709251200, and 12:34:56 adds 43200 + 2040 + 56 = 45296,
// giving 1709296496. An offset is subtracted to reach UTC, so +02:00 gives 1709251200 - 7200 =
// 1709244000 and -05:30 gives 1709251200 + 19800 = 1709271000. Lower-case t and z, a single space
// as separator and -00:00 are all accepted as UTC forms.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRfc3339Accepts,
    ::testing::Values(
        ParseCase{"1970-01-01T00:00:00Z", 0, 0},
        ParseCase{"2024-03-01T12:34:56Z", 1709296496, 0},
        ParseCase{"2024-03-01t12:34:56z", 1709296496, 0},
        ParseCase{"2024-03-01 12:34:56Z", 1709296496, 0},
        // Midnight at +02:00 is 22:00 UTC of the day before.
        ParseCase{"2024-03-01T00:00:00+02:00", 1709244000, 0},
        ParseCase{"2024-03-01T00:00:00-05:30", 1709271000, 0},
        ParseCase{"2024-03-01T00:00:00+23:59", 1709251260 - 86400, 0},
        ParseCase{"2024-03-01T00:00:00-00:00", 1709251200, 0},
        ParseCase{"2024-02-29T23:59:59Z", 1709251199, 0},
        ParseCase{"2000-02-29T00:00:00Z", 951782400, 0},
        ParseCase{"1969-12-31T23:59:59Z", -1, 0},
        ParseCase{"0000-01-01T00:00:00Z", -62167219200, 0},
        ParseCase{"9999-12-31T23:59:59Z", 253402300799, 0},
        ParseCase{"2024-03-01T12:34:56.5Z", 1709296496, 500000000},
        ParseCase{"2024-03-01T12:34:56.123Z", 1709296496, 123000000},
        ParseCase{"2024-03-01T12:34:56.123456789Z", 1709296496, 123456789},
        // Digits beyond nanoseconds are dropped, not rounded.
        ParseCase{"2024-03-01T12:34:56.1234567899999Z", 1709296496, 123456789},
        ParseCase{"1969-12-31T23:59:59.25Z", -1, 250000000},
        // A leap second is held as the second before it plus a whole second
        // of nanoseconds; it ends a UTC day, whatever the offset says.
        ParseCase{"2016-12-31T23:59:60Z", 1483228799, 1000000000},
        ParseCase{"2016-12-31T23:59:60.5Z", 1483228799, 1500000000},
        ParseCase{"2017-01-01T00:59:60+01:00", 1483228799, 1000000000},
        ParseCase{"2016-12-31T18:29:60-05:30", 1483228799, 1000000000},
        // The ends of the years 0000-9999 in UTC, reached through an offset.
        ParseCase{"0000-01-01T00:00:00-00:01", -62167219200 + 60, 0},
        ParseCase{"9999-12-31T23:59:59+00:01", 253402300799 - 60, 0}));

class ParseRfc3339Refuses : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseRfc3339Refuses, GivesNothing) { EXPECT_FALSE(parse_rfc3339(GetParam()).has_value()); }

// The refusals cover white space at either end, a missing offset, short fields, an empty or comma
// fraction, and offsets without a colon or beyond 23:59. They also cover impossible dates, such as
// 2023-02-29, 1900-02-29 (a century year that is not a leap year), 2024-04-31 and hour 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRfc3339Refuses,
    ::testing::Values(
        "", " 2024-03-01T12:34:56Z", "2024-03-01T12:34:56Z ", "2024-03-01T12:34:56Z\n",
        "2024-03-01T12:34:56", "2024-03-01", "2024-03-01X12:34:56Z", "2024-03-01  12:34:56Z",
        "2024-3-01T12:34:56Z", "24-03-01T12:34:56Z", "2024-00-01T12:34:56Z",
        "2024-13-01T12:34:56Z", "2024-01-00T12:34:56Z", "2024-01-32T12:34:56Z",
        "2023-02-29T12:34:56Z", "1900-02-29T12:34:56Z", "2024-04-31T12:34:56Z",
        "2024-03-01T24:00:00Z", "2024-03-01T12:60:00Z", "2024-03-01T12:34:60Z",
        "2024-03-01T12:34:56.Z", "2024-03-01T12:34:56,5Z", "2024-03-01T12:34:56+24:00",
        "2024-03-01T12:34:56+02:60", "2024-03-01T12:34:56+0200", "2024-03-01T12:34:56+02",
        "2024-03-01T12:34:56UTC", "2024-03-01T1:34:56Z", "+2024-03-01T12:34:56Z",
        "2024-03-01T12:34:56Zjunk",
        // Outside the years 0000-9999 once the offset is applied: such a time
        // could not be written back.
        "9999-12-31T23:00:00-23:59", "9999-12-31T23:59:59-00:01", "0000-01-01T00:00:00+01:00",
        "0000-01-01T00:00:00+00:01",
        // A leap second anywhere but at the end of a UTC day, and second 61.
        "2016-12-31T23:58:60Z", "2017-01-01T00:59:60Z", "2016-12-31T23:59:60+01:00",
        "2016-12-31T23:59:61Z"));

// full is what format_rfc3339 must write; whole_seconds is what format_whole_seconds must write
// for the same instant, with any fraction dropped.
struct FormatCase {
  Timestamp time;
  std::string full;
  std::string whole_seconds;
};

class FormatRfc3339 : public ::testing::TestWithParam<FormatCase> {};

// The fraction takes 3, 6 or 9 digits, whichever is shortest and still exact: 500000000 gives
// .500, 123456000 gives .123456 and 1 gives .000000001. Zero nanos writes no fraction at all.
TEST_P(FormatRfc3339, WritesUtcWithTheShortestOfThreeFractionWidths) {
  EXPECT_EQ(format_rfc3339(GetParam().time), GetParam().full);
  EXPECT_EQ(format_whole_seconds(GetParam().time), GetParam().whole_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRfc3339,
    ::testing::Values(
        FormatCase{{0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        FormatCase{{1709296496, 0}, "2024-03-01T12:34:56Z", "2024-03-01T12:34:56Z"},
        FormatCase{{1709296496, 500000000}, "2024-03-01T12:34:56.500Z", "2024-03-01T12:34:56Z"},
        FormatCase{{1709296496, 1000000}, "2024-03-01T12:34:56.001Z", "2024-03-01T12:34:56Z"},
        FormatCase{{1709296496, 123456000}, "2024-03-01T12:34:56.123456Z",
                   "2024-03-01T12:34:56Z"},
        FormatCase{{1709296496, 1000}, "2024-03-01T12:34:56.000001Z", "2024-03-01T12:34:56Z"},
        FormatCase{{1709296496, 123456789}, "2024-03-01T12:34:56.123456789Z",
                   "2024-03-01T12:34:56Z"},
        FormatCase{{1709296496, 1}, "2024-03-01T12:34:56.000000001Z", "2024-03-01T12:34:56Z"},
        FormatCase{{-1, 250000000}, "1969-12-31T23:59:59.250Z", "1969-12-31T23:59:59Z"},
        FormatCase{{-62167219200, 0}, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        FormatCase{{253402300799, 0}, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}));

TEST(Rfc3339RoundTrip, WritingThenReadingGivesTheSameInstant) {
  // The samples reach both ends of the year range and use nanos that need each of the three
  // fraction widths.
  const Timestamp samples[] = {{0, 0},           {1709296496, 123456789}, {-1, 1},
                               {951782400, 1000}, {-62167219200, 999000000},
                               {253402300799, 999999999}};
  for (const Timestamp t : samples) {
    const auto back = parse_rfc3339(format_rfc3339(t));
    ASSERT_TRUE(back.has_value()) << format_rfc3339(t);
    EXPECT_EQ(*back, t) << format_rfc3339(t);
  }
}

TEST(Rfc3339RoundTrip, EveryDayOfFourHundredYearsMapsBackToItsDate) {
  // Walks one full Gregorian cycle day by day through the reader and writer,
  // so that month lengths and leap years of both directions agree.
  const auto start = parse_rfc3339("1900-01-01T00:00:00Z");
  ASSERT_TRUE(start.has_value());
  Timestamp t = *start;
  // 146097 days is exactly one 400-year Gregorian cycle, which takes in 1900 (no leap day) and
  // 2000 (leap day). ASSERT stops at the first mismatch instead of flooding the log.
  for (int day = 0; day < 146097; ++day) {
    const std::string text = format_rfc3339(t);
    const auto back = parse_rfc3339(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(*back, t) << text;
    t = add_seconds(t, 86400);
  }
  // A whole cycle from 1900-01-01 must land on the same date 400 years later.
  EXPECT_EQ(format_rfc3339(t), "2300-01-01T00:00:00Z");
}

TEST(Rfc3339RoundTrip, ALeapSecondIsWrittenBackAsSixtyAndReadAgainUnchanged) {
  const struct {
    const char* read;
    const char* written;
  } cases[] = {
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.250Z", "2016-12-31T23:59:60.250Z"},
      {"2017-01-01T00:59:60.000000001+01:00", "2016-12-31T23:59:60.000000001Z"},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:60Z"},
  };
  for (const auto& c : cases) {
    const auto first = parse_rfc3339(c.read);
    ASSERT_TRUE(first.has_value()) << c.read;
    EXPECT_EQ(format_rfc3339(*first), c.written) << c.read;
    const auto again = parse_rfc3339(format_rfc3339(*first));
    ASSERT_TRUE(again.has_value()) << c.written;
    EXPECT_EQ(*again, *first) << c.written;
  }
  const auto leap = parse_rfc3339("2016-12-31T23:59:60Z");
  ASSERT_TRUE(leap.has_value());
  // The whole-seconds writer also keeps 60 rather than rolling into the next day.
  EXPECT_EQ(format_whole_seconds(*leap), "2016-12-31T23:59:60Z");
  // It sorts between the seconds around it.
  EXPECT_LT(*parse_rfc3339("2016-12-31T23:59:59.999999999Z"), *leap);
  EXPECT_LT(*leap, *parse_rfc3339("2017-01-01T00:00:00Z"));
}

// 08:30 at +02:00 is 06:30Z, and the .250 fraction survives at three digits. 00:30 at +01:00 on 1
// January falls back into the previous year.
TEST(Rfc3339Offsets, SameInstantWrittenBackInUtc) {
  const auto with_offset = parse_rfc3339("2024-06-15T08:30:00.250+02:00");
  ASSERT_TRUE(with_offset.has_value());
  EXPECT_EQ(format_rfc3339(*with_offset), "2024-06-15T06:30:00.250Z");
  const auto first_of_year = parse_rfc3339("2024-01-01T00:30:00+01:00");
  ASSERT_TRUE(first_of_year.has_value());
  EXPECT_EQ(format_rfc3339(*first_of_year), "2023-12-31T23:30:00Z");
}

// Only unix_seconds moves, and it may go negative. The last check shows that max - 1 plus 5 gives
// the int64 maximum rather than wrapping.
TEST(AddSeconds, MovesTheSecondsAndKeepsTheFraction) {
  EXPECT_EQ(add_seconds({100, 7}, 10), (Timestamp{110, 7}));
  EXPECT_EQ(add_seconds({100, 7}, -200), (Timestamp{-100, 7}));
  EXPECT_EQ(add_seconds({std::numeric_limits<std::int64_t>::max() - 1, 0}, 5).unix_seconds,
            std::numeric_limits<std::int64_t>::max());
}

// now_utc reads the real clock, so only bounds are checked: a floor in Unix seconds and nanos
// below one second.
TEST(NowUtc, LiesAfter2024AndHasValidNanos) {
  const Timestamp now = now_utc();
  EXPECT_GT(now.unix_seconds, 1704067200);
  EXPECT_LT(now.nanos, 1'000'000'000u);
}

// Nanos decide only when the seconds are equal, so {1, 999999999} is still below {2, 0}.
TEST(TimestampOrder, ComparesSecondsThenNanos) {
  EXPECT_LT((Timestamp{1, 999999999}), (Timestamp{2, 0}));
  EXPECT_LT((Timestamp{1, 1}), (Timestamp{1, 2}));
  EXPECT_EQ((Timestamp{-5, 3}), (Timestamp{-5, 3}));
}

}  // namespace
}  // namespace zentarix
