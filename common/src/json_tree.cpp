// Syntax pass of the JSON reader: RapidJSON's SAX reader builds the flat,
// position-annotated tree that the typed walk then reads.

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zentarix/common/json.hpp"

namespace zentarix::json::detail {
namespace {

// Deeper documents are refused rather than risking the stack in the
// recursive passes that follow (tree walk, value conversion, writing).
constexpr std::size_t max_depth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// RapidJSON turns a "\uDC00" escape without its partner into the bytes of
// a lone surrogate; such a string is not valid UTF-8 and is refused.
bool holds_lone_surrogate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
      return true;
    }
  }
  return false;
}

// Builds the flat tree in document order. A container's node is added when
// it opens; its count, span and end are filled in when it closes.
struct TreeBuilder {
  std::string_view text;
  const rapidjson::MemoryStream* stream = nullptr;
  Tree tree;
  std::vector<std::size_t> open;  // indices of the containers not yet closed
  std::string_view key;           // the member key waiting for its value
  std::size_t key_end = 0;
  std::string failure;            // set when a callback stops the parse
  std::size_t failure_end = 0;

  std::size_t here() const { return stream->Tell(); }

  bool stop(std::string message) {
    failure = std::move(message);
    failure_end = here();
    return false;
  }

  Node& add(Node::Kind kind) {
    if (!open.empty()) ++tree.nodes[open.back()].count;
    Node& node = tree.nodes.emplace_back();
    node.kind = kind;
    node.end = here();
    node.key = key;
    node.key_end = key_end;
    key = {};
    key_end = 0;
    return node;
  }

  // The string just read, whose closing quote was the last byte taken: a
  // view into the text when it was written without escapes (then its bytes
  // stand right before that quote, after an opening quote), else a copy.
  // Escapes always make the decoded string shorter than its source, so a
  // decoded string with an escaped source never passes the test below.
  std::optional<std::string_view> string_text(const char* s, std::size_t n) {
    const std::size_t close = here() - 1;
    if (close >= n + 1 && text[close - n - 1] == '"' &&
        std::memchr(text.data() + close - n, '\\', n) == nullptr) {
      return text.substr(close - n, n);
    }
    // Raw lone surrogates fail UTF-8 validation; only an escape makes one.
    const std::string_view copy(s, n);
    if (holds_lone_surrogate(copy)) {
      stop("lone surrogate in \\u escape");
      return std::nullopt;
    }
    return tree.owned.emplace_back(copy);
  }

  bool Null() {
    add(Node::Kind::null);
    return true;
  }
  bool Bool(bool b) {
    add(Node::Kind::boolean).boolean = b;
    return true;
  }
  bool RawNumber(const char*, rapidjson::SizeType n, bool) {
    // A number has no escapes: its text ends where the reader stands.
    add(Node::Kind::number).text = text.substr(here() - n, n);
    return true;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    const auto view = string_text(s, n);
    if (!view) return false;
    add(Node::Kind::string).text = *view;
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const auto view = string_text(s, n);
    if (!view) return false;
    key = *view;
    key_end = here();
    return true;
  }
  bool start(Node::Kind kind) {
    if (open.size() >= max_depth) return stop("nesting deeper than 128 levels");
    add(kind);
    open.push_back(tree.nodes.size() - 1);
    return true;
  }
  bool finish() {
    Node& node = tree.nodes[open.back()];
    open.pop_back();
    node.span = tree.nodes.size() - static_cast<std::size_t>(&node - tree.nodes.data());
    node.end = here();
    return true;
  }
  bool StartObject() { return start(Node::Kind::object); }
  bool EndObject(rapidjson::SizeType) { return finish(); }
  bool StartArray() { return start(Node::Kind::array); }
  bool EndArray(rapidjson::SizeType) { return finish(); }

  // Never called with kParseNumbersAsStringsFlag; present for the Handler concept.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
};

std::string syntax_message(rapidjson::ParseErrorCode code, std::string_view text,
                           std::size_t offset) {
  using enum rapidjson::ParseErrorCode;
  switch (code) {
    case kParseErrorDocumentEmpty:
      return "EOF while parsing a value";
    case kParseErrorValueInvalid:
      return offset >= text.size() ? "EOF while parsing a value" : "expected value";
    case kParseErrorObjectMissName:
      return offset >= text.size() ? "EOF while parsing an object" : "key must be a string";
    case kParseErrorObjectMissColon:
      return offset >= text.size() ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return offset >= text.size() ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return offset >= text.size() ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid \\u escape";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return "invalid surrogate pair in \\u escape";
    case kParseErrorStringEscapeInvalid:  // also used for raw control characters
      return offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x20
                 ? "control character in string"
                 : "invalid escape";
    case kParseErrorStringMissQuotationMark:
      return offset >= text.size() ? "EOF while parsing a string"
                                   : "control character in string";
    case kParseErrorStringInvalidEncoding:
      return offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x20
                 ? "control character in string"
                 : "invalid UTF-8 in string";
    case kParseErrorNumberTooBig:
      return "number out of range";
    case kParseErrorNumberMissFraction:
      return "invalid number: digit expected after `.`";
    case kParseErrorNumberMissExponent:
      return "invalid number: digit expected in exponent";
    default:
      return "syntax error";
  }
}

// Where the number written at `at` ends, by the JSON grammar
// ("-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?), or where it
// breaks the grammar and how (RapidJSON's code for that fault).
struct NumberScan {
  std::size_t end = 0;
  rapidjson::ParseErrorCode fault = rapidjson::kParseErrorNone;
};

NumberScan scan_number(std::string_view text, std::size_t at) {
  const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  const auto digits_from = [&](std::size_t i) {
    while (digit(i)) ++i;
    return i;
  };
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (!digit(i)) return {i, rapidjson::kParseErrorValueInvalid};
  i = text[i] == '0' ? i + 1 : digits_from(i);
  if (i < text.size() && text[i] == '.') {
    if (!digit(++i)) return {i, rapidjson::kParseErrorNumberMissFraction};
    i = digits_from(i);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return {i, rapidjson::kParseErrorNumberMissExponent};
    i = digits_from(i);
  }
  return {i};
}

// RapidJSON refuses some numbers the grammar allows, even when it hands them
// on as text: an integer part past DBL_MAX / 10, an exponent past 308. The
// copy made here, for RapidJSON to read in place of `text`, has every number
// that starts a value written as "0e00..." of the same length, so that every
// offset stays the same; the tree still takes its texts, the numbers'
// included, from `text` itself. A number starts a value only at the start
// of the text or right after `[`, `:` or an array's `,` (white space aside),
// so the scan follows strings, with their escapes, and the open containers. Anything else made of
// digits and signs (`1-23`, `--12`, `1.-12`) is left as written, and so is a
// number that breaks the grammar, for RapidJSON to report where it would.
std::string with_numbers_rapidjson_takes(std::string_view text) {
  std::string copy(text);
  std::vector<bool> open_is_array;  // the open containers, innermost last
  bool value_next = true;           // the text starts with a value
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_json_space(c)) {
      ++i;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      value_next = false;
    } else if (value_next && (c == '-' || (c >= '0' && c <= '9'))) {
      const NumberScan number = scan_number(text, i);
      const std::size_t length = number.end - i;
      if (number.fault == rapidjson::kParseErrorNone && length >= 3) {
        copy.replace(i, length, "0e" + std::string(length - 2, '0'));
      }
      i = std::max(number.end, i + 1);
      value_next = false;
    } else {
      if (c == '[' || c == '{') {
        open_is_array.push_back(c == '[');
      } else if ((c == ']' || c == '}') && !open_is_array.empty()) {
        open_is_array.pop_back();
      }
      value_next = c == '[' || c == ':' ||
                   (c == ',' && !open_is_array.empty() && open_is_array.back());
      ++i;
    }
  }
  return copy;
}

}  // namespace

std::string position_suffix(std::string_view text, std::size_t end) {
  // Line and column of the last byte read, both 1-based; the column counts
  // bytes (not characters) since the last line feed, so a multi-byte UTF-8
  // character advances it by its length.
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Tree> parse_tree(std::string_view text) {
  // A UTF-8 byte-order mark is not JSON white space; say so plainly rather
  // than "expected value".
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("byte-order mark before the JSON text" + position_suffix(text, 1));
  }
  // What RapidJSON reads: the text itself, or the copy that spares it the
  // numbers it would refuse.
  std::string numbers_spared;
  std::string_view source = text;
  while (true) {
    rapidjson::MemoryStream stream(source.data(), source.size());
    TreeBuilder builder;
    builder.text = text;
    builder.stream = &stream;
    // Typical records take a node per 20 to 30 bytes. Reserving for one per 20
    // saves the regrowth of the array; pages never written are never touched.
    builder.tree.nodes.reserve(text.size() / 20 + 1);
    builder.open.reserve(16);
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
    if (!result.IsError()) return std::move(builder.tree);
    if (!builder.failure.empty()) {
      return fail(builder.failure + position_suffix(text, builder.failure_end));
    }
    rapidjson::ParseErrorCode code = result.Code();
    std::size_t offset = result.Offset();
    if (code == rapidjson::kParseErrorNumberTooBig) {
      // The offset is where the refused number starts; the range is judged
      // later, by the member that reads it, so only the grammar counts here.
      const NumberScan number = scan_number(text, offset);
      if (number.fault != rapidjson::kParseErrorNone) {
        code = number.fault;
        offset = number.end;
      } else if (source.data() == text.data()) {
        numbers_spared = with_numbers_rapidjson_takes(text);
        source = numbers_spared;
        continue;
      }
    }
    // The offending byte counts as read; at the end of input nothing more is.
    const std::size_t end = offset < text.size() ? offset + 1 : text.size();
    return fail(syntax_message(code, text, offset) + position_suffix(text, end));
  }
}

Status check_trailing(std::string_view text, std::size_t end) {
  for (std::size_t i = end; i < text.size(); ++i) {
    if (!is_json_space(text[i])) return fail("trailing characters" + position_suffix(text, i + 1));
  }
  return {};
}

}  // namespace zentarix::json::detail
