// Escaping shared by the HTML and XML this program writes: '&' '<' '>' and
// '"' become entities, which keeps text from being read as markup both in
// text and in double-quoted attribute values. Every other byte (the
// apostrophe and non-ASCII included) stays as it is; a writer with rules of
// its own (XML's apostrophe, its control characters, HTML's line breaks)
// handles those bytes before it hands the rest here.
//
//   escape_html("a \"b\" & <c> 'd'")   // "a &quot;b&quot; &amp; &lt;c&gt; 'd'"
#pragma once

#include <string>
#include <string_view>

namespace qv::project {

// Appends `c`, as its entity when it is one of the four. Inline: the
// writers call it for every byte they write.
inline void append_markup_escaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
  }
}

// `text` with each of the four as its entity.
std::string escape_html(std::string_view text);

}  // namespace qv::project
