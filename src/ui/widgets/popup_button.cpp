/*
 * Draws a button and, while the caller's open signal is true, an overlay and a panel. The
 * overlay's resize event starts place_panel, which measures the button and fills the signals that
 * position the panel and make it visible. The scroll area's own events start check_overflow, which
 * decides the scrollable class. Closing clears the caret and height, so each opening measures
 * afresh.
 */
#include "ui/widgets/popup_button.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

#include "ui/widgets/dropdown.h"
#include "ui/widgets/measure.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::OwnedSignal;
using core::PageEvent;

// The room kept free at the window edge, and the least height allowed.
constexpr double kPopupEdgePx = 24;
// Takes precedence over the edge margin: 110 px of room would leave 86, and the panel still gets
// 100.
constexpr double kPopupMinHeightPx = 100;

struct PopupState {
  core::ElementRef container;
  core::ElementRef scroll_area;
  OwnedSignal<bool> right_aligned;
  OwnedSignal<std::optional<double>> caret_x;
  OwnedSignal<std::optional<double>> max_height;
  OwnedSignal<bool> scrollable;
};

// The state comes by value because a coroutine keeps its own copy across co_await, while a
// reference could outlive its target.
runtime::Task<void> place_panel(PopupState s, double width, double height, bool open_up,
                                std::stop_token stop) {
  if (!s.container.is_mounted()) co_return;
  auto rect = co_await s.container.client_rect(stop);
  // Checked after the wait because the panel may have gone meanwhile; a stopped task must not
  // write the signals.
  if (!rect || !finite_rect(*rect) || stop.stop_requested()) co_return;
  const PopupPlacement p = place_popup(*rect, width, height, open_up);
  s.right_aligned.set(p.right_aligned);
  s.caret_x.set(p.caret_x);
  s.max_height.set(p.max_height);
}

runtime::Task<void> check_overflow(PopupState s, std::stop_token stop) {
  if (!s.scroll_area.is_mounted()) co_return;
  auto size = co_await s.scroll_area.scroll_size(stop);
  if (!size || stop.stop_requested()) co_return;
  auto rect = co_await s.scroll_area.client_rect(stop);
  if (!rect || stop.stop_requested()) co_return;
  // Browsers round the scroll height to whole pixels while the rectangle keeps fractions, so 300
  // against 299.6 must not count as overflow.
  s.scrollable.set(size->height > rect->height + 1);
}

}  // namespace

PopupPlacement place_popup(const core::Rect& button, double width, double height, bool open_up) {
  // For a button at y 500, 30 high, in a height of 800, there is 270 of room below and 500 above,
  // giving limits of 246 and 476.
  const double room = open_up ? button.y : height - (button.y + button.height);
  // Compares the middle of the width with the button's left edge: at width 1000, x 600 aligns
  // right and x 500 does not. The caret is measured from the button's own left edge.
  return {.right_aligned = width * 0.5 < button.x,
          .caret_x = button.width * 0.5,
          .max_height = std::max(room - kPopupEdgePx, kPopupMinHeightPx)};
}

std::string popup_panel_style(std::optional<double> max_height, std::optional<double> caret_x) {
  std::string style;
  if (max_height) style += "max-height: " + shortest_text(*max_height) + "px;";
  if (caret_x) {
    style += "--caret-x: " + shortest_text(*caret_x) + "px; visibility: visible;";
  } else {
    // A missing caret doubles as the mark for "not measured yet". Hidden visibility, unlike
    // display none, keeps the panel laid out, so its scroll area can be measured meanwhile.
    style += "visibility: hidden;";
  }
  return style;
}

core::VNode render_popup_button(const PopupButtonProps& props) {
  const PopupState s{core::use_first([] { return core::ElementRef(); }),
                     core::use_first([] { return core::ElementRef(); }),
                     core::use_signal(false),
                     core::use_signal<std::optional<double>>(std::nullopt),
                     core::use_signal<std::optional<double>>(std::nullopt),
                     core::use_signal(false)};
  core::TaskScope& tasks = core::use_tasks();

  use_closed_by_escape([open = props.open] { return open.get(); },
                       [open = props.open] { open.set(false); });

  // A reopened panel stays hidden until measured again, never drawn with
  // the previous caret.
  core::use_effect([open = props.open, s] {
    // The alignment and scrollable flags keep their last values; only the caret and height are
    // cleared, and only if set.
    if (!open.get()) {
      if (s.caret_x.peek()) s.caret_x.set(std::nullopt);
      if (s.max_height.peek()) s.max_height.set(std::nullopt);
    }
    return core::Cleanup{};
  });

  auto container = core::el("div").attr("class", "popup-button-container").ref(s.container);
  container.append(default_button(DefaultButtonProps{
      .button_type = props.button_type,
      .icon = props.icon,
      .toggled = props.toggled,
      .text = props.text,
      .hint = props.hint,
      .onclick = [open = props.open](const PageEvent&) { open.set(!open.peek()); },
  }));
  // The use_ calls all stand above this return, so a render makes the same ones whether open or
  // closed. Keep new ones above it as well.
  if (!props.open.get()) return container;

  auto overlay =
      core::el("div")
          .attr("class", "popup-button-overlay")
          .on(EventType::resize,
              [&props, s, tasks = &tasks](const PageEvent& e) {
                const auto* size = std::get_if<core::ResizeEvent>(&e.detail);
                if (!size || !std::isfinite(size->width) || !std::isfinite(size->height)) return;
                // The lambda is no coroutine itself: it passes its captures on as arguments, which
                // place_panel's frame copies, so the task needs neither the event nor the lambda
                // afterwards.
                tasks->spawn([s, width = size->width, height = size->height,
                              open_up = props.open_up](std::stop_token stop) {
                  return place_panel(s, width, height, open_up, stop);
                });
              })
          .on(EventType::click, [open = props.open](const PageEvent&) { open.set(false); });

  // Serves two events: mounted for the first layout, resize for later changes such as a new height
  // limit.
  auto overflow = [s, tasks = &tasks](const PageEvent&) {
    tasks->spawn([s](std::stop_token stop) { return check_overflow(s, stop); });
  };
  auto scroll = core::el("div")
                    .attr("class", std::string("popup-button-scroll ") +
                                       (s.scrollable.get() ? "scrollable" : ""))
                    .ref(s.scroll_area)
                    .on(EventType::mounted, overflow)
                    .on(EventType::resize, overflow);
  if (props.children) scroll.append(props.children());

  auto panel = core::el("div")
                   .attr("class", std::string("popup-button-content ") +
                                      (s.right_aligned.get() ? "right-aligned" : "") + " " +
                                      (props.open_up ? "open-up" : ""))
                   .style(popup_panel_style(s.max_height.get(), s.caret_x.get()))
                   .child(std::move(scroll));
  // The panel is the overlay's sibling, not its child, so a click inside the panel does not bubble
  // to the overlay's handler and close it.
  return std::move(container).child(std::move(overlay)).child(std::move(panel));
}

}  // namespace qv::ui::widgets
