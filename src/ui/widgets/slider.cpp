/*
 * Renders a range input in a touch wrapper and turns mouse, pen and touch drags into values for
 * the owner's callback. Mounting and resizing measure the wrapper, and the measured width feeds
 * the thumb geometry that decides whether a press counts as a grab. Pointer drags take their
 * values from the native input's events, while touch drags compute them from the finger's
 * position. Both paths share one set of signals: `dragging` decides whether a render shows the
 * drag value or the owner's value, so a drag value is stored before the flag is raised.
 */
#include "ui/widgets/slider.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <variant>

#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {
namespace {

using core::OwnedSignal;

// Captured by value in handlers and tasks; the copies share the same signals, so a change made in
// one is seen by the next render. `left` and `grab_offset` are only peeked, as no markup depends
// on them.
struct SliderState {
  OwnedSignal<double> drag_value;
  OwnedSignal<bool> dragging;
  OwnedSignal<double> left;
  OwnedSignal<double> width;
  OwnedSignal<double> grab_offset;
  core::ElementRef element;
};

// Tests only the two fields that are stored; y and height play no part in a horizontal slider.
bool slider_rect_finite(const core::Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.width);
}

// Writes left and width from the wrapper's rectangle; false when it could
// not be measured.
runtime::Task<bool> measure_slider(SliderState state, std::stop_token stop) {
  if (!state.element.is_mounted()) co_return false;
  auto rect = co_await state.element.client_rect(stop);
  if (!rect || !slider_rect_finite(*rect)) co_return false;
  state.left.set(rect->x);
  state.width.set(rect->width);
  co_return true;
}

// `percent` and `value` are those of the render that handled the touch, so the thumb is tested
// where the user saw it.
runtime::Task<void> start_touch_drag(SliderState state, double x, double percent, double value,
                                     std::stop_token stop) {
  // Measured again for each touch, because scrolling can move the wrapper without resizing it and
  // `left` would then be stale.
  if (!co_await measure_slider(state, stop)) co_return;
  const double width = state.width.peek();
  if (width <= 0) co_return;
  // Signed distance from thumb centre to finger. With width 222, percent 50 and left 10 the centre
  // is at 111 + 10 = 121, so a touch at 130 gives 9 and counts as a grab.
  const double offset = x - (slider_thumb_center(width, percent) + state.left.peek());
  if (std::abs(offset) > kSliderTouchReachPx) co_return;  // a scroll, not a grab
  // Kept for the whole drag so that the thumb does not jump to centre itself under the finger.
  state.grab_offset.set(offset);
  state.drag_value.set(value);
  // Raised last: touch moves are ignored until this is true, and by then the offset and start
  // value are in place.
  state.dragging.set(true);
}

// The result points into the event, so copy what is needed before the handler returns. Null for
// other event kinds and for an empty touch list; further fingers are ignored.
const core::TouchPoint* first_touch(const core::PageEvent& e) {
  const auto* touch = std::get_if<core::TouchEvent>(&e.detail);
  return touch && !touch->touches.empty() ? &touch->touches.front() : nullptr;
}

}  // namespace

// With shown 0.8, cap 0.5 and a range of 0 to 1 this gives 50. When max equals min the division
// yields NaN or infinity, and the finite test turns either into 0.
double slider_percent(double shown, double cap, double min, double max) {
  const double percent = (std::min(shown, cap) - min) / (max - min) * 100;
  return std::isfinite(percent) ? percent : 0;
}

// `to_chars` ignores the locale, so the decimal separator is a point, as CSS needs. The buffer has
// room for the longest finite double in this format, about 309 digits before the point.
std::string slider_fill_style(double percent) {
  std::array<char, 400> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), percent,
                                          std::chars_format::fixed, 1);
  const std::string text = error == std::errc{} ? std::string(buffer.data(), end) : "0.0";
  return "--slider-fill: " + text + "%";
}

// The centre travels the width less one thumb, starting half a thumb in: for width 222 it runs
// from 11 at 0 percent to 211 at 100.
double slider_thumb_center(double width, double percent) {
  return (width - kSliderThumbWidthPx) * percent / 100 + kSliderThumbWidthPx / 2;
}

core::VNode render_default_slider(const DefaultSliderProps& props) {
  const SliderState state{
      core::use_signal(props.value), core::use_signal(false),
      core::use_signal(0.0),         core::use_signal(0.0),
      core::use_signal(0.0),         core::use_first([] {
                            return core::ElementRef(); })};
  core::TaskScope& tasks = core::use_tasks();

  const bool dragging = state.dragging.get();
  const double width = state.width.get();
  // A limit above max has no effect, since the smaller of the two wins.
  const double cap = props.limit ? std::min(*props.limit, props.max) : props.max;
  const double shown = dragging ? state.drag_value.get() : props.value;
  const double percent = slider_percent(shown, cap, props.min, props.max);

  // Measuring awaits the page, so it runs as a task. Setting `width` renders again, which
  // refreshes the data attributes and the width the press test captured.
  const auto measure = [state, tasks = &tasks](const core::PageEvent&) {
    tasks->spawn([state](std::stop_token stop) -> runtime::Task<void> {
      (void)co_await measure_slider(state, stop);
    });
  };

  auto input = core::el("input")
                   .attr("type", "range")
                   .attr("step", "any")
                   .attr("class", dragging ? "slider dragging" : "slider ")
                   .attr("min", shortest_text(props.min))
                   .attr("max", shortest_text(props.max))
                   .prop("value", shortest_text(shown), core::PropMode::always)
                   .attr("style", slider_fill_style(percent))
                   // For the page's thumb test, which must refuse a press during the
                   // event.
                   .attr("data-width", shortest_text(width))
                   .attr("data-percent", shortest_text(percent))
                   .on(
                       core::EventType::pointerdown,
                       [&props, state, width, percent](const core::PageEvent& e) {
                         const auto* pointer = std::get_if<core::PointerEvent>(&e.detail);
                         const double x = pointer ? pointer->offset_x : 0;
                         // Before the first measurement the width is 0 and the test is skipped, so
                         // a press anywhere starts the drag. With width 222 at 50 percent the
                         // centre is 111: a press at 126 is 15 away and starts nothing.
                         if (width > 0 && std::abs(x - slider_thumb_center(width, percent)) >
                                              kSliderPointerReachPx) {
                           return;  // the page prevented it: not on the thumb
                         }
                         // Starts from the owner's value, so the thumb stays put when the render
                         // switches to the drag value.
                         state.drag_value.set(props.value);
                         state.dragging.set(true);
                       },
                       {}, "slider_thumb")
                   .on(core::EventType::pointerup,
                       [state](const core::PageEvent&) { state.dragging.set(false); })
                   .on(core::EventType::input, [&props, state, cap](const core::PageEvent& e) {
                     const auto* text = std::get_if<core::TextEvent>(&e.detail);
                     const auto parsed = text ? parse_finite(text->value) : std::nullopt;
                     if (!parsed) return;
                     // The native input spans up to max, so the cap has to be applied here.
                     const double v = std::min(*parsed, cap);
                     state.drag_value.set(v);
                     props.onchange(v);
                   });

  return core::el("div")
      .attr("class", "slider-touch fill")
      .ref(state.element)
      .on(core::EventType::mounted, measure)
      .on(core::EventType::resize, measure)
      .on(core::EventType::touchstart,
          [state, percent, value = props.value, tasks = &tasks](const core::PageEvent& e) {
            const core::TouchPoint* touch = first_touch(e);
            if (!touch) return;
            // The touch position is copied into the task, which may outlive the event.
            tasks->spawn([state, x = touch->client_x, percent, value](std::stop_token stop) {
              return start_touch_drag(state, x, percent, value, stop);
            });
          })
      .on(
          core::EventType::touchmove,
          [&props, state, cap](const core::PageEvent& e) {
            const core::TouchPoint* touch = first_touch(e);
            if (!state.dragging.peek() || !touch) return;
            const double width = state.width.peek();
            if (width <= 0) return;
            // The inverse of `slider_thumb_center`. Continuing the example, a finger at 150 gives
            // (150 - 9 - 10 - 11) / 200 = 0.6. The floor of 1 avoids dividing by zero when the
            // wrapper is no wider than the thumb, and the clamp holds a finger beyond either end.
            const double fraction = std::clamp((touch->client_x - state.grab_offset.peek() -
                                                state.left.peek() - kSliderThumbWidthPx / 2) /
                                                   std::max(width - kSliderThumbWidthPx, 1.0),
                                               0.0, 1.0);
            // The fraction covers the full range and the cap cuts it afterwards: 0.6 of 0 to 1
            // with a cap of 0.5 reports 0.5.
            const double v = std::min(props.min + (props.max - props.min) * fraction, cap);
            state.drag_value.set(v);
            props.onchange(v);
          },
          {}, "slider_touchmove")
      .on(core::EventType::touchend, [state](const core::PageEvent&) { state.dragging.set(false); })
      .on(core::EventType::touchcancel,
          [state](const core::PageEvent&) { state.dragging.set(false); })
      .child(std::move(input));
}

}  // namespace qv::ui::widgets
