/*
 * Builds the class text for the page body, wraps it in a script that is evaluated on a given page,
 * and draws the notice for a window without focus.
 */
#include "ui/widgets/theme.h"

namespace qv::ui::widgets {

std::string body_class(bool dark_mode, model::UiSize size) {
  // The space parts the theme from a size class; Normal adds no class and leaves it at the end,
  // where a class list ignores it.
  std::string text = dark_mode ? "dark " : "light ";
  switch (size) {
    case model::UiSize::Tiny:
      text += "ui-tiny";
      break;
    case model::UiSize::Small:
      text += "ui-small";
      break;
    case model::UiSize::Normal:
      break;
  }
  return text;
}

std::string body_class_script(bool dark_mode, model::UiSize size) {
  // The class text holds only fixed words: no escaping needed.
  return "document.body.className = \"" + body_class(dark_mode, size) + "\";";
}

void handle_dark_mode_change(core::PageHost& page, bool dark_mode, model::UiSize size) {
  page.eval(body_class_script(dark_mode, size));
}

core::VNode focus_overlay() {
  return core::el("div")
      .attr("class", "focus-overlay center-container vertical")
      .child(core::el("div").child(core::text("Window not in focus")))
      .child(core::el("div").child(core::text("Shortcuts won't work!")));
}

}  // namespace qv::ui::widgets
