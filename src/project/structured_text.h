// The structured text form of the settings file: a parenthesised record of
// named fields, whose values are booleans and bare names (identifiers),
// numbers, quoted texts, nested records, lists in [] and maps in {}.
//
//   Settings(
//       dark_mode: false,
//       stop_fade_out_time: (secs: 1, nanos: 0),
//       recent_projects: ["/shows/gala.qvproject"],
//   )
//
// parse_structured_text() turns the text into a tree of values and checks only
// the syntax; the settings reader maps the tree onto its record. Every value
// keeps its line and column so that errors can say where.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::project {

struct TextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in bytes
};

struct StructuredValue {
  enum class Kind { ident, number, string, record, list, map };

  Kind kind = Kind::ident;
  TextPosition position;
  // ident: the name; number: the number's text as written; string: the
  // decoded text; record: its type name or empty.
  std::string text;
  // record: field names, with the values in `items` at the same index.
  std::vector<std::string> names;
  // record: field values; list: the items; map: key, value, key, value, ...
  std::vector<StructuredValue> items;
};

// The nesting limit for records, lists and maps: the reader recurses, and a
// hostile file must not exhaust the stack.
inline constexpr std::size_t kMaxStructuredDepth = 128;

struct StructuredTextError {
  std::string message;  // never quotes the file's texts (they may be secret)
  TextPosition position;
};

// One value, optionally surrounded by blanks and line breaks. A field name
// given twice in one record is an error.
std::expected<StructuredValue, StructuredTextError> parse_structured_text(std::string_view text);

// The text in double quotes, with '"', '\\' and control characters escaped.
std::string quote_structured_text(std::string_view text);

}  // namespace qv::project
