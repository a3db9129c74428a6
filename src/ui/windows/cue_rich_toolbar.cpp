/*
 * Renders the formatting buttons and gives each one a script to run in the page when clicked.
 * Bold, italic and underline use fixed scripts, while a swatch builds its script from a style
 * variable's name. All of them go through toolbar_button, which holds the page weakly and leaves
 * the selection in place for the command to act on.
 */
#include "ui/windows/cue_rich_toolbar.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/widgets/script_literal.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

VNode toolbar_button(std::string_view title, std::string_view caption,
                     std::function<void(core::PageHost&)> run,
                     const std::weak_ptr<core::PageHost>& page) {
  return el("button")
      .attr("type", "button")
      .attr("class", "button horizontal")
      .attr("title", std::string(title))
      .on(core::EventType::mousedown, [](const core::PageEvent&) {}, {.prevent_default = true})
      .on(core::EventType::click,
          [page, run = std::move(run)](const core::PageEvent&) {
            // The page may be gone by the time of the click; the button then does nothing.
            if (auto p = page.lock()) run(*p);
          },
          {.stop_propagation = true})
      .child(core::text(std::string(caption)));
}

}  // namespace

std::string cue_rich_fore_color_script(std::string_view variable) {
  // foreColor needs a real colour, not a variable's name, so the script looks the value up first.
  // The name is inserted as a quoted script literal, and trim removes the white space that a
  // custom property's value can carry.
  return "document.execCommand('styleWithCSS', false, true);"
         "var c = getComputedStyle(document.body).getPropertyValue(" +
         widgets::script_literal(variable) +
         ").trim();"
         "document.execCommand('foreColor', false, c);";
}

void cue_rich_apply_theme_fore_color(core::PageHost& page, std::string_view variable) {
  page.eval(cue_rich_fore_color_script(variable));
}

VNode render_cue_rich_formatting_toolbar(const CueRichToolbarProps&) {
  const std::weak_ptr<core::PageHost> page = core::use_page();
  auto script = [](std::string_view text) {
    // Captures only a view, which is enough because the scripts passed in are constants that live
    // as long as the program.
    return [text](core::PageHost& p) { p.eval(std::string(text)); };
  };
  std::vector<VNode> format;
  format.push_back(toolbar_button("Bold", "B", script(kCueRichBoldScript), page).key("bold"));
  format.push_back(toolbar_button("Italic", "I", script(kCueRichItalicScript), page).key("italic"));
  format.push_back(
      toolbar_button("Underline", "U", script(kCueRichUnderlineScript), page).key("underline"));
  std::vector<VNode> swatches;
  for (const CueRichSwatch& swatch : kCueRichSwatches) {
    auto apply = [variable = swatch.variable](core::PageHost& p) {
      cue_rich_apply_theme_fore_color(p, variable);
    };
    // The swatch classes in the table are all different, so each can serve as its key.
    swatches.push_back(el("div")
                           .key(std::string(swatch.swatch_class))
                           .attr("class", "cue-rich-swatch " + std::string(swatch.swatch_class))
                           .child(toolbar_button(swatch.title, "", apply, page)));
  }
  return el("div")
      .attr("class", "cue-rich-toolbar")
      .child(el("div")
                 .attr("class", "cue-rich-toolbar-group cue-rich-toolbar-format")
                 .children(std::move(format)))
      .child(el("div").attr("class", "cue-rich-toolbar-group").children(std::move(swatches)));
}

}  // namespace qv::ui::windows
