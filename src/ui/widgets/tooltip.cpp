/*
 * Shows a tooltip from a shared TooltipStore in two stages. show_tooltip measures the target
 * element and publishes the text with its anchor; render_global_tooltip draws that record, and its
 * effect starts place_tooltip, which measures the drawn tooltip and sets its position through
 * signals that render it again. hide_tooltip clears the visible flag and raises a counter, by
 * which a show still waiting for its measurement learns that it is out of date.
 */
#include "ui/widgets/tooltip.h"

#include <cassert>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "ui/core/page_host.h"
#include "ui/widgets/measure.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {
namespace {

using core::OwnedSignal;

// CSS values written by place_tooltip after a render and read by the next one; an empty width
// means none has been fitted yet.
struct TooltipPlace {
  OwnedSignal<std::string> left;
  OwnedSignal<std::string> top;
  OwnedSignal<std::string> width;
};

// Fits the width, then places the tooltip from its measured size and the
// window's height. Earlier runs are not cancelled: the last to finish wins.
runtime::Task<void> place_tooltip(std::weak_ptr<core::PageHost> weak_page, core::ElementRef element,
                                  TooltipPlace place, float center_x, float top_y, float bottom_y,
                                  std::stop_token stop) {
  auto page = weak_page.lock();
  if (!page) co_return;
  // The added return reads el, so the fit script must leave a variable of that name in scope.
  auto fitting = page->eval_await(std::string(kTooltipFitScript) + " return el.style.width;", stop);
  auto fitted = co_await std::move(fitting);
  // The style attribute is rewritten on every render, so the fitted width is
  // part of it from now on.
  if (fitted && fitted->is_string()) place.width.set(fitted->get<std::string>());
  // The tooltip may have left the page during the wait. Its size is read only after the fit, since
  // both left and top depend on it.
  if (!element.is_mounted()) co_return;
  auto rect = co_await element.client_rect(stop);
  if (!rect || !finite_rect(*rect)) co_return;
  const auto width = static_cast<float>(rect->width);
  const auto height = static_cast<float>(rect->height);
  place.left.set(tooltip_left(center_x, width));

  // Stays in use when the page is gone, the call fails or the answer is no finite number.
  float window_height = kFallbackWindowHeightPx;
  if (auto alive = weak_page.lock()) {
    auto answer = co_await alive->eval_await("return window.innerHeight;", stop);
    if (answer && answer->is_number()) {
      const auto v = static_cast<float>(answer->get<double>());
      if (std::isfinite(v)) window_height = v;
    }
  }
  place.top.set(tooltip_top(top_y, bottom_y, height, window_height));
}

}  // namespace

// The arguments are taken by value because the coroutine goes on after its caller's own variables
// may be gone.
runtime::Task<void> show_tooltip(std::shared_ptr<TooltipStore> tooltip,
                                 std::optional<core::ElementRef> element, std::string text,
                                 std::stop_token stop) {
  if (!tooltip || !element || text.empty()) co_return;
  // A hide during the measurement changes this count, and the late show is then dropped. The
  // visible flag could not tell, being false both before and after such a hide.
  const std::uint64_t hides = tooltip->hides;
  auto rect = co_await element->client_rect(stop);
  if (!rect || !finite_rect(*rect) || tooltip->hides != hides) co_return;
  const auto x = static_cast<float>(rect->x);
  const auto y = static_cast<float>(rect->y);
  const auto width = static_cast<float>(rect->width);
  const auto height = static_cast<float>(rect->height);
  tooltip->state.set(TooltipState{.visible = true,
                                  .text = std::move(text),
                                  .center_x = width * 0.5f + x,
                                  .top_y = y,
                                  .bottom_y = y + height});
}

// The count rises even when nothing is visible, to stop a pending show. Text and anchor stay as
// they were, so the tooltip doesn't change or move as it disappears.
void hide_tooltip(TooltipStore* tooltip) {
  if (!tooltip) return;
  ++tooltip->hides;
  tooltip->state.set(&TooltipState::visible, false);
}

// Centre 100 and width 60 give a left of 70 px, held within the padding on both sides. If the
// window is too narrow for both limits, CSS clamp lets the left one win.
std::string tooltip_left(float center_x, float width) {
  const float left = center_x - 0.5f * width;
  return "clamp(var(--padding), " + shortest_text(left) + "px, calc(100vw - " +
         shortest_text(width) + "px - var(--padding)))";
}

// Below the target if it fits, else above. With top 560, bottom 580 and height 30 the sum is 618:
// a 600 px window puts it above, one of 618 px or more below.
std::string tooltip_top(float top_y, float bottom_y, float height, float window_height) {
  // A fixed 8 px, whatever the size's --padding.
  if (bottom_y + 8.0f + height > window_height) {
    return "calc(" + shortest_text(top_y) + "px - var(--padding) - " + shortest_text(height) +
           "px)";
  }
  return "calc(" + shortest_text(bottom_y) + "px + var(--padding))";
}

core::VNode render_global_tooltip(const GlobalTooltipProps&) {
  const std::shared_ptr<TooltipStore> store = core::use_context<TooltipStore>();
  assert(store && "global_tooltip belongs in a window that provides a TooltipStore");
  const core::ElementRef element = core::use_first([] { return core::ElementRef(); });
  const TooltipPlace place{core::use_signal<std::string>("0px"),
                           core::use_signal<std::string>("0px"), core::use_signal<std::string>("")};
  core::TaskScope& tasks = core::use_tasks();
  const std::weak_ptr<core::PageHost> page = core::use_page();

  core::use_effect([store, element, place, page, tasks = &tasks] {
    if (!store) return core::Cleanup{};
    // Every field is read before the early return so that the effect depends on them all. The text
    // is read for that alone: a new text has another size and needs a new placement.
    const auto& record = store->state;
    const bool visible = record.get(&TooltipState::visible);
    (void)record.get(&TooltipState::text);
    const float center_x = record.get(&TooltipState::center_x);
    const float top_y = record.get(&TooltipState::top_y);
    const float bottom_y = record.get(&TooltipState::bottom_y);
    if (!visible) return core::Cleanup{};
    // Copies the handles and coordinates, as the task outlives this run of the effect.
    tasks->spawn([=](std::stop_token stop) {
      return place_tooltip(page, element, place, center_x, top_y, bottom_y, stop);
    });
    return core::Cleanup{};
  });

  // Comes after the hooks, so they run in the same order on each render. Where assert is compiled
  // out, a missing store draws nothing.
  if (!store) return core::VNode();
  // A hidden tooltip stays in the page at opacity 0, so it keeps a layout that can be measured.
  const bool visible = store->state.get(&TooltipState::visible);
  std::string style = "left: " + place.left.get() + "; top: " + place.top.get() +
                      "; opacity: " + (visible ? "1" : "0") + ";";
  if (const std::string& width = place.width.get(); !width.empty()) {
    style += " width: " + width + ";";
  }
  return core::el("div")
      .attr("class", "tooltip")
      .ref(element)
      .style(std::move(style))
      .child(core::text(store->state.get(&TooltipState::text)));
}

}  // namespace qv::ui::widgets
