// The push button of every window: an optional icon, an optional caption and
// an optional drop-down arrow, in one of three looks, with a hint shown in
// the window's tooltip (tooltip.h).
//
//   default_button(DefaultButtonProps{
//       .icon = icons::PLAY,
//       .hint = "Play the selected cue",
//       .onclick = [](const core::PageEvent&) { ... },
//   })
//
// A click stops at the button, so a clickable row around it does not see
// it; a press goes on (the row's drag handle starts a drag from it) and calls
// `ondrag` first. In a window without a tooltip store the hint becomes the
// native title. A disabled button takes no pointer events at all (the
// stylesheet), so it fires nothing and shows no tooltip.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/core/component.h"
#include "ui/core/page_event.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

enum class ButtonType : std::uint8_t { Default = 0, Flat = 1, Mini = 2 };

enum class ButtonTextAlign : std::uint8_t { Center = 0, Left = 1, Right = 2 };

struct DefaultButtonProps {
  ButtonType button_type = ButtonType::Default;
  // An icon's URL (icons.h).
  std::optional<std::string_view> icon{};
  bool toggled = false;
  std::string text{};
  std::string hint{};
  // Draws the caption block even when empty, and the arrow after it.
  bool dropdown = false;
  bool fill = false;
  bool disabled = false;
  ButtonTextAlign text_align = ButtonTextAlign::Center;
  core::Callback<void(const core::PageEvent&)> onclick{};
  core::Callback<void(const core::PageEvent&)> onblur{};
  core::Callback<void(const core::PageEvent&)> ondrag{};
  bool operator==(const DefaultButtonProps&) const = default;
};

// "button horizontal {} {} {} {}": toggled, look, hint, fill; four blanks
// with no flag set.
std::string button_class(ButtonType type, bool toggled, bool has_hint, bool fill);
// The caption block's class.
std::string button_caption_class(ButtonTextAlign align);

core::VNode render_default_button(const DefaultButtonProps& props);
inline const core::FunctionComponent<DefaultButtonProps> default_button{"default_button",
                                                                        render_default_button};

}  // namespace qv::ui::widgets
