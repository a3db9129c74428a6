/*
 * Opens, places and closes the one list a window can show. A click on a widget copies its options
 * and starts a task that measures and then fills the host's `open` signal; the root's global list
 * follows that signal and draws the record, and a choice or a click on the overlay empties it.
 * Owner ids tie a record to the widget that opened it, so that a widget going away takes just its
 * own list along. Popups live beside the list in a stack on the same host, which the closing
 * functions unwind from the top.
 */
#include "ui/widgets/dropdown.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ui/widgets/button.h"
#include "ui/widgets/measure.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageEvent;

// Never reset: an owner id stays unique across every window of the run.
std::atomic<std::uint64_t> g_dropdown_owners{0};
// Tells a popup's entry from the others on the host's stack. Like the owner ids, these start at 1,
// because fetch_add returns the value before the addition.
std::atomic<std::uint64_t> g_popup_ids{0};

// The gap between widget and list, and the margin kept to the window edge.
constexpr double kDropdownGapPx = 4;
constexpr double kDropdownMarginPx = 8;
constexpr double kDropdownMaxHeightPx = 320;
// Applied after the upper bound and the room, so a list keeps this height limit even where the
// window offers less: 40 px of room still gives 80.
constexpr double kDropdownMinHeightPx = 80;
constexpr double kDropdownMinWidthPx = 160;

// What the click took from the widget's properties. Measuring takes time, and a render in between
// does not change what the list will show.
struct DropdownOpening {
  std::vector<DropdownOption> options;
  std::string value;
  std::function<void(std::string, std::string)> onchange;
  std::uint64_t owner = 0;
};

// Measures the widget, then the window, then opens the list. Ends with its
// widget: a widget removed meanwhile opens nothing.
runtime::Task<void> open_dropdown_list(std::shared_ptr<DropdownHost> host,
                                       core::ElementRef container,
                                       std::weak_ptr<core::PageHost> weak_page,
                                       DropdownOpening opening, std::stop_token stop) {
  if (!container.is_mounted()) co_return;
  auto rect = co_await container.client_rect(stop);
  // No rectangle, one with a value that is not finite, or a stop request: there is no place to
  // open the list at.
  if (!rect || !finite_rect(*rect) || stop.stop_requested()) co_return;
  double width = kDropdownFallbackWidthPx;
  double height = kDropdownFallbackHeightPx;
  // The fallback size stays in force when the page is gone, the script fails or its answer holds
  // no size.
  if (auto page = weak_page.lock()) {
    auto measuring = page->eval_await(std::string(kWindowSizeScript), stop);
    auto answer = co_await std::move(measuring);
    if (answer) {
      if (auto size = window_size_of(*answer)) std::tie(width, height) = *size;
    }
  }
  // The widget can go while the window is being measured. Its unmount handler has then already
  // run, so a list opened now would stay, with a handler that refers to properties that are gone.
  if (stop.stop_requested()) co_return;
  host->open.set(OpenDropdown{.options = std::move(opening.options),
                              .value = std::move(opening.value),
                              .onchange = std::move(opening.onchange),
                              .place = place_dropdown(*rect, width, height),
                              .owner = opening.owner});
}

// The first label whose value is `value`; empty when none is.
std::string first_label_of(const std::vector<DropdownOption>& options, const std::string& value) {
  auto it = std::ranges::find(options, value, &DropdownOption::first);
  return it == options.end() ? std::string() : it->second;
}

}  // namespace

// Example: a widget at x 1200, y 700, 100 x 30, in a 1280 x 800 window. Below are 800 - 730 - 4 -
// 8 = 58 px, above 700 - 12 = 688, so the list opens up with max_height 320, min_width 160, left
// 1280 - 160 - 8 = 1112 and anchor 800 - 700 + 4 = 104.
DropdownPlacement place_dropdown(const core::Rect& widget, double width, double height) {
  const double x = widget.x, y = widget.y, w = widget.width, h = widget.height;
  const double below = height - (y + h) - kDropdownGapPx - kDropdownMarginPx;
  const double above = y - kDropdownGapPx - kDropdownMarginPx;
  DropdownPlacement p;
  // Down is preferred: 320 px below are enough whatever the room above, and on equal room the list
  // opens down as well.
  p.open_up = below < std::min(above, kDropdownMaxHeightPx) && above > below;
  const double room = p.open_up ? above : below;
  p.max_height = std::max(std::min(room, kDropdownMaxHeightPx), kDropdownMinHeightPx);
  p.min_width = std::max(w, kDropdownMinWidthPx);
  // The left margin is applied last and wins in a window too narrow for the list, which then runs
  // over the right edge and not the left.
  p.left = std::max(std::min(x, width - p.min_width - kDropdownMarginPx), kDropdownMarginPx);
  p.anchor = p.open_up ? height - y + kDropdownGapPx : y + h + kDropdownGapPx;
  return p;
}

// One edge is fixed and the other is "auto", so the list grows away from its widget, up to the
// height limit.
std::string dropdown_list_style(const DropdownPlacement& place) {
  std::string style = "left: " + shortest_text(place.left) + "px; ";
  if (place.open_up) {
    style += "top: auto; bottom: " + shortest_text(place.anchor) + "px;";
  } else {
    style += "top: " + shortest_text(place.anchor) + "px; bottom: auto;";
  }
  style += " min-width: " + shortest_text(place.min_width) +
           "px; max-height: " + shortest_text(place.max_height) + "px;";
  return style;
}

std::string dropdown_container_class(bool fill) {
  return std::string("dropdown-container dropdown no-min-width ") + (fill ? "fill" : "");
}

std::shared_ptr<DropdownHost> use_dropdown_host() {
  auto host = core::use_first([] { return std::make_shared<DropdownHost>(); });
  core::provide_context(host);
  return host;
}

bool close_open_dropdown(DropdownHost* host) {
  // Read with peek(), so that a caller inside a render or an effect does not start to follow the
  // list.
  if (!host || !host->open.peek()) return false;
  host->open.set(std::nullopt);
  return true;
}

bool close_open_popup(DropdownHost* host) {
  if (close_open_dropdown(host)) return true;
  if (!host || host->popups.empty()) return false;
  // Taken out first: closing lets the popup's effect forget it again.
  OpenPopup last = std::move(host->popups.back());
  host->popups.pop_back();
  if (last.close) last.close();
  return true;
}

void use_closed_by_escape(std::function<bool()> is_open, std::function<void()> close) {
  const std::shared_ptr<DropdownHost> host = core::use_context<DropdownHost>();
  const std::uint64_t id = core::use_first([] { return g_popup_ids.fetch_add(1) + 1; });
  core::use_effect([host, id, is_open = std::move(is_open), close = std::move(close)] {
    // The host is tested first, so without one `is_open` is not called and no signal is followed.
    if (!host || !is_open()) return core::Cleanup{};
    host->popups.push_back({id, close});
    return core::Cleanup{[host, id] {
      // Erases by id, not by position, since popups can close in another order than they opened.
      // An entry that close_open_popup has already taken out is simply not found.
      std::erase_if(host->popups, [id](const OpenPopup& p) { return p.id == id; });
    }};
  });
}

core::VNode render_dropdown(const DropdownProps& props) {
  const std::shared_ptr<DropdownHost> host = core::use_context<DropdownHost>();
  const std::uint64_t owner = core::use_first([] { return g_dropdown_owners.fetch_add(1) + 1; });
  const core::ElementRef container = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  const std::weak_ptr<core::PageHost> page = core::use_page();
  // The list's handler reaches this widget's properties: it must not
  // outlive them.
  core::use_unmount([host, owner] {
    // Another widget may have opened the list by now; that one is left alone.
    if (host && host->open.peek() && host->open.peek()->owner == owner) {
      host->open.set(std::nullopt);
    }
  });

  auto onclick = [&props, host, owner, container, page, tasks = &tasks](const PageEvent&) {
    if (!host) return;
    // A click while a list is open, whichever widget opened it, closes that list and opens none.
    if (close_open_dropdown(host.get())) return;
    // Options and value are copied here, but `onchange` goes through `props` at the time of the
    // choice. That reference is why the list has to close when the widget goes.
    DropdownOpening opening{
        .options = props.options,
        .value = props.value,
        .onchange = [&props](
                        std::string value,
                        std::string label) { props.onchange(std::move(value), std::move(label)); },
        .owner = owner,
    };
    // Spawned in the widget's own task scope, whose stop token ends the measuring when the widget
    // is removed.
    tasks->spawn([host, container, page, opening = std::move(opening)](std::stop_token stop) {
      return open_dropdown_list(host, container, page, opening, stop);
    });
  };

  return core::el("div")
      .attr("class", dropdown_container_class(props.fill))
      .ref(container)
      .child(default_button(DefaultButtonProps{
          .text = first_label_of(props.options, props.value),
          .dropdown = true,
          .onclick = std::move(onclick),
      }));
}

core::VNode render_global_dropdown(const GlobalDropdownProps&) {
  const std::shared_ptr<DropdownHost> host = core::use_context<DropdownHost>();
  assert(host && "global_dropdown belongs under the component that called use_dropdown_host");
  // Where asserts are compiled out, a missing host draws nothing.
  if (!host) return core::VNode();
  // get() makes this component follow the record, so opening and closing redraw the list here and
  // not the widget that was clicked.
  const std::optional<OpenDropdown>& open = host->open.get();
  if (!open) return core::VNode();

  auto list = core::el("div")
                  .attr("class", "dropdown-content dropdown-global")
                  .style(dropdown_list_style(open->place));
  for (std::size_t i = 0; i < open->options.size(); ++i) {
    const auto& [value, label] = open->options[i];
    // The record is read at the click, so a list replaced meanwhile is not
    // answered with this one's handler.
    auto choose = [host, i](const PageEvent&) {
      const std::optional<OpenDropdown>& now = host->open.peek();
      // The record now open may be another one with fewer options, or none at all, so the index is
      // tested against it.
      if (!now || i >= now->options.size()) return;
      // Handler and option are copied out first: `now` refers into the signal, and clearing it
      // below destroys the record.
      auto onchange = now->onchange;
      auto [value, label] = now->options[i];
      host->open.set(std::nullopt);
      if (onchange) onchange(std::move(value), std::move(label));
    };
    list.append(
        core::el("div")
            .attr("class",
                  value == open->value ? "dropdown-link dropdown-current" : "dropdown-link")
            .on(EventType::click, std::move(choose))
            .child(core::el("div").attr("class", "label nowrap-elipsis").child(core::text(label))));
  }
  std::vector<core::VNode> parts;
  // The overlay is the list's sibling, not its parent, so a click on an entry does not bubble into
  // this handler.
  parts.push_back(
      core::el("div")
          .attr("class", "dropdown-overlay dropdown-global-overlay")
          .on(EventType::click, [host](const PageEvent&) { host->open.set(std::nullopt); }));
  parts.push_back(std::move(list));
  return core::fragment(std::move(parts));
}

}  // namespace qv::ui::widgets
