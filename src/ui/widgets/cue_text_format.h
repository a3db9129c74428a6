// A cue's stored text is plain text or HTML. These decide which, and give
// the HTML that shows or edits it:
//
//   cue_text_display_html("A & B\nC")   // "A &amp; B<br>C"
//   cue_text_editor_seed("A & B\nC")    // "<div>A &amp; B<br>C</div>"
//   cue_text_display_html("<b>Hi</b>") // unchanged: it looks like HTML
//
// Their results are not yet safe for a page: cue_text_markup (and every
// other way into inner_html) passes them through the one sanitiser,
// ui::core::sanitize_html, defined here over project::sanitize_cue_html.
// The stored text itself is never rewritten.
#pragma once

#include <string>
#include <string_view>

#include "project/cue_html.h"
#include "project/markup_escape.h"
#include "ui/core/dom_ops.h"

namespace qv::ui::widgets {

// For text content only: '"' '&' '<' '>' become entities, every other
// character (the apostrophe and non-ASCII included) stays. Values in page
// scripts go in as JSON literals instead.
using project::escape_html;

// Whether the stored text is HTML (project/cue_html.h gives the rules):
// "<3 >" is HTML; "<3" and "a < b and c > d" are not.
using project::looks_like_html;

// HTML as it stands; plain text escaped with each line feed as "<br>" (a
// carriage return stays where it is).
std::string cue_text_display_html(std::string_view text);

// For the rich-text editor: HTML as it stands; plain text as in
// cue_text_display_html, inside "<div>…</div>".
std::string cue_text_editor_seed(std::string_view text);

// What a cue text display puts into the page: the display HTML, sanitised.
core::SanitizedHtml cue_text_markup(std::string_view text);
// What the rich-text editor is loaded with: the editor seed, sanitised.
core::SanitizedHtml cue_text_editor_markup(std::string_view text);

}  // namespace qv::ui::widgets
