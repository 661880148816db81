#pragma once
// Strict JSON reading into typed records, free-form JSON values, and JSON
// writing (compact and pretty). Records are declared once with
// ZENTARIX_JSON_RECORD and read and written through that one declaration.
//
//   struct StoredSession {
//     std::string token;
//     zentarix::Timestamp expires_at;
//     std::optional<std::string> display_name;   // optional: absent or null
//   };
//   ZENTARIX_JSON_RECORD(StoredSession, token, expires_at, display_name)
//
//   Result<StoredSession> s = zentarix::json::read<StoredSession>(text);
//   std::string pretty = zentarix::json::write_pretty(*s);
//
// The macro is used at namespace scope, in the record's own namespace. Each
// member is written either as its name, which is then also its JSON key, or
// as a parenthesised pair of the member and its JSON key, for keys that are
// C++ keywords or spelt differently (camelCase arguments from the page):
//
//   ZENTARIX_JSON_RECORD(Manifest, v, issued_at, expires_at, license_id, app,
//                        payload, install_options, (is_protected, "protected"),
//                        code_signed)
//   ZENTARIX_JSON_RECORD(InstallArgs, (license_id, "licenseId"),
//                        (platform_override, "platformOverride"))
//
// Messages name the record as written in the macro: "struct Manifest".
//
// Member types: std::string, bool, std::uint32_t, std::uint64_t,
// std::int64_t, double, zentarix::Timestamp (RFC 3339 text), json::Value (any
// JSON value, null included; required), std::optional<T> (absent or null give
// none), std::vector<T> (array), std::map<std::string, T> and
// std::unordered_map<std::string, T> (object; a later duplicate key replaces
// the earlier one), and other declared records.
//
// Reading rules: one JSON text, UTF-8 without byte-order mark, only white
// space after the value; unknown keys skipped (their value must still be
// well-formed); a listed key twice: "duplicate field `k`"; wrong type:
// "invalid type: {found}, expected {what}"; out of range: "invalid value:
// {found}, expected {what}"; a fraction, exponent or beyond-64-bit number is
// a type error for integer members; "-0" is a fraction-less float; after the
// object the first missing required key in declaration order: "missing field
// `k`". A record may also be a JSON array of its values in declaration order
// with exactly one element per member ("invalid length N, expected struct
// StoredSession with 3 elements"; "1 element" for a one-member record).
// Every reading error ends with " at line {} column {}": the line and column
// of the last byte read, both 1-based, the column counting bytes since the
// last line feed (a two-byte UTF-8 character advances it by two). Type and
// value errors point at the end of the offending value, "duplicate field" at
// the end of the second key, "missing field" and "invalid length" at the
// closing brace or bracket, syntax errors and "trailing characters" at the
// offending byte. The whole text is checked for syntax before any member is
// read, so a syntax fault anywhere wins over a type error before it; a type
// error wins over trailing characters. Strings must be valid UTF-8 (escapes
// included: a lone surrogate is refused), a leading byte-order mark is
// refused, and nesting deeper than 128 levels is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zentarix/common/error.hpp"
#include "zentarix/common/time.hpp"

namespace zentarix::json {

// Free-form value: object members held in ascending byte order of their keys.
using Value = nlohmann::json;

// Any single JSON value under the strict reading rules.
Result<Value> parse_value(std::string_view text);

// Reads a declared record (or any supported member type) from JSON text.
template <class T>
Result<T> read(std::string_view text);

// Reads a declared record from an already parsed value (command arguments).
// Errors carry no position.
template <class T>
Result<T> from_value(const Value& value);

// Writing: records in declaration order, absent optionals as null,
// std::map in ascending byte order of its keys, std::unordered_map in its own
// iteration order, times as format_rfc3339, json::Value members as they are
// (their object keys ascending).
template <class T>
std::string write_compact(const T& value);
template <class T>
std::string write_pretty(const T& value);

// Pretty layout: two-space indent, "key": value, "{}" and "[]" for empty
// containers, no newline after the last brace.
std::string write_pretty(const Value& value);
std::string write_compact(const Value& value);

}  // namespace zentarix::json

// ZENTARIX_JSON_RECORD(Type, member...) — defined in json_record.hpp.
#include "zentarix/common/json_record.hpp"
