/*
 * Renders an overlay and a popup while the caller's position signal holds a point. Mounting the
 * popup spawns fit_menu, which measures popup and window and writes a shift into the offset
 * signal; the next render subtracts that shift from the point. A click on either element, Escape,
 * or a right-click on the overlay closes the menu by emptying position, and an effect then resets
 * the offset for the next opening.
 */
#include "ui/widgets/context_menu.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/widgets/dropdown.h"
#include "ui/widgets/measure.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageEvent;

// A negative overflow means the popup already fits on that axis, and a NaN or infinity from the
// measurement must not reach the style.
double menu_shift(double overflow) {
  return std::isfinite(overflow) ? std::max(overflow, 0.0) : 0.0;
}

// Measures the popup and the window once, then moves the popup inside.
// A failed request leaves it where the caller put it.
runtime::Task<void> fit_menu(core::ElementRef popup, std::weak_ptr<core::PageHost> weak_page,
                             MenuPoint at, core::OwnedSignal<MenuPoint> offset,
                             std::stop_token stop) {
  auto rect = co_await popup.client_rect(stop);
  if (!rect) co_return;
  auto page = weak_page.lock();
  if (!page) co_return;
  auto measuring = page->eval_await(std::string(kWindowSizeScript), stop);
  auto answer = co_await std::move(measuring);
  // Checked after the last wait, so a stopped task writes no offset.
  if (!answer || stop.stop_requested()) co_return;
  const auto size = window_size_of(*answer);
  if (!size) co_return;
  offset.set(context_menu_offset(at, rect->width, rect->height, size->first, size->second));
}

}  // namespace

std::string context_menu_style(MenuPoint at, MenuPoint offset) {
  return "left: " + shortest_text(at.first - offset.first) +
         "px; top: " + shortest_text(at.second - offset.second) + "px;";
}

MenuPoint context_menu_offset(MenuPoint at, double width, double height, double window_width,
                              double window_height) {
  // A 200 by 300 popup at (900, 100) in a 1000 by 800 window gives (100, 0), so it is drawn at
  // left 800, top 100.
  return {menu_shift(at.first + width - window_width),
          menu_shift(at.second + height - window_height)};
}

core::VNode render_context_menu(const ContextMenuProps& props) {
  const core::OwnedSignal<MenuPoint> offset = core::use_signal(MenuPoint{0, 0});
  const core::ElementRef popup_ref = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  const std::weak_ptr<core::PageHost> page = core::use_page();

  use_closed_by_escape([position = props.position] { return position.get().has_value(); },
                       [position = props.position] { position.set(std::nullopt); });

  // Every opening starts unshifted at the caller's point.
  core::use_effect([position = props.position, offset] {
    if (!position.get() && offset.peek() != MenuPoint{0, 0}) offset.set(MenuPoint{0, 0});
    return core::Cleanup{};
  });

  const std::optional<MenuPoint> at = props.position.get();
  // The use_ calls all stand above this return, so a closed menu makes the same ones as an open
  // one.
  if (!at) return core::VNode();
  auto close = [position = props.position](const PageEvent&) { position.set(std::nullopt); };
  const core::ListenerFlags swallow{.prevent_default = true, .stop_propagation = true};

  // A right-click inside the popup is swallowed by an empty handler, so the menu stays open and no
  // browser menu appears.
  auto popup = core::el("div")
                   .attr("class", "context-menu-popup")
                   .style(context_menu_style(*at, offset.get()))
                   .ref(popup_ref)
                   .on(EventType::mounted,
                       [popup_ref, page, offset, point = *at, tasks = &tasks](const PageEvent&) {
                         // fit_menu takes its arguments by value, so its coroutine frame holds
                         // copies and needs nothing from this handler while it waits.
                         tasks->spawn([=](std::stop_token stop) {
                           return fit_menu(popup_ref, page, point, offset, stop);
                         });
                       })
                   .on(EventType::click, close)
                   .on(
                       EventType::contextmenu, [](const PageEvent&) {}, swallow);
  // Calling an empty std::function would throw, so a menu without children is drawn as an empty
  // popup.
  if (props.children) popup.append(props.children());

  std::vector<core::VNode> parts;
  parts.push_back(core::el("div")
                      .attr("class", "context-menu-overlay")
                      .on(EventType::click, close)
                      .on(EventType::contextmenu, close, swallow));
  parts.push_back(std::move(popup));
  return core::fragment(std::move(parts));
}

core::VNode render_context_menu_item(const ContextMenuItemProps& props) {
  return core::el("div")
      .attr("class", "context-menu-item")
      .on(EventType::click, [&props](const PageEvent& e) { props.onclick(e); })
      .child(core::el("div").attr("class", "label").child(core::text(props.text)));
}

}  // namespace qv::ui::widgets
