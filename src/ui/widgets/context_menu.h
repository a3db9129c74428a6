// The right-click menu of every window: a popup of labelled entries at the
// pointer, closed by the next click anywhere.
//
// The caller owns the open state: a signal holding the point where the menu
// is open, in client pixels, which its own contextmenu handler writes (with
// the default action prevented); the menu writes none into it on closing.
//
//   auto menu_at = core::use_signal<std::optional<MenuPoint>>(std::nullopt);
//   el("div").on(EventType::contextmenu, [menu_at](const core::PageEvent& e) {
//       const auto& p = std::get<core::PointerEvent>(e.detail);
//       menu_at.set(MenuPoint{p.client_x, p.client_y});
//     }, {.prevent_default = true})
//   .child(context_menu(ContextMenuProps{
//       .position = menu_at,
//       .children = [] {
//         return core::fragment({context_menu_item({.text = "Copy", .onclick = ...})});
//       },
//   }))
//
// Once per opening the popup is measured with the window and moved left and
// up just enough to stay inside it (never right or down, so a popup larger
// than the window gets a negative left or top). An entry's click runs its
// handler and then bubbles on: the popup closes the menu and the elements
// around the menu still see the click. A right-click outside the popup
// closes the menu and reaches nothing else, so it does not reopen it there.
// The main window's Escape closes it too (close_open_popup); the menu
// handles no other keys.
//
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ui/core/component.h"
#include "ui/core/page_event.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

// A point of the window in client pixels.
using MenuPoint = std::pair<double, double>;

// "left: {x - dx}px; top: {y - dy}px;" with the numbers in shortest form.
std::string context_menu_style(MenuPoint at, MenuPoint offset);

// How far the popup moves left and up: (max(x + w - W, 0), max(y + h - H,
// 0)); a result that is not a finite number counts as 0.
MenuPoint context_menu_offset(MenuPoint at, double width, double height, double window_width,
                              double window_height);

struct ContextMenuProps {
  // None: closed. The caller's signal; the menu writes none into it.
  core::OwnedSignal<std::optional<MenuPoint>> position;
  // Builds the entries, normally context_menu_item nodes; called on every
  // render of the open menu.
  std::function<core::VNode()> children{};
  // The entries cannot be compared, so the menu renders with its parent.
  bool operator==(const ContextMenuProps&) const { return false; }
};

core::VNode render_context_menu(const ContextMenuProps& props);
inline const core::FunctionComponent<ContextMenuProps> context_menu{"context_menu",
                                                                    render_context_menu};

struct ContextMenuItemProps {
  std::string text{};
  core::Callback<void(const core::PageEvent&)> onclick{};
  bool operator==(const ContextMenuItemProps&) const = default;
};

core::VNode render_context_menu_item(const ContextMenuItemProps& props);
inline const core::FunctionComponent<ContextMenuItemProps> context_menu_item{
    "context_menu_item", render_context_menu_item};

}  // namespace qv::ui::widgets
