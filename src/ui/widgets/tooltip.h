// The window's one tooltip: a small floating label with the help text of the
// element under the pointer.
//
// Each window that has tooltips provides one TooltipStore as context and
// renders one global_tooltip at its root; widgets write the store through
// show and hide, and global_tooltip draws, measures and places it:
//
//   core::Scope window;
//   window.provide(std::make_shared<TooltipStore>());
//   ... global_tooltip(GlobalTooltipProps{}) once in the window's tree
//   ... in a widget: tasks.spawn(show on pointer enter), hide(store) on leave
//
// Windows without the store (clock, meters, cue text) get nothing from show
// and hide, and buttons there use the native title instead.
//
// A show whose element rectangle arrives after a later hide stays invisible:
// the pointer has already left the element by then.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "reactive/record.h"
#include "runtime/asio.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

// Coordinates are CSS pixels of the viewport, from the element's client
// rectangle, in 32-bit floats.
struct TooltipState {
  bool visible = false;
  std::string text{};
  float center_x = 0;
  float top_y = 0;
  float bottom_y = 0;
  bool operator==(const TooltipState&) const = default;
};

struct TooltipStore {
  reactive::Record<TooltipState> state;
  // Counts hides, so a show can tell that one came while it waited.
  std::uint64_t hides = 0;
};

// Shows `text` next to `element` once its rectangle has arrived: one write of
// the whole record. Does nothing without a store, an element or a text, when
// the rectangle request fails or gives a non-finite number, or when a hide
// came while it waited.
runtime::Task<void> show_tooltip(std::shared_ptr<TooltipStore> tooltip,
                                 std::optional<core::ElementRef> element, std::string text,
                                 std::stop_token stop = {});

// Makes the tooltip invisible; its text and place stay, so it fades out
// where it stands. Nothing without a store.
void hide_tooltip(TooltipStore* tooltip);

// The width-fitting script of the placement: the tooltip's width becomes its
// widest laid-out line, rounded up to a pixel. Answers the new width text.
inline constexpr std::string_view kTooltipFitScript =
    "const el = document.querySelector('.tooltip'); el.style.width = ''; const r = "
    "document.createRange(); r.selectNodeContents(el); el.style.width = "
    "Math.ceil(r.getBoundingClientRect().width) + 'px';";

// Window height used when the page does not answer.
inline constexpr float kFallbackWindowHeightPx = 800;

// The inline position texts for a tooltip of `width` x `height` at an element
// centred at `center_x` spanning `top_y` to `bottom_y`, in a window
// `window_height` tall: centred above or below, kept --padding inside the
// viewport's sides.
std::string tooltip_left(float center_x, float width);
std::string tooltip_top(float top_y, float bottom_y, float height, float window_height);

struct GlobalTooltipProps {
  bool operator==(const GlobalTooltipProps&) const = default;
};

// Takes the TooltipStore from the context; draws nothing without one.
core::VNode render_global_tooltip(const GlobalTooltipProps& props);
inline const core::FunctionComponent<GlobalTooltipProps> global_tooltip{"global_tooltip",
                                                                        render_global_tooltip};

}  // namespace qv::ui::widgets
