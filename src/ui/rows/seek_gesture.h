// Seeking with the primary modifier held (Ctrl on Linux, Command on macOS),
// shared by the row lists and the main window's pads: the owner's state and
// page messages, and the target's side (a row or a pad).
//
// Owner (the list, the pad view): a "keydown" with "ctrl" true arms; a keyup
// of either Control or Meta key disarms and cancels a seek in progress
// without a report. A press on a target starts a seek at the pointer's
// fraction of the target's width; page mouse moves follow it (a target of
// zero width keeps fraction 0); the page's mouse release reports (target,
// fraction).
//
// Target: it measures its client rectangle on mount and its width on every
// resize and reports them; while armed, moving over it sets the hover
// fraction under the pointer and a press reports its left edge, width and
// the pointer's page x. The marker ("seek-time-bar") shows the time at the
// seek while seeking, else at the hover while armed, never at length zero.
//
//   const SeekState& s = ...;                       // the owner's, made once
//   if (auto r = handle_seek_message(s, message)) play(r->target, r->fraction);
//   ... in a target's render:
//   SeekTarget t = use_seek_target();
//   node = with_seek_handlers(std::move(node), t, {...});
//
// UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "model/duration.h"
#include "ui/core/component.h"

namespace qv::ui::rows {

// A fraction kept within 0..1; not a number gives 0.
double clamp_fraction(double fraction);
// `fraction` (0..1) of `length`, to the nanosecond.
model::Duration duration_at(model::Duration length, double fraction);

// The owner's gesture state. `seek_row` names the target by the owner's
// index (a list's item, a pad's cue).
struct SeekState {
  core::OwnedSignal<std::optional<std::size_t>> seek_row{std::nullopt};
  core::OwnedSignal<double> seek_fraction{0.0};
  core::OwnedSignal<double> seek_left{0.0};
  core::OwnedSignal<double> seek_width{0.0};
  core::OwnedSignal<bool> cmd_held{false};

  void retire_seek() const;
};

struct SeekRelease {
  std::size_t row;
  double fraction;
  bool operator==(const SeekRelease&) const = default;
};

// One page message; the seek released by a "mouseup", if any. Anything
// else, a field of another type, or a value that is not an object with a
// text "type", changes nothing.
std::optional<SeekRelease> handle_seek_message(const SeekState& s, const nlohmann::json& message);
// A target's press: the seek starts on `row`.
void seek_started(const SeekState& s, std::size_t row, double left, double width, double page_x);
// A target's new geometry, taken only while that target is being seeked.
void seek_geometry(const SeekState& s, std::size_t row, double left, double width);

// The target's own state, 0 and none until measured and hovered.
struct SeekTarget {
  core::ElementRef ref;
  core::OwnedSignal<double> left;
  core::OwnedSignal<double> width;
  core::OwnedSignal<std::optional<double>> hover_fraction;
  core::TaskScope* tasks = nullptr;
  // Whether the last press on the target started a seek; its click (which
  // may come after the modifier was let go) is then no plain click.
  std::shared_ptr<bool> press_started_seek;
};

// Hooks: the ref, the signals and the component's task scope.
SeekTarget use_seek_target();

struct SeekTargetInput {
  bool enabled = true;    // false: only the measuring listeners
  bool cmd_held = false;  // as rendered
  // Whether a press on a target not measured yet (width 0) is ignored.
  bool press_needs_width = true;
  std::function<void(double left, double width, double page_x)> onpress;
  std::function<void(double left, double width, double height)> ongeometry;
};

// `node` with the ref and the mounted, resize, mousedown, mousemove and
// mouseleave listeners. A failed measurement changes nothing.
core::VNode with_seek_handlers(core::VNode node, const SeekTarget& t, SeekTargetInput in);

// Where the marker shows: the seek fraction while seeking, else the hover
// while armed (read, and so followed, only then).
std::optional<double> marker_fraction(const SeekTarget& t, bool seeking, double seek_fraction,
                                      bool cmd_held);
// The marker at `fraction` of `length`: "seek-time-bar" styled "left: {%}%;"
// with the time in a span; the empty node at length zero or without a
// fraction.
core::VNode seek_time_bar(model::Duration length, std::optional<double> fraction);

}  // namespace qv::ui::rows
