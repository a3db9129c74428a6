// The formatting toolbar above the cue text editor: bold, italic, underline
// and five colour swatches. Each button formats the page's current selection
// through the browser's editing commands; the editable element then reports
// its new HTML itself.
//
//   cue_rich_formatting_toolbar({})
//   cue_rich_apply_theme_fore_color(page, "--cue-rich-color-red");
//
// Pressing a button keeps the page's focus and selection (mouse down has its
// default prevented); a click goes no further than its button. Colours are
// resolved from the body's computed style when the command runs, so the
// HTML stores the theme's value of that moment, not the variable.
// UI thread only.
#pragma once

#include <array>
#include <string_view>

#include "ui/core/component.h"
#include "ui/core/page_host.h"

namespace qv::ui::windows {

// "styleWithCSS" first, so the browser writes inline styles rather than
// presentational tags.
inline constexpr std::string_view kCueRichBoldScript =
    "document.execCommand('styleWithCSS', false, true); "
    "document.execCommand('bold', false, null);";
inline constexpr std::string_view kCueRichItalicScript =
    "document.execCommand('styleWithCSS', false, true); "
    "document.execCommand('italic', false, null);";
inline constexpr std::string_view kCueRichUnderlineScript =
    "document.execCommand('styleWithCSS', false, true); "
    "document.execCommand('underline', false, null);";

struct CueRichSwatch {
  std::string_view title;
  std::string_view swatch_class;
  std::string_view variable;  // the style variable whose value is applied
};

inline constexpr std::array<CueRichSwatch, 5> kCueRichSwatches{{
    {"Red", "cue-rich-swatch-red", "--cue-rich-color-red"},
    {"Blue", "cue-rich-swatch-blue", "--cue-rich-color-blue"},
    {"Yellow", "cue-rich-swatch-yellow", "--cue-rich-color-yellow"},
    {"Green", "cue-rich-swatch-green", "--cue-rich-color-green"},
    {"Default text color", "cue-rich-swatch-default", "--text-color-light"},
}};

// The script that colours the selection with the named variable's value.
std::string cue_rich_fore_color_script(std::string_view variable);
// Evaluates it without waiting.
void cue_rich_apply_theme_fore_color(core::PageHost& page, std::string_view variable);

struct CueRichToolbarProps {
  bool operator==(const CueRichToolbarProps&) const = default;
};

core::VNode render_cue_rich_formatting_toolbar(const CueRichToolbarProps& props);
inline const core::FunctionComponent<CueRichToolbarProps> cue_rich_formatting_toolbar{
    "cue_rich_formatting_toolbar", render_cue_rich_formatting_toolbar};

}  // namespace qv::ui::windows
