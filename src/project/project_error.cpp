/*
 * Builds load errors whose text is a fixed phrase for the error kind followed by the details. The
 * three named builders put the offending name in backquotes and hand it to error_with_detail,
 * which looks up the phrase with user_text and joins the two, so the key cues gives "missing field
 * `cues`".
 */
#include "project/project_error.h"

namespace qv::project {

std::string_view user_text(ProjectError error) {
  switch (error) {
    case ProjectError::read_failed:
      return "could not read the file:";
    case ProjectError::not_utf8:
      return "stream did not contain valid UTF-8";
    case ProjectError::xml_syntax:
      return "malformed XML:";
    case ProjectError::entity_refused:
      return "unsupported entity:";
    case ProjectError::missing_field:
      return "missing field";
    case ProjectError::duplicate_field:
      return "duplicate field";
    case ProjectError::unknown_variant:
      return "unknown variant";
    case ProjectError::invalid_value:
      return "invalid value:";
    case ProjectError::invalid_type:
      return "invalid type:";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind lacks its phrase.
  return "";
}

namespace {

std::string quoted(std::string_view text) {
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

}  // namespace

LoadError error_with_detail(ProjectError kind, std::string_view detail) {
  std::string text(user_text(kind));
  // An empty detail leaves the phrase without a trailing space.
  if (!detail.empty()) {
    text += ' ';
    text += detail;
  }
  return {kind, std::move(text)};
}

LoadError missing_field(std::string_view key) {
  return error_with_detail(ProjectError::missing_field, quoted(key));
}

LoadError duplicate_field(std::string_view key) {
  return error_with_detail(ProjectError::duplicate_field, quoted(key));
}

LoadError unknown_variant(std::string_view text, std::string_view expected_list) {
  return error_with_detail(ProjectError::unknown_variant,
                           quoted(text) + ", expected one of " + std::string(expected_list));
}

}  // namespace qv::project
