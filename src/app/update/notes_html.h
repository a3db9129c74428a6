// Release notes, one idea per line, as the HTML the update offer shows:
//
//   notes_html("## Fixes\n- one\n- two\nThanks")
//     // "<h2>Fixes</h2><ul><li>one</li><li>two</li></ul><p>Thanks</p>"
//
// Lines are trimmed. "- " and "* " start list items; "# ", "## " and "### "
// headings; an empty line ends a paragraph; other lines join the pending
// paragraph with "<br>". Everything else is text, escaped.
#pragma once

#include <string>
#include <string_view>

namespace qv::app::update {

std::string notes_html(std::string_view notes);

}  // namespace qv::app::update
