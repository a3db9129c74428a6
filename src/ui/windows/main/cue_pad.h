// One pad of the pad view: a cue's number, group badge and name, its
// elapsed and remaining time, and its progress as a fill from the left.
//
//   cue_pad(CuePadProps{.links = links, .index = 3, .cmd_held = held, ...})
//
// Class "pad {playing} {finished} {seeking} {seek-ready}", each word empty
// when it does not apply ("playing" also while seeking; "seek-ready" with
// Ctrl held and no seek on this pad). While seeking the pad shows the seek
// position, what remains after it and the fill at that fraction; while
// playing the page animates the fill from "data-started-at" and
// "data-duration" and the times are elapsed and "-" remaining, which the
// page moves on each second from "data-times-from"; idle it shows only the
// length. Times are whole seconds ("HH:MM:SS").
//
// Gestures (seek_gesture.h): the pad measures itself on mount and resize and
// reports (left, width); with Ctrl held a press reports (left, width, page
// x), also before it was measured (width 0), and moving over it shows the
// marker at the pointer. A click selects the cue without scrolling, then
// starts the guarded GO from its start; not with Ctrl held at render time,
// nor when its press started a seek (Ctrl let go before the mouse).
//
// A stale index draws nothing. Live answers come from the window's
// model::RowPlayback context. UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ui/core/component.h"
#include "ui/windows/main/pad_view.h"

namespace qv::ui::windows {

struct CuePadProps {
  std::shared_ptr<const PadViewLinks> links{};
  std::size_t index = 0;  // the cue's place in the project
  bool cmd_held = false;
  bool seeking = false;  // dragged now, or its released seek still pending
  double seek_fraction = 0.0;
  core::Callback<void(double left, double width, double page_x)> onseekstart{};
  core::Callback<void(double left, double width)> onseekresize{};
  bool operator==(const CuePadProps&) const = default;
};

extern const core::FunctionComponent<CuePadProps> cue_pad;

// "pad " and the four class words joined by single blanks.
std::string pad_class(bool playing, bool finished, bool seeking, bool seek_ready);

}  // namespace qv::ui::windows
