/*
 * Tests how records and json::Value are written out as text. write_pretty indents two spaces per
 * level and keeps an empty container as {} or [] on its key's line; write_compact prints the same
 * content with no spaces. Record members follow declaration order, keys inside a json::Value or
 * std::map come out ascending, and std::unordered_map entries follow that map's own iteration
 * order. Further tests fix string escaping, number text that reads back to the same value and
 * sign, and timestamps written in UTC with Z. The sample is also round-tripped through json::read.
 */
#include "zentarix/common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentarix::json_write_test {

struct App {
  std::string id;
  std::optional<std::string> note;
};
// With no pair given, each member is written under its own name.
ZENTARIX_JSON_RECORD(App, id, note)

// Declared in an order that is not alphabetical, to show it is kept.
struct Doc {
  std::uint32_t v = 0;
  std::string zeta;
  App app;
  json::Value install_options;
  std::optional<bool> is_protected;
  std::vector<std::uint64_t> sizes;
  std::map<std::string, App> entries;
  Timestamp at;
};
// Only is_protected is renamed; it is written under "protected".
ZENTARIX_JSON_RECORD(Doc, v, zeta, app, install_options, (is_protected, "protected"), sizes,
                     entries, at)

struct Numbers {
  std::int64_t whole = 0;
  double real = 0;
};
ZENTARIX_JSON_RECORD(Numbers, whole, real)

struct Table {
  std::unordered_map<std::string, std::uint32_t> rows;
};
ZENTARIX_JSON_RECORD(Table, rows)

Doc sample_doc() {
  Doc doc;
  doc.v = 1;
  doc.zeta = "z";
  doc.app = App{"app-1", std::nullopt};
  // Given as b then a{d, c}: written a{c, d} then b.
  auto options = json::parse_value(R"({"b": [1, "two"], "a": {"d": null, "c": 2.5}})");
  // If the literal fails to parse, a default Value is stored, and the layout tests fail on their
  // text comparison rather than here.
  doc.install_options = options ? *options : json::Value();
  doc.sizes = {};
  doc.entries = {{"y", App{"y-app", "n"}}, {"x", App{"x-app", std::nullopt}}};
  // The fraction 120000000 is written as ".120" in the expected text.
  doc.at = Timestamp{1709244000, 120000000};
  return doc;
}

TEST(JsonWritePretty, ExactLayoutOfANestedRecord) {
  // Doc's own members keep declaration order, for example zeta before app. The keys inside
  // install_options and entries come out sorted.
  EXPECT_EQ(json::write_pretty(sample_doc()),
            "{\n"
            "  \"v\": 1,\n"
            "  \"zeta\": \"z\",\n"
            "  \"app\": {\n"
            "    \"id\": \"app-1\",\n"
            "    \"note\": null\n"
            "  },\n"
            "  \"install_options\": {\n"
            "    \"a\": {\n"
            "      \"c\": 2.5,\n"
            "      \"d\": null\n"
            "    },\n"
            "    \"b\": [\n"
            "      1,\n"
            "      \"two\"\n"
            "    ]\n"
            "  },\n"
            "  \"protected\": null,\n"
            "  \"sizes\": [],\n"
            "  \"entries\": {\n"
            "    \"x\": {\n"
            "      \"id\": \"x-app\",\n"
            "      \"note\": null\n"
            "    },\n"
            "    \"y\": {\n"
            "      \"id\": \"y-app\",\n"
            "      \"note\": \"n\"\n"
            "    }\n"
            "  },\n"
            "  \"at\": \"2024-02-29T22:00:00.120Z\"\n"
            "}");
}

TEST(JsonWriteCompact, SameContentWithoutSpaces) {
  // The content and order match the pretty layout exactly, with every space and newline removed.
  EXPECT_EQ(json::write_compact(sample_doc()),
            R"({"v":1,"zeta":"z","app":{"id":"app-1","note":null},)"
            R"("install_options":{"a":{"c":2.5,"d":null},"b":[1,"two"]},"protected":null,)"
            R"("sizes":[],"entries":{"x":{"id":"x-app","note":null},"y":{"id":"y-app","note":"n"}},)"
            R"("at":"2024-02-29T22:00:00.120Z"})");
}

TEST(JsonWritePretty, EmptyContainersStayOnTheKeyLine) {
  Doc doc = sample_doc();
  // An empty object stays "{}" on the key's line, with no inner newline or indent.
  doc.install_options = json::Value::object();
  doc.entries.clear();
  doc.is_protected = true;
  const std::string text = json::write_pretty(doc);
  EXPECT_NE(text.find("\n  \"install_options\": {},\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"protected\": true,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"entries\": {},\n"), std::string::npos) << text;
  // A top-level empty container is also printed bare.
  EXPECT_EQ(json::write_pretty(json::Value::object()), "{}");
  EXPECT_EQ(json::write_pretty(json::Value::array()), "[]");
  EXPECT_EQ(json::write_pretty(json::Value{{"k", json::Value::array()}}), "{\n  \"k\": []\n}");
}

TEST(JsonWritePretty, ValuesNestedInArrays) {
  // Keys inside objects nested in arrays are still sorted, and "[[]]" keeps its inner empty array
  // on one line.
  const auto value = json::parse_value(R"([{"b": 1, "a": [[]]}, [], 3])");
  ASSERT_TRUE(value.has_value()) << value.error().full_text();
  EXPECT_EQ(json::write_pretty(*value),
            "[\n"
            "  {\n"
            "    \"a\": [\n"
            "      []\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  },\n"
            "  [],\n"
            "  3\n"
            "]");
  EXPECT_EQ(json::write_compact(*value), R"([{"a":[[]],"b":1},[],3])");
}

TEST(JsonWrite, ScalarsAtTheTopLevel) {
  EXPECT_EQ(json::write_pretty(json::Value(nullptr)), "null");
  EXPECT_EQ(json::write_compact(json::Value("x")), "\"x\"");
  EXPECT_EQ(json::write_compact(std::uint32_t{7}), "7");
  EXPECT_EQ(json::write_compact(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(json::write_compact(std::optional<std::string>()), "null");
}

TEST(JsonWrite, StringsAreEscaped) {
  App app{"quote\" backslash\\ newline\n tab\t control\x01 caf\xC3\xA9", std::nullopt};
  EXPECT_EQ(json::write_compact(app),
            "{\"id\":\"quote\\\" backslash\\\\ newline\\n tab\\t control\\u0001 caf\xC3\xA9\","
            "\"note\":null}");
  // Bytes that are not UTF-8 are written as U+FFFD instead of failing.
  App broken{"a\xFF" "b", std::nullopt};
  EXPECT_EQ(json::write_compact(broken), "{\"id\":\"a\xEF\xBF\xBD" "b\",\"note\":null}");
}

TEST(JsonWrite, KeysAreEscapedToo) {
  Table table;
  table.rows = {{"a\"b", 1}};
  // Map keys go through the same escaping as string values.
  EXPECT_EQ(json::write_compact(table), R"({"rows":{"a\"b":1}})");
}

TEST(JsonWrite, UnorderedMapWritesEveryEntryInItsOwnOrder) {
  Table table;
  // The expected text is built by walking the same unordered_map, so the test holds for whatever
  // order that map iterates in, as long as writing follows it.
  table.rows = {{"one", 1}, {"two", 2}, {"three", 3}};
  std::string expected = R"({"rows":{)";
  bool first = true;
  for (const auto& [key, value] : table.rows) {
    expected += (first ? "\"" : ",\"") + key + "\":" + std::to_string(value);
    first = false;
  }
  expected += "}}";
  EXPECT_EQ(json::write_compact(table), expected);
}

TEST(JsonWrite, NumbersReadBackAsTheSameValues) {
  // The samples cover signed zero, a repeating fraction, both extremes and the smallest denormal.
  // Each must read back equal and with the same sign bit.
  const double samples[] = {0.0, -0.0, 0.1, 1.0 / 3.0, 1e300, -2.5e-308, 123456789.125,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min()};
  for (const double real : samples) {
    // whole holds the most negative int64 on every pass, so integer text is checked too.
    const Numbers numbers{std::numeric_limits<std::int64_t>::min(), real};
    const std::string text = json::write_compact(numbers);
    const auto back = json::read<Numbers>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().full_text();
    EXPECT_EQ(back->whole, numbers.whole) << text;
    EXPECT_EQ(back->real, real) << text;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
    EXPECT_EQ(std::signbit(back->real), std::signbit(real)) << text;
  }
  // A whole double keeps ".0", so the text reads back as a float and not an integer.
  EXPECT_EQ(json::write_compact(Numbers{-3, 1.0}), R"({"whole":-3,"real":1.0})");
}

TEST(JsonWrite, RecordsRoundTripThroughBothLayouts) {
  const Doc doc = sample_doc();
  // Each layout is read back and written pretty again. Matching text shows nothing was lost,
  // changed or reordered.
  for (const std::string& text : {json::write_pretty(doc), json::write_compact(doc)}) {
    const auto back = json::read<Doc>(text);
    ASSERT_TRUE(back.has_value()) << back.error().full_text();
    EXPECT_EQ(json::write_pretty(*back), json::write_pretty(doc));
    EXPECT_EQ(back->at, doc.at);
  }
}

TEST(JsonWrite, TimesAreWrittenInUtcWithZ) {
  // The members note and protected are absent, and install_options is null; reading still
  // succeeds.
  const auto doc = json::read<Doc>(
      R"({"v":1,"zeta":"","app":{"id":"i"},"install_options":null,"sizes":[],"entries":{},)"
      R"("at":"2024-03-01T00:00:00+02:00"})");
  ASSERT_TRUE(doc.has_value()) << doc.error().full_text();
  // The +02:00 offset at midnight moves back to 22:00 the previous day. A whole second is written
  // with no fraction.
  EXPECT_NE(json::write_compact(*doc).find(R"("at":"2024-02-29T22:00:00Z")"), std::string::npos);
}

}  // namespace zentarix::json_write_test
