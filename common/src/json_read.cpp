// Typed walk of the JSON reader: scalar members, free-form values, and the
// wording of its errors.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "zentarix/common/json.hpp"

namespace zentarix::json::detail {
namespace {

// How a number was written. Only plain integers within the 64-bit ranges
// count as integers; "-0", fractions, exponents and wider integers are
// fractional numbers, so that an integer member refuses them by type.
struct NumberText {
  // Only the member that matches kind is filled; the other stays 0.
  enum class Kind { non_negative, negative, fractional } kind;
  std::uint64_t non_negative = 0;
  std::int64_t negative = 0;
};

NumberText classify(std::string_view raw) {
  // A decimal point or exponent makes a number fractional even when its value is whole: "1.0" and
  // "1e3" both are, and so is "-0", since no integer keeps its sign.
  if (raw.find_first_of(".eE") != std::string_view::npos || raw == "-0") {
    return {NumberText::Kind::fractional};
  }
  const char* first = raw.data();
  const char* last = raw.data() + raw.size();
  if (raw.starts_with('-')) {
    std::int64_t value = 0;
    // A negative text that does not fit int64, such as "-9223372036854775809", falls back to
    // fractional.
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || ptr != last) return {NumberText::Kind::fractional};
    return {NumberText::Kind::negative, 0, value};
  }
  std::uint64_t value = 0;
  // Likewise "18446744073709551616", one above the uint64 maximum, is fractional, so integer
  // members refuse it by type.
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || ptr != last) return {NumberText::Kind::fractional};
  return {NumberText::Kind::non_negative, value, 0};
}

// Whether an out-of-range decimal is too large (rather than too small):
// its leading significant digit stands at or above the units place once
// the exponent is applied.
bool overflows(std::string_view raw) {
  // Finds the power of ten of the leading significant digit and adds the exponent; a sum of 0 or
  // more means overflow. E.g. "123e-5" has order 2 and exponent -5, sum -3, an underflow;
  // "0.001e400" has order -3 and exponent 400, sum 397, an overflow.
  std::size_t i = raw.starts_with('-') ? 1 : 0;
  long long order = 0;
  bool found_digit = false;
  long long integer_digits_after_lead = -1;
  for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i) {
    if (found_digit || raw[i] != '0') {
      found_digit = true;
      ++integer_digits_after_lead;
    }
  }
  if (found_digit) {
    order = integer_digits_after_lead;
  } else if (i < raw.size() && raw[i] == '.') {
    long long position = 0;
    // Zeros after the point lower the order one by one up to the first nonzero digit: "0.001"
    // gives -3.
    for (++i; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i) {
      ++position;
      if (raw[i] != '0') break;
    }
    order = -position;
  }
  const std::size_t e = raw.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t j = e + 1;
    const bool minus = j < raw.size() && raw[j] == '-';
    if (j < raw.size() && (raw[j] == '-' || raw[j] == '+')) ++j;
    for (; j < raw.size(); ++j) {
      // The exponent is capped at a billion, so a long run of digits cannot overflow the sum.
      exponent = std::min<long long>(exponent * 10 + (raw[j] - '0'), 1'000'000'000);
    }
    if (minus) exponent = -exponent;
  }
  return order + exponent >= 0;
}

// The double a number text stands for; none when it is beyond the range of
// double. Locale-independent (the program may run under a decimal comma).
std::optional<double> to_double(std::string_view raw) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec == std::errc{} && ptr == raw.data() + raw.size()) return value;
  // An underflow reads as zero with its sign: "1e-400" gives 0.0 and "-1e-400" gives -0.0, while
  // "1e400" gives none.
  if (ec == std::errc::result_out_of_range && !overflows(raw)) {
    return raw.starts_with('-') ? -0.0 : 0.0;
  }
  return std::nullopt;
}

// Shortest text that reads back as the same double, with ".0" when it
// would otherwise look like an integer.
std::string double_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back the same; 2.0 comes out as
  // "2" and gets ".0", while "1e+20" already has its exponent.
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc{} ? ptr : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string json_quoted(std::string_view s) {
  // The replace handler substitutes ill-formed UTF-8 instead of throwing, so any string can be
  // quoted into a message.
  return Value(std::string(s)).dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::string:
      return "string " + json_quoted(node.text);
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
    case Node::Kind::number:
      break;
  }
  // Numbers that fit an integer are described by their text as written, others by their double:
  // "1.50" gives "floating point `1.5`", and "1e400", beyond double, keeps its raw text.
  if (classify(node.text).kind != NumberText::Kind::fractional) {
    return "integer `" + std::string(node.text) + "`";
  }
  const std::optional<double> value = to_double(node.text);
  return "floating point `" + (value ? double_text(*value) : std::string(node.text)) + "`";
}

template <class Unsigned>
bool read_unsigned(const Node& node, Unsigned& out, Walk& walk, std::string_view expected) {
  // A fractional number is refused by type, a negative or too large one by value: for u32, "1.5"
  // is an invalid type and "4294967296" an invalid value.
  if (node.kind != Node::Kind::number) return invalid_type(walk, node, expected);
  const NumberText number = classify(node.text);
  switch (number.kind) {
    case NumberText::Kind::fractional:
      return invalid_type(walk, node, expected);
    case NumberText::Kind::negative:
      return invalid_value(walk, node, expected);
    case NumberText::Kind::non_negative:
      if (number.non_negative > std::numeric_limits<Unsigned>::max()) {
        return invalid_value(walk, node, expected);
      }
      out = static_cast<Unsigned>(number.non_negative);
      return true;
  }
  return invalid_type(walk, node, expected);
}

bool node_to_value(const Node& node, Value& out, Walk& walk) {
  switch (node.kind) {
    case Node::Kind::null:
      out = nullptr;
      return true;
    case Node::Kind::boolean:
      out = node.boolean;
      return true;
    case Node::Kind::string:
      out = std::string(node.text);
      return true;
    case Node::Kind::number: {
      const NumberText number = classify(node.text);
      if (number.kind == NumberText::Kind::non_negative) {
        // Integers keep their exact 64-bit value rather than passing through double.
        out = number.non_negative;
      } else if (number.kind == NumberText::Kind::negative) {
        out = number.negative;
      } else {
        const std::optional<double> value = to_double(node.text);
        // Only numbers beyond double fail; underflows were already read as zero.
        if (!value) return walk_fail(walk, "number out of range", node.end);
        out = *value;
      }
      return true;
    }
    case Node::Kind::array: {
      out = Value::array();
      const Node* item = first_child(node);
      for (std::size_t i = 0; i < node.count; ++i, item = next_sibling(*item)) {
        Value element;
        // The first failing element stops the walk, with walk holding its message.
        if (!node_to_value(*item, element, walk)) return false;
        out.push_back(std::move(element));
      }
      return true;
    }
    case Node::Kind::object: {
      out = Value::object();
      const Node* member = first_child(node);
      for (std::size_t i = 0; i < node.count; ++i, member = next_sibling(*member)) {
        Value element;
        if (!node_to_value(*member, element, walk)) return false;
        // a later duplicate replaces the earlier one
        out[std::string(member->key)] = std::move(element);
      }
      return true;
    }
  }
  return true;
}

}  // namespace

// Always returns false, so a reader can record the failure and return in one statement.
bool walk_fail(Walk& walk, std::string message, std::size_t end) {
  walk.message = std::move(message);
  walk.end = end;
  return false;
}

bool invalid_type(Walk& walk, const Node& found, std::string_view expected) {
  return walk_fail(walk, "invalid type: " + describe(found) + ", expected " + std::string(expected),
              found.end);
}

bool invalid_value(Walk& walk, const Node& found, std::string_view expected) {
  return walk_fail(walk, "invalid value: " + describe(found) + ", expected " + std::string(expected),
              found.end);
}

Error walk_error(const Walk& walk) {
  // Without a position only the message is given; otherwise position_suffix of walk.text at
  // walk.end is appended.
  if (!walk.positioned) return make_error(walk.message);
  return make_error(walk.message + position_suffix(walk.text, walk.end));
}

// E.g. 2 found for a record with 3 members gives "invalid length 2, expected <record> with 3
// elements"; a single member reads "element".
std::string invalid_length_message(std::size_t found, std::string_view record,
                                   std::size_t members) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(record) +
         " with " + std::to_string(members) + (members == 1 ? " element" : " elements");
}

bool read_node(const Node& node, std::string& out, Walk& walk) {
  if (node.kind != Node::Kind::string) return invalid_type(walk, node, "a string");
  out.assign(node.text);
  return true;
}

bool read_node(const Node& node, bool& out, Walk& walk) {
  if (node.kind != Node::Kind::boolean) return invalid_type(walk, node, "a boolean");
  out = node.boolean;
  return true;
}

bool read_node(const Node& node, std::uint32_t& out, Walk& walk) {
  return read_unsigned(node, out, walk, "u32");
}

bool read_node(const Node& node, std::uint64_t& out, Walk& walk) {
  return read_unsigned(node, out, walk, "u64");
}

bool read_node(const Node& node, std::int64_t& out, Walk& walk) {
  if (node.kind != Node::Kind::number) return invalid_type(walk, node, "i64");
  const NumberText number = classify(node.text);
  switch (number.kind) {
    case NumberText::Kind::fractional:
      return invalid_type(walk, node, "i64");
    case NumberText::Kind::negative:
      out = number.negative;
      return true;
    case NumberText::Kind::non_negative:
      // Non-negative texts above the int64 maximum, such as "9223372036854775808", are refused by
      // value, not by type.
      if (number.non_negative > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid_value(walk, node, "i64");
      }
      out = static_cast<std::int64_t>(number.non_negative);
      return true;
  }
  return invalid_type(walk, node, "i64");
}

bool read_node(const Node& node, double& out, Walk& walk) {
  if (node.kind != Node::Kind::number) return invalid_type(walk, node, "f64");
  // Any number is accepted, integers included: "5" reads as 5.0.
  const std::optional<double> value = to_double(node.text);
  if (!value) return walk_fail(walk, "number out of range", node.end);
  out = *value;
  return true;
}

bool read_node(const Node& node, Timestamp& out, Walk& walk) {
  constexpr std::string_view expected = "an RFC 3339 date-time";
  // A non-string is a type error; a string that is not a full RFC 3339 date-time is a value error.
  if (node.kind != Node::Kind::string) return invalid_type(walk, node, expected);
  const std::optional<Timestamp> parsed = parse_rfc3339(node.text);
  if (!parsed) return invalid_value(walk, node, expected);
  out = *parsed;
  return true;
}

bool read_node(const Node& node, Value& out, Walk& walk) { return node_to_value(node, out, walk); }

namespace {

// Appends `value` and its subtree in document order. Texts are views into
// `value`, which outlives the tree; number texts are made here and owned.
void add_value(Tree& tree, const Value& value, std::string_view key) {
  // The node is addressed by index rather than by reference, because the recursive calls below
  // append nodes and may move the array; the reference below lives only in its block for the same
  // reason.
  const std::size_t index = tree.nodes.size();
  {
    Node& node = tree.nodes.emplace_back();
    node.key = key;
  }
  const auto set = [&](Node::Kind kind, std::string_view text = {}) {
    tree.nodes[index].kind = kind;
    tree.nodes[index].text = text;
  };
  switch (value.type()) {
    case Value::value_t::boolean:
      set(Node::Kind::boolean);
      tree.nodes[index].boolean = value.get<bool>();
      break;
    case Value::value_t::number_integer:
      set(Node::Kind::number, tree.owned.emplace_back(std::to_string(value.get<std::int64_t>())));
      break;
    case Value::value_t::number_unsigned:
      set(Node::Kind::number, tree.owned.emplace_back(std::to_string(value.get<std::uint64_t>())));
      break;
    case Value::value_t::number_float:
      set(Node::Kind::number, tree.owned.emplace_back(double_text(value.get<double>())));
      break;
    case Value::value_t::string:
      set(Node::Kind::string, value.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      set(Node::Kind::array);
      // Children are appended right after their parent in document order; count holds the number
      // of direct children.
      for (const Value& item : value) add_value(tree, item, {});
      tree.nodes[index].count = value.size();
      break;
    case Value::value_t::object:
      set(Node::Kind::object);
      for (const auto& [member_key, member] : value.items()) add_value(tree, member, member_key);
      tree.nodes[index].count = value.size();
      break;
    default:  // null, and the binary and discarded kinds JSON text never holds
      break;
  }
  // span counts this node and every node below it, e.g. [1, 2] has span 3 and count 2, so a node's
  // subtree ends span entries after it.
  tree.nodes[index].span = tree.nodes.size() - index;
}

}  // namespace

Tree tree_from_value(const Value& value) {
  Tree tree;
  // The root has an empty key.
  add_value(tree, value, {});
  return tree;
}

}  // namespace zentarix::json::detail

namespace zentarix::json {

// Free-form values go through the same reader as typed records, so they get the same error
// wording.
Result<Value> parse_value(std::string_view text) { return read<Value>(text); }

}  // namespace zentarix::json
