// The clock window's content: the wall clock filling the window and, under
// it, a live read-out of every timecode source of the project, in project
// order. The window floats above other windows while the main window has the
// focus, and returns to the normal level when it loses it. Escape closes it
// (the window root offers every key to the window's dialog first).
//
//   contents.set(WindowKind::clock, [](const WindowProps& p) {
//     return clock_window(ClockWindowProps{p.store});
//   });
//
// Layout: "clock-window full overflow-hidden" with "--tc-count: {n}",
// holding "clock-fit" (the clock) and, with sources, "clock-timecodes" of
// "clock-timecode" rows (the name, then the read-out). UI thread only.
#pragma once

#include <memory>

#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct ClockWindowProps {
  std::shared_ptr<state::GlobalStore> store;
  bool operator==(const ClockWindowProps&) const = default;
};

extern const core::FunctionComponent<ClockWindowProps> clock_window;

}  // namespace qv::ui::windows
