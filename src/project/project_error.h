// Errors of the project and settings files. A load error carries the exact
// text the user and the log see, for example "missing field `cues`".
#pragma once

#include <string>
#include <string_view>

namespace qv::project {

enum class ProjectError {
  read_failed,      // the file system's error
  not_utf8,         // the bytes are not UTF-8 text
  xml_syntax,       // not well-formed XML
  entity_refused,   // a DOCTYPE with declarations, or an unknown entity
  missing_field,    // a required attribute or child is absent
  duplicate_field,  // a child or a list run occurs twice
  unknown_variant,  // a name outside its enumeration, or a foreign track
  invalid_value,    // a number, boolean or duration text that does not read
  invalid_type,     // an element that must be a record holds plain text
};

// The fixed part of each error's text; the details follow it.
std::string_view user_text(ProjectError error);

struct LoadError {
  ProjectError kind;
  // The whole message: user_text(kind) and the details, except for the
  // boolean and duration texts, whose messages stand on their own
  // ("invalid boolean string: yes").
  std::string text;
};

// "missing field `@id`": the key of an attribute is its name after an "@".
LoadError missing_field(std::string_view key);
LoadError duplicate_field(std::string_view key);
// "unknown variant `peak`, expected one of `Peak`, `LowShelf`"
LoadError unknown_variant(std::string_view text, std::string_view expected_list);
LoadError error_with_detail(ProjectError kind, std::string_view detail);

}  // namespace qv::project
