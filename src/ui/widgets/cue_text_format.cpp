#include "ui/widgets/cue_text_format.h"

#include <algorithm>
#include <array>

#include "platform/utf8.h"
#include "project/cue_html.h"

namespace qv::ui::core {

SanitizedHtml sanitize_html(std::string_view html) {
  return SanitizedHtml(project::sanitize_cue_html(html));
}

}  // namespace qv::ui::core

namespace qv::ui::widgets {
namespace {

// Unicode's White_Space property, all 25 of them.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view without_leading_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const platform::Utf8Char ch = platform::utf8_char_at(text, i);
    if (!ch.valid || !is_unicode_white_space(ch.code_point)) break;
    i += ch.bytes;
  }
  return text.substr(i);
}

std::string escaped_with_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool looks_like_html(std::string_view text) {
  const std::string_view trimmed = without_leading_white_space(text);
  if (trimmed.starts_with('<') && trimmed.find('>') != std::string_view::npos) return true;
  if (text.find("</") != std::string_view::npos) return true;
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  constexpr std::array<std::string_view, 11> kTags = {
      "<span", "<div", "<br", "<font", "<b>", "<i>", "<u>", "<strong", "<em>", "<p>", "<p "};
  return std::ranges::any_of(
      kTags, [&](std::string_view tag) { return lowered.find(tag) != std::string::npos; });
}

std::string cue_text_display_html(std::string_view text) {
  if (looks_like_html(text)) return std::string(text);
  return escaped_with_breaks(text);
}

std::string cue_text_editor_seed(std::string_view text) {
  if (looks_like_html(text)) return std::string(text);
  return "<div>" + escaped_with_breaks(text) + "</div>";
}

core::SanitizedHtml cue_text_markup(std::string_view text) {
  return core::sanitize_html(cue_text_display_html(text));
}

}  // namespace qv::ui::widgets
