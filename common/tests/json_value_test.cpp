/*
 * Tests the untyped side of the JSON library. parse_value turns text into a json::Value,
 * write_compact prints that Value back, and from_value reads a Value into a record declared with
 * ZENTARIX_JSON_RECORD. The parse tests fix the exact error texts, including line and column. The
 * from_value tests fix the same wording with no position attached. A record can be read from an
 * object keyed by field name, using the renamed key where the macro gives one, or from an array
 * that holds the fields in declaration order.
 */
#include "zentarix/common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace zentarix::json_value_test {

struct LoginArgs {
  std::string email;
  std::optional<std::string> display_name;
  std::uint32_t attempts = 0;
};
// The pair form maps the member display_name to the key "displayName". The other members use their
// own names as keys.
ZENTARIX_JSON_RECORD(LoginArgs, email, (display_name, "displayName"), attempts)

struct Outer {
  LoginArgs inner;
};
ZENTARIX_JSON_RECORD(Outer, inner)

std::string error_of(const auto& result) {
  // A success yields a placeholder text, so the failure stream always has something to print.
  return result ? std::string("(no error)") : result.error().full_text();
}

// The duplicate "b" keeps 3, the later value. Keys print in byte order, so uppercase "A" comes
// before "a".
TEST(JsonParseValue, ObjectsKeepAscendingKeysAndTheLaterDuplicate) {
  const auto value = json::parse_value(R"({"b": 1, "a": 2, "b": 3, "A": 4})");
  ASSERT_TRUE(value.has_value()) << error_of(value);
  EXPECT_EQ(json::write_compact(*value), R"({"A":4,"a":2,"b":3})");
}

TEST(JsonParseValue, NumbersKeepTheirKind) {
  // Each element probes one boundary: the largest uint64 stays unsigned, the smallest int64 stays
  // signed, "1.0" and "-0" become floats, one past the uint64 maximum falls back to float, and
  // 1e-400 underflows to zero instead of failing.
  const auto value =
      json::parse_value(R"([0, 18446744073709551615, -1, -9223372036854775808, 1.0, -0,)"
                        R"( 18446744073709551616, 1e2, 1e-400])");
  ASSERT_TRUE(value.has_value()) << error_of(value);
  const json::Value& list = *value;
  EXPECT_TRUE(list[0].is_number_unsigned());
  EXPECT_EQ(list[1].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(list[2].is_number_integer() && !list[2].is_number_unsigned());
  EXPECT_EQ(list[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(list[4].is_number_float());
  ASSERT_TRUE(list[5].is_number_float());
  EXPECT_TRUE(std::signbit(list[5].get<double>()));
  EXPECT_TRUE(list[6].is_number_float());
  EXPECT_EQ(list[7].get<double>(), 100.0);
  EXPECT_EQ(list[8].get<double>(), 0.0);  // below the smallest double: zero
}

TEST(JsonParseValue, RefusesWhatTheRecordReaderRefuses) {
  // An empty input reports column 0. Trailing text reports the one-based column of its first
  // character, so the second brace in "{} {}" is at column 4.
  EXPECT_EQ(error_of(json::parse_value("")), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of(json::parse_value("{} {}")), "trailing characters at line 1 column 4");
  EXPECT_EQ(error_of(json::parse_value("\xEF\xBB\xBF" "1")),
            "byte-order mark before the JSON text at line 1 column 1");
  // A number too large for a double is an error, not infinity. Its column points at the number's
  // last digit (6 in "[1e400]"), while a bad string byte points at the byte itself (3).
  EXPECT_EQ(error_of(json::parse_value("[1e400]")), "number out of range at line 1 column 6");
  EXPECT_EQ(error_of(json::parse_value("[\"\xFF\"]")), "invalid UTF-8 in string at line 1 column 3");
}

TEST(JsonFromValue, ReadsRecordsWithRenamedKeys) {
  // A null displayName reads as an empty optional, not as a type error.
  const json::Value args = {{"email", "e@x"}, {"displayName", nullptr}, {"attempts", 3}};
  const auto login = json::from_value<LoginArgs>(args);
  ASSERT_TRUE(login.has_value()) << error_of(login);
  EXPECT_EQ(login->email, "e@x");
  EXPECT_FALSE(login->display_name.has_value());
  EXPECT_EQ(login->attempts, 3u);
}

struct FromValueCase {
  json::Value value;
  std::string message;
};

class JsonFromValueErrors : public ::testing::TestWithParam<FromValueCase> {};

TEST_P(JsonFromValueErrors, SameRulesWithoutPosition) {
  // No source text exists here, so the whole message carries no line or column.
  EXPECT_EQ(error_of(json::from_value<LoginArgs>(GetParam().value)), GetParam().message);
}

// Floats are refused for a u32 even when whole, such as 1.0 and -0.0, and count as type errors.
// In-range-typed integers that do not fit, -1 and 2^32, are value errors. A wrong top-level shape
// names the record, and the array form must hold exactly three elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonFromValueErrors,
    ::testing::Values(
        FromValueCase{json::Value{{"attempts", 1}}, "missing field `email`"},
        FromValueCase{json::Value{{"email", 5}, {"attempts", 1}},
                      "invalid type: integer `5`, expected a string"},
        FromValueCase{json::Value{{"email", "e"}, {"displayName", false}, {"attempts", 1}},
                      "invalid type: boolean `false`, expected a string"},
        FromValueCase{json::Value{{"email", "e"}, {"attempts", 1.0}},
                      "invalid type: floating point `1.0`, expected u32"},
        FromValueCase{json::Value{{"email", "e"}, {"attempts", -0.0}},
                      "invalid type: floating point `-0.0`, expected u32"},
        FromValueCase{json::Value{{"email", "e"}, {"attempts", -1}},
                      "invalid value: integer `-1`, expected u32"},
        FromValueCase{json::Value{{"email", "e"}, {"attempts", 4294967296u}},
                      "invalid value: integer `4294967296`, expected u32"},
        FromValueCase{json::Value{{"email", "e"}, {"attempts", "1"}},
                      "invalid type: string \"1\", expected u32"},
        FromValueCase{json::Value{{"email", "e"}, {"attempts", json::Value::array()}},
                      "invalid type: sequence, expected u32"},
        FromValueCase{json::Value("text"), "invalid type: string \"text\", expected struct LoginArgs"},
        FromValueCase{json::Value::array({"e", nullptr}),
                      "invalid length 2, expected struct LoginArgs with 3 elements"},
        FromValueCase{json::Value(nullptr), "invalid type: null, expected struct LoginArgs"}));

TEST(JsonFromValue, ArrayFormAndNestedErrors) {
  // The array form assigns elements to email, display_name and attempts in declaration order.
  const auto login = json::from_value<LoginArgs>(json::Value::array({"e", "Dee", 2}));
  ASSERT_TRUE(login.has_value()) << error_of(login);
  EXPECT_EQ(login->display_name, "Dee");
  // An error inside a nested record gives only the inner message, with no path to "inner".
  EXPECT_EQ(error_of(json::from_value<Outer>(json::Value{{"inner", json::Value::object()}})),
            "missing field `email`");
}

TEST(JsonFromValue, PlainMemberTypes) {
  EXPECT_EQ(json::from_value<bool>(json::Value(true)), true);
  EXPECT_EQ(error_of(json::from_value<bool>(json::Value("no"))),
            "invalid type: string \"no\", expected a boolean");
  // The +01:00 offset is subtracted, so 01:00 local time is 1704067200 seconds in UTC.
  const auto when = json::from_value<Timestamp>(json::Value("2024-01-01T01:00:00+01:00"));
  ASSERT_TRUE(when.has_value()) << error_of(when);
  EXPECT_EQ(when->unix_seconds, 1704067200);
  EXPECT_EQ(error_of(json::from_value<Timestamp>(json::Value("yesterday"))),
            "invalid value: string \"yesterday\", expected an RFC 3339 date-time");
}

}  // namespace zentarix::json_value_test
