// Reading the project file's XML: the document check and a reader that maps
// one element onto a record by keys.
//
// parse_project_xml() refuses what the file format does not allow (a DOCTYPE
// with declarations, entities other than the five predefined ones, repeated
// attributes) and resolves the references in every attribute value, so the
// values the mapping sees are final texts. Attribute values are taken as they
// stand otherwise: line breaks, carriage returns and tabs are not normalised,
// so a cue text reads back exactly as it was written.
//
// RecordReader reads the keys of one record in the record's key order and
// keeps the first error; finish() reports it, or the first missing required
// key when every present value read.
//
//   RecordReader r(node, "Tag");
//   tag.name = r.text("name", Need::required);
//   tag.active = r.boolean("active", Need::required, false);
//   if (auto error = r.finish()) return std::unexpected(*error);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/duration.h"
#include "project/project_error.h"

namespace qv::project {

// Parses `text` into `doc` and returns its first element, whatever its name.
std::expected<pugi::xml_node, LoadError> parse_project_xml(std::string_view text,
                                                           pugi::xml_document& doc);

enum class Need { optional, required };
// Whether an attribute given as the empty text reads as the zero duration.
enum class EmptyDuration { fails, zero };

// What a record element holding nothing but text means.
enum class PlainText { type_error, skipped };

class RecordReader {
 public:
  // `record_name` names the record in type errors ("struct Tag").
  RecordReader(pugi::xml_node node, std::string_view record_name,
               PlainText plain_text = PlainText::type_error);

  // An attribute's text, or nothing when absent. Not a key check.
  std::optional<std::string_view> attribute(std::string_view name) const;

  std::string text(std::string_view name, Need need, std::string_view fallback = {});
  bool boolean(std::string_view name, Need need, bool fallback);
  // Decimal digits with an optional "+", blanks around them ignored.
  std::uint64_t unsigned_number(std::string_view name, Need need, std::uint64_t max,
                                std::uint64_t fallback);
  std::int64_t signed_number(std::string_view name, Need need, std::int64_t min, std::int64_t max,
                             std::int64_t fallback);
  double f64(std::string_view name, Need need, double fallback);
  float f32(std::string_view name, Need need, float fallback);
  model::Duration duration(std::string_view name, Need need, EmptyDuration empty,
                           model::Duration fallback);
  // The index of the attribute's text among `names` (compared exactly).
  std::size_t variant(std::string_view name, std::span<const std::string_view> names, Need need,
                      std::size_t fallback);

  // The only child element with this name, or an empty node when there is
  // none; a second one is a duplicate.
  pugi::xml_node child(std::string_view name, Need need);
  // The unbroken run of child elements with this name; a second run after a
  // foreign element is a duplicate.
  std::vector<pugi::xml_node> run(std::string_view name);

  // Records an error from a nested reader (the first error wins).
  void fail(LoadError error);
  bool failed() const { return error_.has_value(); }
  std::optional<LoadError> finish();

 private:
  std::optional<std::string_view> value_of(std::string_view name, Need need);
  void value_error(std::string_view name, std::string_view text, std::string_view expected);

  pugi::xml_node node_;
  std::optional<LoadError> error_;
  std::optional<LoadError> missing_;
};

// "`a`, `b`, `c`", the list that unknown-variant errors name.
std::string expected_names(std::span<const std::string_view> names);

}  // namespace qv::project
