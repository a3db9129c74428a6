/*
 * Escapes a whole string by passing each byte through append_markup_escaped.
 */
#include "project/markup_escape.h"

namespace qv::project {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) append_markup_escaped(out, c);
  return out;
}

}  // namespace qv::project
