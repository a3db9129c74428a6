// A standard button that opens a small panel of any content hanging from
// itself, with a caret pointing at the button.
//
// The caller owns the open flag, so it can close the panel itself (after an
// action inside it, say):
//
//   auto open = core::use_signal(false);
//   popup_button(PopupButtonProps{
//       .open = open,
//       .icon = icons::TAGS,
//       .hint = "Tags",
//       .children = [] { return tags_panel({}); },
//   })
//
// The panel hangs from the button's left edge, or from its right edge when
// the button's left edge lies right of the window's middle; it may grow to
// the room below (above, with `open_up`) less 24 px, but never less than
// 100 px; its scroll bar shows only when the content overflows. It stays
// invisible until placed, once per opening and on every window resize
// while open. A click anywhere outside the panel (the button included)
// closes it, and so does the main window's Escape (close_open_popup); its
// content is built anew on each opening.
//
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/core/component.h"
#include "ui/core/vnode.h"
#include "ui/widgets/button.h"

namespace qv::ui::widgets {

struct PopupButtonProps {
  // Whether the panel shows; the caller's signal.
  core::OwnedSignal<bool> open;
  // Handed to the button.
  std::string text{};
  std::string hint{};
  std::optional<std::string_view> icon{};
  bool toggled = false;
  ButtonType button_type = ButtonType::Default;
  // The panel opens above the button.
  bool open_up = false;
  // Builds the panel's content while it is open.
  std::function<core::VNode()> children{};
  // The content cannot be compared, so the button renders with its parent.
  bool operator==(const PopupButtonProps&) const { return false; }
};

// The panel's measured place.
struct PopupPlacement {
  bool right_aligned = false;
  double caret_x = 0;
  double max_height = 0;
  bool operator==(const PopupPlacement&) const = default;
};

// For a button at `button` in a window `width` x `height`.
PopupPlacement place_popup(const core::Rect& button, double width, double height, bool open_up);
// "max-height: 726px;--caret-x: 45px; visibility: visible;", each part only
// once measured ("visibility: hidden;" before).
std::string popup_panel_style(std::optional<double> max_height, std::optional<double> caret_x);

core::VNode render_popup_button(const PopupButtonProps& props);
inline const core::FunctionComponent<PopupButtonProps> popup_button{"popup_button",
                                                                    render_popup_button};

}  // namespace qv::ui::widgets
