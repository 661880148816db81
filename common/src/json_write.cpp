// JSON writing, compact or in the two-space layout of the hub's files:
//
//   {
//     "key": value,
//     "list": [
//       1
//     ],
//     "empty": {}
//   }
//
// Strings are escaped and numbers formatted by nlohmann/json; the layout is
// ours because records must keep their declaration order.

#include <array>
#include <charconv>

#include "zentarix/common/json.hpp"

namespace zentarix::json::detail {
namespace {

std::string scalar_text(const Value& value) {
  // Invalid UTF-8 in a string is written as U+FFFD rather than throwing.
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Most texts (keys, identifiers, names) are printable ASCII without quotes
// or backslashes and are written as they are; anything else goes through the
// full escaper.
constexpr std::array<bool, 256> kWrittenAsIs = [] {
  std::array<bool, 256> as_is{};
  for (int c = 0x20; c <= 0x7E; ++c) as_is[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return as_is;
}();

void write_string(Out& out, std::string_view text) {
  bool plain = true;
  for (const char c : text) plain &= kWrittenAsIs[static_cast<unsigned char>(c)];
  if (!plain) {
    out.text += scalar_text(Value(std::string(text)));
    return;
  }
  out.text += '"';
  out.text += text;
  out.text += '"';
}

template <class Integer>
void write_integer(Out& out, Integer value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.text.append(digits, end);
}

void new_line(Out& out) {
  out.text += '\n';
  out.text.append(2 * out.level_is_empty.size(), ' ');
}

// Separator and line break before the next member or element of the
// innermost open container.
void begin_item(Out& out) {
  if (out.level_is_empty.empty()) return;
  if (!out.level_is_empty.back()) out.text += ',';
  out.level_is_empty.back() = false;
  if (out.pretty) new_line(out);
}

}  // namespace

Out start_output(bool pretty) {
  Out out{.pretty = pretty};
  out.text.reserve(4096);
  out.level_is_empty.reserve(16);
  return out;
}

void open_container(Out& out, char opener) {
  out.text += opener;
  out.level_is_empty.push_back(true);
}

void close_container(Out& out, char closer) {
  const bool was_empty = out.level_is_empty.back();
  out.level_is_empty.pop_back();
  if (out.pretty && !was_empty) new_line(out);
  out.text += closer;
}

void begin_member(Out& out, std::string_view key) {
  begin_item(out);
  write_string(out, key);
  out.text += out.pretty ? ": " : ":";
}

void begin_element(Out& out) { begin_item(out); }

void write_raw(Out& out, std::string_view token) { out.text += token; }

void write_node(Out& out, const std::string& value) { write_string(out, value); }
void write_node(Out& out, bool value) { out.text += value ? "true" : "false"; }
void write_node(Out& out, std::uint32_t value) { write_integer(out, value); }
void write_node(Out& out, std::uint64_t value) { write_integer(out, value); }
void write_node(Out& out, std::int64_t value) { write_integer(out, value); }
// Shortest text that reads back as the same double; NaN and infinities,
// which JSON cannot hold, come out as null.
void write_node(Out& out, double value) { out.text += scalar_text(Value(value)); }
void write_node(Out& out, Timestamp value) { write_node(out, format_rfc3339(value)); }

void write_node(Out& out, const Value& value) {
  if (value.is_object()) {
    open_container(out, '{');
    for (const auto& [key, member] : value.items()) {  // ascending byte order of keys
      begin_member(out, key);
      write_node(out, member);
    }
    close_container(out, '}');
  } else if (value.is_array()) {
    open_container(out, '[');
    for (const Value& item : value) {
      begin_element(out);
      write_node(out, item);
    }
    close_container(out, ']');
  } else {
    out.text += scalar_text(value);
  }
}

}  // namespace zentarix::json::detail

namespace zentarix::json {

std::string write_pretty(const Value& value) {
  detail::Out out = detail::start_output(true);
  detail::write_node(out, value);
  return std::move(out.text);
}

std::string write_compact(const Value& value) {
  detail::Out out = detail::start_output(false);
  detail::write_node(out, value);
  return std::move(out.text);
}

}  // namespace zentarix::json
