/*
 * Turns release notes in a small subset of Markdown into HTML: three heading levels, flat bullet
 * lists and paragraphs. notes_html walks the lines once, collecting paragraph text until something
 * ends it and remembering whether a list is open. Text goes through escape_html before tags are
 * put around it.
 */
#include "app/update/notes_html.h"

#include <array>
#include <utility>
#include <vector>

#include "app/update/text_trim.h"
#include "ui/widgets/cue_text_format.h"

namespace qv::app::update {
namespace {

// Split at line feeds; a final line feed ends the last line rather than
// starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Notes with CRLF line ends would otherwise keep a carriage return on each line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string notes_html(std::string_view notes) {
  std::string out;
  std::string paragraph;
  bool in_list = false;
  auto flush_paragraph = [&] {
    if (paragraph.empty()) return;
    out += "<p>" + paragraph + "</p>";
    paragraph.clear();
  };
  // The blank in each marker keeps the levels apart: "## x" does not start with "# ", and "#x" is
  // ordinary text.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kHeadings{
      {{"### ", "h3"}, {"## ", "h2"}, {"# ", "h1"}}};
  for (auto raw : lines_of(notes)) {
    const auto line = trim_blanks(raw);
    if (line.starts_with("- ") || line.starts_with("* ")) {
      flush_paragraph();
      if (!in_list) out += "<ul>";
      in_list = true;
      out += "<li>" + ui::widgets::escape_html(line.substr(2)) + "</li>";
      continue;
    }
    // A line that is not an item closes the list, even an empty one, so items separated by a blank
    // line end up in two lists.
    if (in_list) out += "</ul>";
    in_list = false;
    bool heading = false;
    for (const auto& [marker, tag] : kHeadings) {
      if (!line.starts_with(marker)) continue;
      flush_paragraph();
      out += "<" + std::string(tag) + ">" + ui::widgets::escape_html(line.substr(marker.size())) +
             "</" + std::string(tag) + ">";
      heading = true;
      break;
    }
    if (heading) continue;
    if (line.empty()) {
      flush_paragraph();
      continue;
    }
    // Adjacent text lines share one paragraph, joined by a line break.
    if (!paragraph.empty()) paragraph += "<br>";
    paragraph += ui::widgets::escape_html(line);
  }
  // At most one of the two is still open here: an item flushes the paragraph, and other lines
  // close the list.
  if (in_list) out += "</ul>";
  flush_paragraph();
  return out;
}

}  // namespace qv::app::update
