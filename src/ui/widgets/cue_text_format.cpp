/*
 * Turns stored cue text into markup: text that looks like HTML passes through, plain text is
 * escaped, and the markup functions then sanitise either result.
 */
#include "ui/widgets/cue_text_format.h"

#include "project/cue_html.h"

namespace qv::ui::core {

SanitizedHtml sanitize_html(std::string_view html) {
  return SanitizedHtml(project::sanitize_cue_html(html));
}

}  // namespace qv::ui::core

namespace qv::ui::widgets {

std::string cue_text_display_html(std::string_view text) {
  if (looks_like_html(text)) return std::string(text);
  return project::plain_cue_text_html(text);
}

std::string cue_text_editor_seed(std::string_view text) {
  if (looks_like_html(text)) return std::string(text);
  return "<div>" + project::plain_cue_text_html(text) + "</div>";
}

core::SanitizedHtml cue_text_markup(std::string_view text) {
  // Sanitised after the choice, because the HTML branch returns the stored text unescaped.
  return core::sanitize_html(cue_text_display_html(text));
}

core::SanitizedHtml cue_text_editor_markup(std::string_view text) {
  return core::sanitize_html(cue_text_editor_seed(text));
}

}  // namespace qv::ui::widgets
