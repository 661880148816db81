/*
 * Unit tests that pin down how json::read fills typed records, containers and scalars from JSON
 * text, and the exact error text for each kind of failure. Records are described by
 * ZENTARIX_JSON_RECORD and can be read from an object keyed by member name or from an array with
 * one element per member. The tests rely on a fixed order of checks: the whole text is
 * syntax-checked first, then the typed walk runs, then trailing characters are checked. Errors are
 * compared as full strings ending in "at line L column C", where columns count bytes and usually
 * point at the last byte of the offending token.
 */
#include "zentarix/common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentarix::json_read_test {

// Two unsigned widths side by side, so one text can probe the u32 and u64 range limits at once.
struct Counts {
  std::uint32_t small = 0;
  std::uint64_t large = 0;
};
// Declaring the members here fixes both the keys looked up in object form and the element order in
// array form.
ZENTARIX_JSON_RECORD(Counts, small, large)

struct Item {
  std::string name;
  std::optional<std::string> note;
};
ZENTARIX_JSON_RECORD(Item, name, note)

struct Sample {
  std::uint32_t v = 0;
  std::string label;
  Item item;
  // A free-form tree member: it accepts any JSON value, null included, but as a non-optional
  // member it must still be present.
  json::Value options;
  std::optional<bool> is_protected;
  std::optional<Timestamp> seen_at;
};
// A parenthesised pair maps a member to a different key, so is_protected is read from "protected"
// and never from "is_protected".
ZENTARIX_JSON_RECORD(Sample, v, label, item, options, (is_protected, "protected"), seen_at)

struct Single {
  // One member only, so the array form must have exactly one element and the error says "1
  // element" in the singular.
  std::map<std::string, Item> entries;
};
ZENTARIX_JSON_RECORD(Single, entries)

struct Everything {
  std::string text;
  bool flag = false;
  std::int64_t signed_number = 0;
  double real = 0;
  Timestamp at;
  std::vector<std::uint32_t> list;
  std::unordered_map<std::string, bool> flags;
  std::optional<std::vector<Item>> items;
};
ZENTARIX_JSON_RECORD(Everything, text, flag, signed_number, real, at, list, flags, items)

struct PageArgs {
  std::string license_id;
  std::optional<std::string> platform_override;
};
// Both members are renamed to camel-case keys; the snake-case names are then treated as unknown
// keys.
ZENTARIX_JSON_RECORD(PageArgs, (license_id, "licenseId"), (platform_override, "platformOverride"))

std::string error_of(const auto& result) {
  // Yields a fixed marker on success, so comparing a successful result against an expected error
  // message fails with readable output instead of touching an absent error.
  return result ? std::string("(no error)") : result.error().full_text();
}

// --- Reading a record -------------------------------------------------------

TEST(JsonReadRecord, ReadsMembersNestedRecordsAndRenamedKeys) {
  // Exercises nested records, an optional string, a free-form value, a renamed key and a timestamp
  // with a time-zone offset in one object.
  const auto sample = json::read<Sample>(
      R"({"v": 1, "label": "x", "item": {"name": "n", "note": "hi"},)"
      R"( "options": {"b": 1, "a": [true]}, "protected": true, "seen_at": "2024-03-01T00:00:00+02:00"})");
  ASSERT_TRUE(sample.has_value()) << error_of(sample);
  EXPECT_EQ(sample->v, 1u);
  EXPECT_EQ(sample->label, "x");
  EXPECT_EQ(sample->item.name, "n");
  EXPECT_EQ(sample->item.note, "hi");
  // The input writes "b" before "a", so this equality shows that the order of keys in the text
  // does not affect the comparison of json::Value objects.
  EXPECT_EQ(sample->options, (json::Value{{"a", {true}}, {"b", 1}}));
  EXPECT_EQ(sample->is_protected, true);
  ASSERT_TRUE(sample->seen_at.has_value());
  // The +02:00 offset is folded into UTC: midnight on March 1st minus two hours is 22:00 on
  // February 29th, which exists because 2024 is a leap year.
  EXPECT_EQ(format_rfc3339(*sample->seen_at), "2024-02-29T22:00:00Z");
}

TEST(JsonReadRecord, OptionalAbsentOrNullGivesNone) {
  // An absent key and an explicit null must both give an empty optional, with no error.
  for (const char* text : {R"({"name": "n"})", R"({"name": "n", "note": null})"}) {
    const auto item = json::read<Item>(text);
    ASSERT_TRUE(item.has_value()) << text << ": " << error_of(item);
    EXPECT_FALSE(item->note.has_value()) << text;
  }
}

// A json::Value member is not optional: null is stored as a null value, while a missing key is a
// missing-field error.
TEST(JsonReadRecord, RequiredValueMemberAcceptsNullButNotAbsence) {
  const auto with_null =
      json::read<Sample>(R"({"v":1,"label":"x","item":{"name":"n"},"options":null})");
  ASSERT_TRUE(with_null.has_value()) << error_of(with_null);
  EXPECT_TRUE(with_null->options.is_null());
  EXPECT_FALSE(with_null->is_protected.has_value());
  // The error points at the closing brace, byte 39 of this 39-byte text, because absence can only
  // be known once the object ends.
  EXPECT_EQ(error_of(json::read<Sample>(R"({"v":1,"label":"x","item":{"name":"n"}})")),
            "missing field `options` at line 1 column 39");
}

// Unknown keys may hold any nesting of arrays, objects, numbers and nulls, and they may appear
// before, between and after the known keys.
TEST(JsonReadRecord, UnknownKeysWithNestedValuesAreSkipped) {
  const auto item = json::read<Item>(
      R"({"extra": {"deep": [1, 2.5, {"x": null}], "s": "t"}, "name": "n",)"
      R"( "more": [[], {}], "note": "z", "last": -1e5})");
  ASSERT_TRUE(item.has_value()) << error_of(item);
  EXPECT_EQ(item->name, "n");
  EXPECT_EQ(item->note, "z");
}

TEST(JsonReadRecord, UnknownKeysMustStillBeWellFormed) {
  // Column 28 is the stray closing brace inside the unknown array: skipping an unknown value does
  // not skip its syntax check.
  EXPECT_EQ(error_of(json::read<Item>(R"({"name": "n", "extra": [1, }])")),
            "expected value at line 1 column 28");
}

TEST(JsonReadRecord, KeysCompareByteForByte) {
  // A key differing only in letter case is unknown, so the required member counts as missing at
  // the closing brace, column 13.
  EXPECT_EQ(error_of(json::read<Item>(R"({"Name": "n"})")),
            "missing field `name` at line 1 column 13");
  // With a renamed member, only the new key counts; the member's own C++ name is just an unknown
  // key.
  EXPECT_EQ(error_of(json::read<PageArgs>(R"({"license_id": "l"})")),
            "missing field `licenseId` at line 1 column 19");
  const auto args = json::read<PageArgs>(R"({"licenseId": "l", "platformOverride": "p"})");
  ASSERT_TRUE(args.has_value()) << error_of(args);
  EXPECT_EQ(args->license_id, "l");
  EXPECT_EQ(args->platform_override, "p");
}

TEST(JsonReadRecord, DuplicateFieldReportedAtSecondKey) {
  // Column 34 is the closing quote of the second "name" key, so the duplicate is caught when the
  // key is read, before its value 5 is typed.
  EXPECT_EQ(error_of(json::read<Item>(R"({"name": "a", "note": null, "name": 5})")),
            "duplicate field `name` at line 1 column 34");
  // Duplicates of unknown keys are not our concern.
  EXPECT_TRUE(json::read<Item>(R"({"x": 1, "name": "a", "x": 2})").has_value());
  // Reported before the second value is looked at, even if that is wrong too.
  EXPECT_EQ(error_of(json::read<Item>("{\"note\": null,\n  \"note\": 7}")),
            "duplicate field `note` at line 2 column 8");
}

TEST(JsonReadRecord, MissingFieldIsFirstInDeclarationOrder) {
  // Several members are missing here (v, item), but only the first in declaration order is named,
  // located at the closing brace of the object.
  EXPECT_EQ(error_of(json::read<Sample>(R"({"label": "x", "options": 1})")),
            "missing field `v` at line 1 column 28");
  EXPECT_EQ(error_of(json::read<Sample>(R"({"v": 1, "options": 1})")),
            "missing field `label` at line 1 column 22");
  // is_protected and seen_at are also absent but optional, so item is the first required member
  // missing.
  EXPECT_EQ(error_of(json::read<Sample>(R"({"options": 1, "label": "l", "v": 1})")),
            "missing field `item` at line 1 column 36");
  EXPECT_EQ(error_of(json::read<Item>(R"({"note": "x"})")),
            "missing field `name` at line 1 column 13");
  EXPECT_EQ(error_of(json::read<Item>("{\n}")), "missing field `name` at line 2 column 1");
}

TEST(JsonReadRecord, ErrorsInsideNestedRecordsPointThere) {
  EXPECT_EQ(
      error_of(json::read<Sample>("{\"v\": 1,\n \"item\": {\"name\": 3}}")),
      "invalid type: integer `3`, expected a string at line 2 column 19");
  // An array for a nested record is read in array form; the empty array fails on length at its
  // closing bracket, column 33.
  EXPECT_EQ(error_of(json::read<Sample>(R"({"v": 1, "label": "l", "item": [], "options": 1})")),
            "invalid length 0, expected struct Item with 2 elements at line 1 column 33");
  // A string cannot be a record: the error names the record and points at the closing quote of
  // "x", column 34.
  EXPECT_EQ(error_of(json::read<Sample>(R"({"v": 1, "label": "l", "item": "x", "options": 1})")),
            "invalid type: string \"x\", expected struct Item at line 1 column 34");
}

// --- Found and expected descriptions ---------------------------------------

struct TypeCase {
  // Input text read as Everything; each case supplies just enough valid members to reach the one
  // under test.
  const char* text;
  const char* message;
};

class JsonReadTypeErrors : public ::testing::TestWithParam<TypeCase> {};

TEST_P(JsonReadTypeErrors, NameWhatWasFoundAndWhatWasExpected) {
  // Each message names what was found (kind, and value for scalars) and what the member expected.
  EXPECT_EQ(error_of(json::read<Everything>(GetParam().text)), GetParam().message);
}

// Cases move through Everything's members in declaration order. Earlier members get valid values
// so the typed walk reaches the bad one. 2^63 fits in u64, so it is reported as an integer with an
// invalid value. -2^63-1 fits neither integer type, so it is shown as a floating-point value after
// rounding to a double. A string found in place of a boolean is shown with its escapes, as in the
// last case.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadTypeErrors,
    ::testing::Values(
        TypeCase{R"({"text": 1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        TypeCase{R"({"text": "a", "flag": "yes"})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 27"},
        TypeCase{R"({"text": "a", "flag": null})",
                 "invalid type: null, expected a boolean at line 1 column 26"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1.5})",
                 "invalid type: floating point `1.5`, expected i64 at line 1 column 48"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 64"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": -9223372036854775809})",
                 "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 65"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": "1"})",
                 "invalid type: string \"1\", expected f64 at line 1 column 59"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": 1, "at": 5})",
                 "invalid type: integer `5`, expected an RFC 3339 date-time at line 1 column 66"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": 1, "at": " 2024-01-01T00:00:00Z"})",
                 "invalid value: string \" 2024-01-01T00:00:00Z\", expected an RFC 3339 date-time at line 1 column 88"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": 1, "at": "2024-01-01T00:00:00Z", "list": {}})",
                 "invalid type: map, expected a sequence at line 1 column 99"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": 1, "at": "2024-01-01T00:00:00Z", "list": [1, false]})",
                 "invalid type: boolean `false`, expected u32 at line 1 column 106"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": 1, "at": "2024-01-01T00:00:00Z", "list": [], "flags": []})",
                 "invalid type: sequence, expected a map at line 1 column 112"},
        TypeCase{R"({"text": "a", "flag": true, "signed_number": 1, "real": 1, "at": "2024-01-01T00:00:00Z", "list": [], "flags": {}, "items": [{"name": "n", "note": {}}]})",
                 "invalid type: map, expected a string at line 1 column 148"},
        TypeCase{R"([1])", "invalid length 1, expected struct Everything with 8 elements at line 1 column 3"},
        TypeCase{R"("text")", "invalid type: string \"text\", expected struct Everything at line 1 column 6"},
        TypeCase{R"({"text": "a", "flag": "quote\" and \\ and \n"})",
                 "invalid type: string \"quote\\\" and \\\\ and \\n\", expected a boolean at line 1 column 45"}));

TEST(JsonReadRecord, AllKindsOfMembersReadBack) {
  const auto all = json::read<Everything>(
      R"({"text": "caf\u00e9 \ud83d\ude00", "flag": false, "signed_number": -9223372036854775808,)"
      R"( "real": -2.5e-3, "at": "2024-01-01T00:00:00.5Z", "list": [0, 4294967295],)"
      R"( "flags": {"a": true, "a": false, "b": true}, "items": [{"name": "x"}, ["y", "z"]]})");
  ASSERT_TRUE(all.has_value()) << error_of(all);
  EXPECT_EQ(all->text, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_FALSE(all->flag);
  EXPECT_EQ(all->signed_number, std::numeric_limits<std::int64_t>::min());
  EXPECT_DOUBLE_EQ(all->real, -2.5e-3);
  EXPECT_EQ(all->at, (Timestamp{1704067200, 500000000}));
  EXPECT_EQ(all->list, (std::vector<std::uint32_t>{0, 4294967295u}));
  // A later duplicate key of a map replaces the earlier one.
  EXPECT_EQ(all->flags, (std::unordered_map<std::string, bool>{{"a", false}, {"b", true}}));
  // The second element of items is given in array form, so object and array forms can be mixed
  // inside one sequence.
  ASSERT_TRUE(all->items.has_value());
  ASSERT_EQ(all->items->size(), 2u);
  EXPECT_EQ((*all->items)[1].name, "y");
  EXPECT_EQ((*all->items)[1].note, "z");
}

// --- Unsigned limits --------------------------------------------------------

struct LimitCase {
  // Texts for the two members; on success they are compared with std::to_string of the stored
  // values, so accepted cases must be written the way to_string prints them.
  std::string small;
  std::string large;
  std::string message;  // empty when accepted
};

class JsonReadIntegerLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JsonReadIntegerLimits, AcceptOnlyPlainIntegersInRange) {
  // Both numbers are inserted verbatim into one object, so the column in each expected message
  // counts from the start of {"small": .
  const std::string text =
      std::string(R"({"small": )") + GetParam().small + R"(, "large": )" + GetParam().large + "}";
  const auto counts = json::read<Counts>(text);
  if (GetParam().message.empty()) {
    ASSERT_TRUE(counts.has_value()) << text << ": " << error_of(counts);
    EXPECT_EQ(std::to_string(counts->small), GetParam().small);
    EXPECT_EQ(std::to_string(counts->large), GetParam().large);
  } else {
    EXPECT_EQ(error_of(counts), GetParam().message) << text;
  }
}

// Anything written with a fraction or exponent counts as floating point even when its value is
// integral, and so does -0; such values are shown by value, so 1E2 appears as 100.0. Integers past
// u64 are reported as floating point, while negative integers that fit i64 are reported as invalid
// integer values. For 2^64 the 20 digits start at column 23 and end at column 42.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadIntegerLimits,
    ::testing::Values(
        LimitCase{"0", "0", ""},
        LimitCase{"4294967295", "18446744073709551615", ""},
        LimitCase{"4294967296", "0", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        LimitCase{"-1", "0", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        LimitCase{"1.0", "0", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        LimitCase{"1e0", "0", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        LimitCase{"1E2", "0", "invalid type: floating point `100.0`, expected u32 at line 1 column 13"},
        LimitCase{"-0", "0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 12"},
        LimitCase{"3.0", "0", "invalid type: floating point `3.0`, expected u32 at line 1 column 13"},
        LimitCase{"\"1\"", "0", "invalid type: string \"1\", expected u32 at line 1 column 13"},
        LimitCase{"null", "0", "invalid type: null, expected u32 at line 1 column 14"},
        LimitCase{"0", "18446744073709551616",
                  "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 42"},
        LimitCase{"0", "-1", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        LimitCase{"0", "-18446744073709551616",
                  "invalid type: floating point `-18446744073709551616.0`, expected u64 at line 1 column 43"},
        // Numbers past the reach of RapidJSON's own number reader still come
        // to the member, which refuses them by type.
        LimitCase{"0e400", "0", "invalid type: floating point `0.0`, expected u32 at line 1 column 15"},
        LimitCase{"0", "1" + std::string(309, '0'),
                  "invalid type: floating point `1" + std::string(309, '0') +
                      "`, expected u64 at line 1 column 332"}));

// --- Numbers: the grammar in the syntax pass, the range in the member -------

struct Measure {
  // A lone double member, so the column of a number's end is easy to predict: 9 bytes of {"real":
  // plus the number's length.
  double real = 0;
};
ZENTARIX_JSON_RECORD(Measure, real)

struct NumberCase {
  std::string text;
  // The exact double expected, whose sign is compared too; an empty optional means the number must
  // be refused as out of range.
  std::optional<double> value;  // none: beyond the range of double
};

class JsonReadNumbers : public ::testing::TestWithParam<NumberCase> {};

// Every number the grammar allows passes the syntax pass (an unknown member
// holding it is skipped); a double member and a free-form value take its
// value or refuse it as out of range, at the number's end.
TEST_P(JsonReadNumbers, SyntaxPassTakesTheGrammarMembersJudgeTheRange) {
  const NumberCase& c = GetParam();
  // As an unknown member the number is only syntax-checked, so every case must be accepted here,
  // even those out of range.
  const auto skipped = json::read<Item>(R"({"name": "n", "extra": )" + c.text + "}");
  EXPECT_TRUE(skipped.has_value()) << c.text.substr(0, 40) << ": " << error_of(skipped);

  const auto measure = json::read<Measure>(R"({"real": )" + c.text + "}");
  // Wrapping the number in an array checks the free-form reader, where the number ends at byte 1
  // plus its length.
  const auto value = json::parse_value("[" + c.text + "]");
  if (c.value) {
    ASSERT_TRUE(measure.has_value()) << c.text.substr(0, 40) << ": " << error_of(measure);
    EXPECT_EQ(measure->real, *c.value);
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared separately to catch a
    // lost minus sign.
    EXPECT_EQ(std::signbit(measure->real), std::signbit(*c.value));
    ASSERT_TRUE(value.has_value()) << error_of(value);
    EXPECT_EQ((*value)[0].get<double>(), *c.value);
  } else {
    EXPECT_EQ(error_of(measure),
              "number out of range at line 1 column " + std::to_string(9 + c.text.size()));
    EXPECT_EQ(error_of(value),
              "number out of range at line 1 column " + std::to_string(1 + c.text.size()));
  }
}

// A zero mantissa stays zero however large its exponent, and a tiny exponent underflows to a
// signed zero. A long digit string is scaled by its exponent before the range is judged: 1
// followed by 309 zeros times 1e-10 gives 1e299. Exponents beyond 32-bit integer range must still
// be handled in both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadNumbers,
    ::testing::Values(
        NumberCase{"0e400", 0.0},
        NumberCase{"-0e400", -0.0},
        NumberCase{"0.0E+999", 0.0},
        NumberCase{"0e99999999999999999999", 0.0},
        NumberCase{"1" + std::string(309, '0') + "e-10", 1e299},
        NumberCase{"-1" + std::string(309, '0') + ".5e-10", -1e299},
        NumberCase{"1" + std::string(308, '0'), 1e308},
        NumberCase{"0.01e310", 1e308},
        NumberCase{"17976931348623157e292", 1.7976931348623157e308},
        NumberCase{"1e-400", 0.0},
        NumberCase{"-1e-2147483649", -0.0},
        NumberCase{"1" + std::string(309, '0'), std::nullopt},
        NumberCase{"1e309", std::nullopt},
        NumberCase{"-1.5e400", std::nullopt},
        NumberCase{"1e2147483648", std::nullopt}));

// Later numbers are read as written after an earlier one that RapidJSON
// would refuse, strings that look like numbers included.
TEST(JsonReadNumbers, EveryNumberAfterALargeOneKeepsItsText) {
  // Strings that look like numbers, in values and keys, must stay strings; only real numbers are
  // converted.
  const auto value = json::parse_value(
      R"({"a": 0e400, "b": "1e999", "c": [-12.5e3, 7, 1e-3], "1e500": 18446744073709551615})");
  ASSERT_TRUE(value.has_value()) << error_of(value);
  // The compact form shows keys sorted, floating-point numbers always written with a decimal
  // point, and integers without one.
  EXPECT_EQ(json::write_compact(*value),
            R"({"1e500":18446744073709551615,"a":0.0,"b":"1e999","c":[-12500.0,7,0.001]})");
}

// A number RapidJSON would refuse (1e309) changes nothing about how the rest
// of the text is judged: the syntax pass answers as it does for the same text
// with 1e300 there, and the tree keeps every string and number as written.
struct AfterLargeCase {
  // Input containing one or more 1e309, the value that the test replaces before checking the
  // in-range variant.
  std::string text;                  // with 1e309
  std::string answer;                // the syntax pass's error; empty: accepted
  // Expected scalar texts as written, compared with the texts of number and string nodes of the
  // tree in node order.
  std::vector<std::string> scalars;  // accepted: its strings' and numbers' texts, in order
};

// What json::read checks before and after its typed walk: the syntax, then
// that only white space follows the value.
std::string syntax_answer(std::string_view text, std::vector<std::string>* scalars = nullptr) {
  // First the syntax pass builds the node tree; on failure its error text is the answer.
  const auto tree = json::detail::parse_tree(text);
  if (!tree) return tree.error().full_text();
  // The root node's end marks where trailing text begins; anything but white space there is the
  // next possible answer.
  if (const auto rest = json::detail::check_trailing(text, tree->root().end); !rest) {
    return rest.error().full_text();
  }
  // Only when the text is accepted are scalar texts gathered, in the order the tree stores its
  // nodes.
  for (const json::detail::Node& node : tree->nodes) {
    const bool scalar = node.kind == json::detail::Node::Kind::number ||
                        node.kind == json::detail::Node::Kind::string;
    if (scalars && scalar) scalars->emplace_back(node.text);
  }
  return "";
}

class JsonReadAfterALargeNumber : public ::testing::TestWithParam<AfterLargeCase> {};

TEST_P(JsonReadAfterALargeNumber, RestOfTheTextIsJudgedAsIfTheNumberWereInRange) {
  const AfterLargeCase& c = GetParam();
  std::string in_range = c.text;
  // The replacement is the same length, so every position and therefore every expected column is
  // the same in both texts.
  for (std::size_t at = in_range.find("1e309"); at != std::string::npos; at = in_range.find("1e309", at)) {
    in_range.replace(at, 5, "1e300");
  }
  // The variant with 1e300 must give the same answer, so the large number cannot shift where or
  // how faults are found.
  EXPECT_EQ(syntax_answer(in_range), c.answer) << in_range;

  std::vector<std::string> scalars;
  EXPECT_EQ(syntax_answer(c.text, &scalars), c.answer) << c.text;
  EXPECT_EQ(scalars, c.scalars) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadAfterALargeNumber,
    ::testing::Values(
        // A `-`, `.`, `+` or a second `-` right after a number's part is a
        // fault of its own, not the start of another number.
        AfterLargeCase{"[1e309,1-23]", "expected `,` or `]` at line 1 column 9"},
        AfterLargeCase{"[1e309,--12]", "expected value at line 1 column 9"},
        AfterLargeCase{"[1e309,1.-12]", "invalid number: digit expected after `.` at line 1 column 10"},
        AfterLargeCase{"[1e309,1e--12]", "invalid number: digit expected in exponent at line 1 column 11"},
        AfterLargeCase{"1e309-123", "trailing characters at line 1 column 6"},
        AfterLargeCase{"[1e309,1e+-12]", "invalid number: digit expected in exponent at line 1 column 11"},
        AfterLargeCase{R"({"s":"v","y":[1e309,1-23]})", "expected `,` or `]` at line 1 column 22"},
        AfterLargeCase{R"({"a":1e309,-12:1})", "key must be a string at line 1 column 12"},
        // Valid texts: negative numbers, strings with escaped quotes and
        // backslashes that hold number-like text, objects, more large numbers.
        AfterLargeCase{"[1e309,-1,-23,\n -1e309 , -4.5e-6]", "", {"1e309", "-1", "-23", "-1e309", "-4.5e-6"}},
        AfterLargeCase{R"([1e309,"\",1e309,\"","1-23\\",-12,"\\\"",-345])", "",
                       {"1e309", R"(",1e309,")", R"(1-23\)", "-12", R"(\")", "-345"}},
        AfterLargeCase{R"({"a":1e309,"b\"":{"c":-12,"d":[0,-0.5,1E+2]},"e":-1e309})", "",
                       {"1e309", "-12", "0", "-0.5", "1E+2", "-1e309"}},
        AfterLargeCase{"[[1e309],[-1e309,[-10e-309]],123]", "",
                       {"1e309", "-1e309", "-10e-309", "123"}}));

// --- Array form -------------------------------------------------------------

TEST(JsonReadArrayForm, OneElementPerMemberInDeclarationOrder) {
  // In array form the elements are assigned to members by position, and null still leaves an
  // optional member empty.
  const auto item = json::read<Item>(R"(["n", null])");
  ASSERT_TRUE(item.has_value()) << error_of(item);
  EXPECT_EQ(item->name, "n");
  EXPECT_FALSE(item->note.has_value());
  // Nested records inside the array may use array form too, and the free-form member takes any
  // element.
  const auto nested = json::read<Sample>(R"([7, "l", ["n", "o"], {"k": [1]}, false, null])");
  ASSERT_TRUE(nested.has_value()) << error_of(nested);
  EXPECT_EQ(nested->v, 7u);
  EXPECT_EQ(nested->item.note, "o");
  EXPECT_EQ(nested->options, (json::Value{{"k", {1}}}));
  EXPECT_EQ(nested->is_protected, false);
}

TEST(JsonReadArrayForm, WrongLengthNamesTheRecordAndItsMemberCount) {
  // A wrong length is reported at the array's closing bracket: column 5 for ["n"], column 14 for
  // the three-element array.
  EXPECT_EQ(error_of(json::read<Item>(R"(["n"])")),
            "invalid length 1, expected struct Item with 2 elements at line 1 column 5");
  EXPECT_EQ(error_of(json::read<Item>(R"(["n", null, 3])")),
            "invalid length 3, expected struct Item with 2 elements at line 1 column 14");
  EXPECT_EQ(error_of(json::read<Single>(R"([])")),
            "invalid length 0, expected struct Single with 1 element at line 1 column 2");
  EXPECT_EQ(error_of(json::read<Single>(R"([{}, {}])")),
            "invalid length 2, expected struct Single with 1 element at line 1 column 8");
}

TEST(JsonReadArrayForm, ElementsAreTypeChecked) {
  EXPECT_EQ(error_of(json::read<Item>(R"([1, null])")),
            "invalid type: integer `1`, expected a string at line 1 column 2");
  // Element errors point at the element itself: 2.0 ends at column 7 and is refused as floating
  // point for the u64 member.
  EXPECT_EQ(error_of(json::read<Counts>(R"([1, 2.0])")),
            "invalid type: floating point `2.0`, expected u64 at line 1 column 7");
}

// --- Syntax, trailing characters, encoding ----------------------------------

struct SyntaxCase {
  std::string text;
  std::string message;
};

class JsonReadSyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonReadSyntaxErrors, ReportTheFaultAndWhereReadingStopped) {
  // Every case reads Item, so only syntax, trailing text and encoding decide the message.
  EXPECT_EQ(error_of(json::read<Item>(GetParam().text)), GetParam().message);
}

// Empty text fails at column 0, before any byte. A NUL after the value counts as a trailing
// character, not the end of the text. A byte-order mark is refused and not skipped. In 01, the 0
// is a complete number, so the 1 at column 11 is a separator fault. Number faults after 309 digits
// are still found where the grammar breaks.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadSyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        SyntaxCase{R"({"name": "n"} x)", "trailing characters at line 1 column 15"},
        SyntaxCase{"{\"name\": \"n\"}\n\n  {}", "trailing characters at line 3 column 3"},
        SyntaxCase{std::string("{\"name\": \"n\"}\0", 14), "trailing characters at line 1 column 14"},
        SyntaxCase{"\xEF\xBB\xBF{\"name\": \"n\"}",
                   "byte-order mark before the JSON text at line 1 column 1"},
        SyntaxCase{"{\"name\": \"\xC3\x28\"}", "invalid UTF-8 in string at line 1 column 11"},
        SyntaxCase{"{\"name\": \"\xED\xA0\x80\"}", "invalid UTF-8 in string at line 1 column 11"},
        SyntaxCase{"{\"name\": \"\xC0\xAF\"}", "invalid UTF-8 in string at line 1 column 11"},
        SyntaxCase{"{\"name\": \"a\tb\"}", "control character in string at line 1 column 12"},
        SyntaxCase{R"({"name": "\ud800"})", "invalid surrogate pair in \\u escape at line 1 column 11"},
        SyntaxCase{R"({"name": "\udc00"})", "lone surrogate in \\u escape at line 1 column 17"},
        SyntaxCase{R"({"name": "\x"})", "invalid escape at line 1 column 11"},
        SyntaxCase{R"({"name": "abc)", "EOF while parsing a string at line 1 column 13"},
        SyntaxCase{R"({"name": "n",})", "key must be a string at line 1 column 14"},
        SyntaxCase{R"({"name" "n"})", "expected `:` at line 1 column 9"},
        SyntaxCase{R"({"name": "n" "note": null})", "expected `,` or `}` at line 1 column 14"},
        SyntaxCase{R"({"name": "n", "note": [1 2]})", "expected `,` or `]` at line 1 column 26"},
        SyntaxCase{R"({"name": "n")", "EOF while parsing an object at line 1 column 12"},
        SyntaxCase{R"({"name": tru})", "expected value at line 1 column 13"},
        SyntaxCase{R"({"name": 01})", "expected `,` or `}` at line 1 column 11"},
        SyntaxCase{R"({"name": 1.})", "invalid number: digit expected after `.` at line 1 column 12"},
        SyntaxCase{R"({"name": 1e})", "invalid number: digit expected in exponent at line 1 column 12"},
        SyntaxCase{R"({"name": NaN})", "expected value at line 1 column 10"},
        // Grammar faults after a part that RapidJSON alone would refuse as too large.
        SyntaxCase{R"({"name": 1)" + std::string(309, '0') + ".}",
                   "invalid number: digit expected after `.` at line 1 column 321"},
        SyntaxCase{R"({"name": -1)" + std::string(309, '0') + "e+}",
                   "invalid number: digit expected in exponent at line 1 column 323"},
        SyntaxCase{R"({"name": 1e999 1})", "expected `,` or `}` at line 1 column 16"},
        SyntaxCase{R"({"name": [1e999, 1e)", "invalid number: digit expected in exponent at line 1 column 19"},
        SyntaxCase{R"({"name": "n"} // comment)", "trailing characters at line 1 column 15"},
        SyntaxCase{R"({'name': 'n'})", "key must be a string at line 1 column 2"}));

TEST(JsonReadSyntax, WhiteSpaceAroundTheValueIsAllowed) {
  // Space, tab, carriage return and newline may come before and after the value.
  const auto item = json::read<Item>(" \t\r\n{\"name\": \"n\"}\r\n\t ");
  ASSERT_TRUE(item.has_value()) << error_of(item);
  EXPECT_EQ(item->name, "n");
}

TEST(JsonReadSyntax, TypeErrorBeforeTrailingCharactersIsReportedFirst) {
  // The typed walk runs before trailing text is checked, so the type error at column 10 wins over
  // the x.
  EXPECT_EQ(error_of(json::read<Item>(R"({"name": 1} x)")),
            "invalid type: integer `1`, expected a string at line 1 column 10");
}

TEST(JsonReadSyntax, SyntaxFaultAnywhereWinsOverAnEarlierTypeError) {
  // The text is checked whole before members are read.
  EXPECT_EQ(error_of(json::read<Item>(R"({"name": 1, "note": })")),
            "expected value at line 1 column 21");
}

TEST(JsonReadSyntax, NestingBeyondTheLimitIsRefusedNotCrashing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Depth is limited to 128: the 129th opening bracket, at column 129, is refused; the 100000-deep
  // input must fail cleanly with this message.
  EXPECT_EQ(error_of(json::parse_value(deep)), "nesting deeper than 128 levels at line 1 column 129");
  const std::string allowed = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse_value(allowed).has_value());
}

TEST(JsonReadSyntax, ColumnsCountBytesOfMultiByteCharacters) {
  // "é" is two bytes, so the value 1 ends at byte column 22 of line 2, not 21.
  EXPECT_EQ(error_of(json::read<Item>("{\"x\": 0,\n \"caf\xC3\xA9\": 0, \"name\": 1}")),
            "invalid type: integer `1`, expected a string at line 2 column 22");
}

// Strings are read straight from the text when written without escapes and
// decoded when they hold any; both kinds, side by side, in keys and values.
TEST(JsonReadStrings, EscapedAndPlainStringsInKeysAndValues) {
  // One case: input text, expected name, and expected note, where an empty optional means absent
  // or null.
  struct Case {
    std::string json;
    std::string name;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {R"({"name": "plain", "note": "also plain"})", "plain", "also plain"},
      {R"({"na\u006de": "via escaped key", "note": null})", "via escaped key", std::nullopt},
      {R"({"name": "\"abc", "note": "abc\""})", "\"abc", "abc\""},
      {R"({"name": "tab\there", "note": "caf\u00e9 \ud83d\ude00"})", "tab\there",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {R"({"name": "", "note": "\\"})", "", "\\"},
      {"{\"name\": \"caf\xC3\xA9\", \"note\": \"a\\\\\"}", "caf\xC3\xA9", "a\\"},
  };
  for (const Case& c : cases) {
    // The record outlives the text it was read from.
    auto text = std::make_unique<std::string>(c.json);
    const auto item = json::read<Item>(*text);
    text.reset();
    ASSERT_TRUE(item.has_value()) << c.json << ": " << error_of(item);
    EXPECT_EQ(item->name, c.name) << c.json;
    EXPECT_EQ(item->note, c.note) << c.json;
  }
  EXPECT_EQ(error_of(json::read<Item>(R"({"name": "a", "na\u006de": "b"})")),
            "duplicate field `name` at line 1 column 25");
  // Escape errors inside keys are caught like those in values.
  EXPECT_EQ(error_of(json::read<Item>(R"({"\udc00": 1})")),
            "lone surrogate in \\u escape at line 1 column 9");
}

// --- Reading plain member types at the top level ----------------------------

TEST(JsonReadPlainTypes, TopLevelValuesOfSupportedTypes) {
  // read also takes plain member types at the top level, with the same white-space, trailing-text
  // and range rules as inside records.
  EXPECT_EQ(json::read<std::uint32_t>(" 42 "), 42u);
  EXPECT_EQ(json::read<std::vector<std::string>>(R"(["a","b"])"),
            (std::vector<std::string>{"a", "b"}));
  const auto none = json::read<std::optional<bool>>("null");
  ASSERT_TRUE(none.has_value()) << error_of(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(error_of(json::read<std::uint32_t>("42x")), "trailing characters at line 1 column 3");
  // Map values are typed like members, so -1 in a map of u32 ends in the same invalid-value error
  // as for a u32 member.
  EXPECT_EQ(error_of(json::read<std::map<std::string, std::uint32_t>>(R"({"a": -1})")),
            "invalid value: integer `-1`, expected u32 at line 1 column 8");
}

}  // namespace zentarix::json_read_test
