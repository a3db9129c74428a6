// The project file's XML layout: the declaration on the first line, then
// every tag on a line of its own, indented two spaces per depth, attribute
// values in double quotes with & < > " ' and control characters escaped, and
// no line feed after the last tag. Writing goes to memory, so it cannot fail.
//
//   XmlWriter w;
//   w.start("project"); w.open();
//   w.start("settings"); w.attribute("defaultoutput", id); w.empty();
//   w.end("project");
//   std::string text = std::move(w).text();
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::project {

class XmlWriter {
 public:
  XmlWriter();  // writes the declaration

  // Begins a tag on a new line at the current depth; attributes follow.
  void start(std::string_view name);
  void attribute(std::string_view name, std::string_view value);
  // Ends the started tag as a start tag ("...>"); its children go one deeper.
  void open();
  // Ends the started tag as an empty-element tag (".../>").
  void empty();
  // The end tag of the innermost open element, on a new line.
  void end(std::string_view name);

  std::string text() && { return std::move(out_); }

 private:
  void new_line();

  std::string out_;
  std::size_t depth_ = 0;
};

// The five characters escaped; line breaks and tabs stay as they are. The
// other control characters, U+FFFE and U+FFFF are left out: XML 1.0 has no
// form for them, raw or as a reference, and strict readers refuse a file
// that holds one.
void append_escaped(std::string& out, std::string_view value);

}  // namespace qv::project
