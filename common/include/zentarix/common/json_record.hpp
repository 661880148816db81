#pragma once
// The record declaration macro and the templates behind json::read,
// json::from_value, json::write_compact and json::write_pretty. Include
// json.hpp rather than this file; the syntax is described there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/common/time.hpp"

namespace zentarix::json::detail {

// One JSON value of a parsed text, in a flat tree: a Tree holds every node
// of a document in one array in document order, a container followed by
// its whole subtree, so its first child is the next node and the sibling
// after a node lies `span` nodes further on. Objects keep every member in
// the order written, duplicates included, so that the typed walk can report
// them; numbers keep their text so that "1.0" and "1" stay distinguishable.
// Texts are views into the parsed JSON text; only strings with escapes (and
// the texts of values converted from a Value) are copies, owned by the Tree.
struct Node {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::size_t count = 0;     // containers: number of elements or members
  std::size_t span = 1;      // nodes in this subtree, this one included
  std::string_view text;     // string contents, or the number as written
  std::string_view key;      // a member of an object: its key
  std::size_t key_end = 0;   // offset just past the key's closing quote
  std::size_t end = 0;       // offset just past the value
};

inline const Node* first_child(const Node& node) { return &node + 1; }
inline const Node* next_sibling(const Node& node) { return &node + node.span; }

struct Tree {
  std::vector<Node> nodes;         // nodes[0] is the root
  std::deque<std::string> owned;   // copied texts; a deque never moves its elements
  const Node& root() const { return nodes.front(); }
};

// The first error of a typed walk. `positioned` walks come from text and get
// " at line L column C"; walks over an already parsed value do not.
struct Walk {
  std::string_view text;
  bool positioned = false;
  std::string message;
  std::size_t end = 0;  // offset just past the last byte read when it failed
};

// Records the failure and returns false, for `return walk_fail(...)` chains.
bool walk_fail(Walk& walk, std::string message, std::size_t end);
bool invalid_type(Walk& walk, const Node& found, std::string_view expected);
bool invalid_value(Walk& walk, const Node& found, std::string_view expected);
Error walk_error(const Walk& walk);

// " at line L column C" for the last byte read before offset `end`.
std::string position_suffix(std::string_view text, std::size_t end);

// Parses one JSON value (syntax only) and the offset where it ended; text
// after it is left for the caller (checked after the typed walk).
Result<Tree> parse_tree(std::string_view text);
// Only JSON white space may follow the value that ended at `end`.
Status check_trailing(std::string_view text, std::size_t end);
// The typed rules over an already parsed value: its tree, with views into it.
Tree tree_from_value(const Value& value);

bool read_node(const Node& node, std::string& out, Walk& walk);
bool read_node(const Node& node, bool& out, Walk& walk);
bool read_node(const Node& node, std::uint32_t& out, Walk& walk);
bool read_node(const Node& node, std::uint64_t& out, Walk& walk);
bool read_node(const Node& node, std::int64_t& out, Walk& walk);
bool read_node(const Node& node, double& out, Walk& walk);
bool read_node(const Node& node, Timestamp& out, Walk& walk);
bool read_node(const Node& node, Value& out, Walk& walk);

// Text being written, compact or with the two-space layout: everything is
// appended to `text`, which starts with room for a typical document.
struct Out {
  bool pretty = false;
  std::string text;
  std::vector<bool> level_is_empty;  // one per open container
};
Out start_output(bool pretty);

void open_container(Out& out, char opener);
void close_container(Out& out, char closer);
void begin_member(Out& out, std::string_view key);
void begin_element(Out& out);
void write_raw(Out& out, std::string_view token);

void write_node(Out& out, const std::string& value);
void write_node(Out& out, bool value);
void write_node(Out& out, std::uint32_t value);
void write_node(Out& out, std::uint64_t value);
void write_node(Out& out, std::int64_t value);
void write_node(Out& out, double value);
void write_node(Out& out, Timestamp value);
void write_node(Out& out, const Value& value);

// A member of a declared record: its JSON key and where it lives.
template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  using type = Member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

template <class T>
concept DeclaredRecord = requires(const T* record) {
  zentarix_json_fields(record);
  zentarix_json_name(record);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
std::string record_name() {
  return "struct " + std::string(zentarix_json_name(static_cast<const T*>(nullptr)));
}

template <class Fields, class Visit, std::size_t... I>
constexpr void for_each_field_impl(const Fields& fields, Visit&& visit,
                                   std::index_sequence<I...>) {
  (visit(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
}

template <class Fields, class Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
  for_each_field_impl(fields, visit,
                      std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

template <class T>
bool read_node(const Node& node, std::optional<T>& out, Walk& walk) {
  if (node.kind == Node::Kind::null) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_node(node, value, walk)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool read_node(const Node& node, std::vector<T>& out, Walk& walk) {
  if (node.kind != Node::Kind::array) return invalid_type(walk, node, "a sequence");
  out.clear();
  out.reserve(node.count);
  const Node* item = first_child(node);
  for (std::size_t i = 0; i < node.count; ++i, item = next_sibling(*item)) {
    if (!read_node(*item, out.emplace_back(), walk)) return false;
  }
  return true;
}

// Maps: a later duplicate key replaces the earlier one.
template <class Map>
bool read_map_node(const Node& node, Map& out, Walk& walk) {
  if (node.kind != Node::Kind::object) return invalid_type(walk, node, "a map");
  out.clear();
  const Node* member = first_child(node);
  for (std::size_t i = 0; i < node.count; ++i, member = next_sibling(*member)) {
    typename Map::mapped_type value{};
    if (!read_node(*member, value, walk)) return false;
    out.insert_or_assign(std::string(member->key), std::move(value));
  }
  return true;
}

template <class T, class Compare, class Alloc>
bool read_node(const Node& node, std::map<std::string, T, Compare, Alloc>& out, Walk& walk) {
  return read_map_node(node, out, walk);
}

template <class T, class Hash, class Eq, class Alloc>
bool read_node(const Node& node, std::unordered_map<std::string, T, Hash, Eq, Alloc>& out,
               Walk& walk) {
  return read_map_node(node, out, walk);
}

std::string invalid_length_message(std::size_t found, std::string_view record,
                                   std::size_t members);

template <DeclaredRecord T>
bool read_node(const Node& node, T& out, Walk& walk) {
  constexpr auto fields = zentarix_json_fields(static_cast<const T*>(nullptr));
  constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;

  if (node.kind == Node::Kind::array) {
    // The array form: one element per member, in declaration order.
    if (node.count != count) {
      return walk_fail(walk, invalid_length_message(node.count, record_name<T>(), count),
                       node.end);
    }
    bool ok = true;
    const Node* item = first_child(node);
    for_each_field(fields, [&](auto, const auto& f) {
      if (!ok) return;
      ok = read_node(*item, out.*(f.member), walk);
      item = next_sibling(*item);
    });
    return ok;
  }
  if (node.kind != Node::Kind::object) return invalid_type(walk, node, record_name<T>());

  std::array<bool, count> seen{};
  const Node* member = first_child(node);
  for (std::size_t m = 0; m < node.count; ++m, member = next_sibling(*member)) {
    bool ok = true;
    bool matched = false;
    for_each_field(fields, [&](auto index, const auto& f) {
      if (matched || member->key != f.key) return;
      matched = true;
      if (seen[index]) {
        ok = walk_fail(walk, "duplicate field `" + std::string(member->key) + "`",
                       member->key_end);
        return;
      }
      seen[index] = true;
      ok = read_node(*member, out.*(f.member), walk);
    });
    if (!ok) return false;
  }

  bool ok = true;
  for_each_field(fields, [&](auto index, const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::type;
    if (!ok || seen[index]) return;
    if constexpr (IsOptional<Member>::value) {
      (out.*(f.member)).reset();
    } else {
      ok = walk_fail(walk, "missing field `" + std::string(f.key) + "`", node.end);
    }
  });
  return ok;
}

template <class T>
void write_node(Out& out, const std::optional<T>& value) {
  if (value) {
    write_node(out, *value);
  } else {
    write_raw(out, "null");
  }
}

template <class T, class Alloc>
void write_node(Out& out, const std::vector<T, Alloc>& values) {
  open_container(out, '[');
  for (const T& value : values) {
    begin_element(out);
    write_node(out, value);
  }
  close_container(out, ']');
}

template <class Map>
void write_map_node(Out& out, const Map& values) {
  open_container(out, '{');
  for (const auto& [key, value] : values) {
    begin_member(out, key);
    write_node(out, value);
  }
  close_container(out, '}');
}

template <class T, class Compare, class Alloc>
void write_node(Out& out, const std::map<std::string, T, Compare, Alloc>& values) {
  write_map_node(out, values);
}

template <class T, class Hash, class Eq, class Alloc>
void write_node(Out& out, const std::unordered_map<std::string, T, Hash, Eq, Alloc>& values) {
  write_map_node(out, values);
}

template <DeclaredRecord T>
void write_node(Out& out, const T& record) {
  constexpr auto fields = zentarix_json_fields(static_cast<const T*>(nullptr));
  open_container(out, '{');
  for_each_field(fields, [&](auto, const auto& f) {
    begin_member(out, f.key);
    write_node(out, record.*(f.member));
  });
  close_container(out, '}');
}

}  // namespace zentarix::json::detail

namespace zentarix::json {

template <class T>
Result<T> read(std::string_view text) {
  Result<detail::Tree> tree = detail::parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  T out{};
  detail::Walk walk{.text = text, .positioned = true};
  const detail::Node& root = tree->root();
  if (!detail::read_node(root, out, walk)) return std::unexpected(detail::walk_error(walk));
  if (Status rest = detail::check_trailing(text, root.end); !rest) {
    return std::unexpected(std::move(rest.error()));
  }
  return out;
}

template <class T>
Result<T> from_value(const Value& value) {
  const detail::Tree tree = detail::tree_from_value(value);
  T out{};
  detail::Walk walk{.positioned = false};
  if (!detail::read_node(tree.root(), out, walk)) return std::unexpected(detail::walk_error(walk));
  return out;
}

template <class T>
std::string write_compact(const T& value) {
  detail::Out out = detail::start_output(false);
  detail::write_node(out, value);
  return std::move(out.text);
}

template <class T>
std::string write_pretty(const T& value) {
  detail::Out out = detail::start_output(true);
  detail::write_node(out, value);
  return std::move(out.text);
}

}  // namespace zentarix::json

// Expands one macro argument: `member` or `(member, "key")`.
#define ZENTARIX_JSON_DETAIL_CAT(a, b) ZENTARIX_JSON_DETAIL_CAT_I(a, b)
#define ZENTARIX_JSON_DETAIL_CAT_I(a, b) a##b
#define ZENTARIX_JSON_DETAIL_IS_PAREN(x) \
  ZENTARIX_JSON_DETAIL_IS_PAREN_CHECK(ZENTARIX_JSON_DETAIL_IS_PAREN_PROBE x)
#define ZENTARIX_JSON_DETAIL_IS_PAREN_PROBE(...) ~, 1
#define ZENTARIX_JSON_DETAIL_IS_PAREN_CHECK(...) ZENTARIX_JSON_DETAIL_SECOND(__VA_ARGS__, 0, ~)
#define ZENTARIX_JSON_DETAIL_SECOND(a, b, ...) b
#define ZENTARIX_JSON_DETAIL_FIELD(x) \
  ZENTARIX_JSON_DETAIL_CAT(ZENTARIX_JSON_DETAIL_FIELD_, ZENTARIX_JSON_DETAIL_IS_PAREN(x))(x)
#define ZENTARIX_JSON_DETAIL_FIELD_0(member) \
  ::zentarix::json::detail::field(#member, &zentarix_json_self::member)
#define ZENTARIX_JSON_DETAIL_FIELD_1(pair) ZENTARIX_JSON_DETAIL_FIELD_RENAMED pair
#define ZENTARIX_JSON_DETAIL_FIELD_RENAMED(member, key) \
  ::zentarix::json::detail::field(key, &zentarix_json_self::member)

// A comma-separated map over the arguments (up to 256 of them).
#define ZENTARIX_JSON_DETAIL_PARENS ()
#define ZENTARIX_JSON_DETAIL_EXPAND(...)                                                        \
  ZENTARIX_JSON_DETAIL_EXPAND3(ZENTARIX_JSON_DETAIL_EXPAND3(ZENTARIX_JSON_DETAIL_EXPAND3(       \
      ZENTARIX_JSON_DETAIL_EXPAND3(__VA_ARGS__))))
#define ZENTARIX_JSON_DETAIL_EXPAND3(...)                                                       \
  ZENTARIX_JSON_DETAIL_EXPAND2(ZENTARIX_JSON_DETAIL_EXPAND2(ZENTARIX_JSON_DETAIL_EXPAND2(       \
      ZENTARIX_JSON_DETAIL_EXPAND2(__VA_ARGS__))))
#define ZENTARIX_JSON_DETAIL_EXPAND2(...)                                                       \
  ZENTARIX_JSON_DETAIL_EXPAND1(ZENTARIX_JSON_DETAIL_EXPAND1(ZENTARIX_JSON_DETAIL_EXPAND1(       \
      ZENTARIX_JSON_DETAIL_EXPAND1(__VA_ARGS__))))
#define ZENTARIX_JSON_DETAIL_EXPAND1(...) __VA_ARGS__
#define ZENTARIX_JSON_DETAIL_FOR_EACH(macro, ...) \
  __VA_OPT__(ZENTARIX_JSON_DETAIL_EXPAND(ZENTARIX_JSON_DETAIL_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define ZENTARIX_JSON_DETAIL_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(, ZENTARIX_JSON_DETAIL_FOR_EACH_AGAIN ZENTARIX_JSON_DETAIL_PARENS(macro, __VA_ARGS__))
#define ZENTARIX_JSON_DETAIL_FOR_EACH_AGAIN() ZENTARIX_JSON_DETAIL_FOR_EACH_STEP

// ZENTARIX_JSON_RECORD(Type, member, (member, "key"), ...): declares the
// JSON form of a plain record; see json.hpp. Use it at namespace scope in
// the record's own namespace (the functions it defines are found by ADL).
#define ZENTARIX_JSON_RECORD(Type, ...)                                                     \
  [[maybe_unused]] constexpr std::string_view zentarix_json_name(const Type*) { return #Type; } \
  [[maybe_unused]] constexpr auto zentarix_json_fields(const Type*) {                       \
    using zentarix_json_self = Type;                                                        \
    return std::make_tuple(ZENTARIX_JSON_DETAIL_FOR_EACH(ZENTARIX_JSON_DETAIL_FIELD, __VA_ARGS__)); \
  }
