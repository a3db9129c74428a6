/*
 * Turns presses, moves and key messages into a seek along a target's width, and draws its marker.
 * The listeners of with_seek_handlers measure the target and pass an armed press to the callbacks;
 * seek_started and seek_geometry store such values in the owner's SeekState. handle_seek_message
 * then follows page moves against the stored left edge and width, and gives out row and fraction
 * on release. Target and owner share no signals, so the owner has to connect the callbacks and
 * pass `cmd_held` in at each render.
 */
#include "ui/rows/seek_gesture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "model/ui_values.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::rows {

using core::EventType;
using core::PageEvent;
using model::Duration;

namespace {

// No count of held keys is kept: letting go of ControlLeft matches even while ControlRight is
// still down.
bool is_modifier_release(const nlohmann::json& code) {
  if (!code.is_string()) return false;
  const auto& c = code.get_ref<const std::string&>();
  return c == "MetaLeft" || c == "MetaRight" || c == "ControlLeft" || c == "ControlRight";
}

template <class V>
void write_seek_if_changed(const core::OwnedSignal<V>& signal, V value) {
  // A repeated keydown, or moves clamped at the same edge, bring an equal value and set nothing.
  if (signal.peek() != value) signal.set(std::move(value));
}

// Asks for the target's client rectangle and reports its geometry.
runtime::Task<void> measure_target(core::ElementRef ref, core::OwnedSignal<double> left,
                                   core::OwnedSignal<double> width,
                                   std::function<void(double, double, double)> ongeometry,
                                   std::stop_token stop) {
  auto rect = co_await ref.client_rect(stop);
  // A stop may be requested during the wait, so it is checked before the first signal is written.
  if (!rect || stop.stop_requested()) co_return;
  width.set(rect->width);
  left.set(rect->x);
  if (ongeometry) ongeometry(rect->x, rect->width, rect->height);
}

}  // namespace

double clamp_fraction(double fraction) {
  // Tested first because std::clamp hands a NaN back unchanged. Otherwise -0.2 gives 0 and 1.7
  // gives 1.
  if (std::isnan(fraction)) return 0.0;
  return std::clamp(fraction, 0.0, 1.0);
}

Duration duration_at(Duration length, double fraction) {
  // A quarter of 200 s gives 50 s; a product that Duration cannot hold falls back to zero.
  return Duration::from_seconds_f64(fraction * length.as_seconds_f64()).value_or(Duration());
}

void SeekState::retire_seek() const {
  seek_row.retire();
  seek_fraction.retire();
  seek_left.retire();
  seek_width.retire();
  cmd_held.retire();
}

std::optional<SeekRelease> handle_seek_message(const SeekState& s, const nlohmann::json& m) {
  if (!m.is_object()) return std::nullopt;
  auto type_it = m.find("type");
  if (type_it == m.end() || !type_it->is_string()) return std::nullopt;
  const auto& type = type_it->get_ref<const std::string&>();
  if (type == "keydown") {
    auto ctrl = m.find("ctrl");
    if (ctrl != m.end() && ctrl->is_boolean() && ctrl->get<bool>()) {
      write_seek_if_changed(s.cmd_held, true);
    }
  } else if (type == "keyup") {
    auto code = m.find("code");
    if (code == m.end() || !is_modifier_release(*code)) return std::nullopt;
    write_seek_if_changed(s.cmd_held, false);
    // With the row cleared here, the mouse release that follows finds no seek and reports nothing.
    if (s.seek_row.peek()) {
      s.seek_row.set(std::nullopt);
      s.seek_fraction.set(0.0);
    }
  } else if (type == "mouseup") {
    if (const std::optional<std::size_t> row = s.seek_row.peek()) {
      // Copied before the reset below, which would otherwise make each release report 0.
      // `cmd_held` stays as it is, so the next press can seek again.
      const double f = s.seek_fraction.peek();
      s.seek_row.set(std::nullopt);
      s.seek_fraction.set(0.0);
      return SeekRelease{*row, f};
    }
  } else if (type == "mousemove") {
    if (!s.seek_row.peek()) return std::nullopt;
    auto x = m.find("pageX");
    if (x == m.end() || !x->is_number()) return std::nullopt;
    const double width = s.seek_width.peek();
    // Written as a negation so that a NaN width is refused along with zero and negative ones.
    if (!(width > 0)) return std::nullopt;
    // With left 100 and width 400, pageX 200 gives 0.25, and pageX 50 gives -0.125, clamped to 0.
    write_seek_if_changed(s.seek_fraction,
                          clamp_fraction((x->get<double>() - s.seek_left.peek()) / width));
  }
  return std::nullopt;
}

void seek_started(const SeekState& s, std::size_t row, double left, double width, double page_x) {
  s.seek_row.set(row);
  s.seek_left.set(left);
  s.seek_width.set(width);
  s.seek_fraction.set(width > 0 ? clamp_fraction((page_x - left) / width) : 0.0);
}

void seek_geometry(const SeekState& s, std::size_t row, double left, double width) {
  // An empty `seek_row` equals no row, so this also returns when nothing is being seeked. The
  // fraction is left alone until the next move.
  if (s.seek_row.peek() != row) return;
  s.seek_left.set(left);
  s.seek_width.set(width);
}

SeekTarget use_seek_target() {
  auto left = core::use_signal(0.0);
  auto width = core::use_signal(0.0);
  auto hover = core::use_signal<std::optional<double>>(std::nullopt);
  const core::ElementRef& ref = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  // Shared, so the copy held by the press listener and the one in the returned target are the same
  // flag.
  auto started = core::use_first([] { return std::make_shared<bool>(false); });
  return SeekTarget{ref, left, width, hover, &tasks, started};
}

core::VNode with_seek_handlers(core::VNode node, const SeekTarget& t, SeekTargetInput in) {
  // Both flags are captured by value below: the listeners act on the state of the render that made
  // them.
  const bool seekable = in.enabled;
  const bool cmd = in.cmd_held;
  return std::move(node)
      .ref(t.ref)
      .on(EventType::mounted,
          [tasks = t.tasks, ref = t.ref, left = t.left, width = t.width,
           cb = in.ongeometry](const PageEvent&) {
            tasks->spawn([ref, left, width, cb](std::stop_token stop) {
              // measure_target takes its arguments by value, so the coroutine owns copies and does
              // not depend on this closure's captures.
              return measure_target(ref, left, width, cb, stop);
            });
          })
      .on(EventType::resize,
          [left = t.left, width = t.width, cb = in.ongeometry](const PageEvent& e) {
            const auto* size = std::get_if<core::ResizeEvent>(&e.detail);
            if (!size || !std::isfinite(size->width)) return;
            width.set(size->width);
            // A resize event carries no position, so the left edge reported is the last one
            // measured.
            if (cb) cb(left.peek(), size->width, size->height);
          })
      .on(EventType::mousedown,
          [seekable, cmd, needs_width = in.press_needs_width, left = t.left, width = t.width,
           started = t.press_started_seek, cb = std::move(in.onpress)](const PageEvent& e) {
            *started = false;
            // The flag is already cleared at this point, so a press refused by the checks below
            // cannot keep the true of an earlier seek.
            const auto* p = std::get_if<core::PointerEvent>(&e.detail);
            if (!p || !seekable || !cmd) return;
            if (needs_width && !(width.peek() > 0)) return;
            *started = true;
            if (cb) cb(left.peek(), width.peek(), p->page_x);
          })
      .on(EventType::mousemove,
          [seekable, cmd, left = t.left, width = t.width,
           hover = t.hover_fraction](const PageEvent& e) {
            const auto* p = std::get_if<core::PointerEvent>(&e.detail);
            if (!p) return;
            if (seekable && cmd) {
              const double w = width.peek();
              if (!(w > 0)) return;
              const double at = clamp_fraction((p->page_x - left.peek()) / w);
              if (hover.peek() != at) hover.set(at);
            } else if (hover.peek()) {
              hover.set(std::nullopt);
            }
          })
      .on(EventType::mouseleave, [hover = t.hover_fraction](const PageEvent&) {
        if (hover.peek()) hover.set(std::nullopt);
      });
}

std::optional<double> marker_fraction(const SeekTarget& t, bool seeking, double seek_fraction,
                                      bool cmd_held) {
  if (seeking) return seek_fraction;
  // The hover fraction can outlast the modifier until the next move or leave; this test hides the
  // marker meanwhile.
  if (cmd_held) return t.hover_fraction.get();
  return std::nullopt;
}

core::VNode seek_time_bar(Duration length, std::optional<double> fraction) {
  if (length.is_zero() || !fraction) return core::VNode();
  // Position and time both use the clamped value: 0.25 of 200 s stands at 25% and shows 50 s.
  const double at = clamp_fraction(*fraction);
  return core::el("div")
      .attr("class", "seek-time-bar")
      .style("left: " + widgets::shortest_text(at * 100) + "%;")
      .child(core::el("span").child(core::text(model::format_duration(duration_at(length, at)))));
}

}  // namespace qv::ui::rows
