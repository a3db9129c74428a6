// The live read-out of one timecode source: its clock's frame as
// "HH:MM:SS:FF" (";" before the frames at 29.97 drop-frame), refreshed every
// 40 ms, re-rendering only when the text changes. The clocks are the show's
// (state::ShowRegistries, from the context). A source without a clock, or
// whose clock does not run, shows the placeholder.
//
//   row.append(timecode_display(TimecodeDisplayProps{source.id}).key(source.id));
//
// Renders one "timecode-display" element. UI thread; the clocks are read
// without locks.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "timecode/clock.h"
#include "ui/core/component.h"

namespace qv::ui::widgets {

inline constexpr std::chrono::milliseconds kTimecodeDisplayPeriod{40};

struct TimecodeDisplayProps {
  std::string source_id;
  bool operator==(const TimecodeDisplayProps&) const = default;
};

extern const core::FunctionComponent<TimecodeDisplayProps> timecode_display;

// The text for a source's clock now; null: the source has no clock.
std::string timecode_display_text(const timecode::TcState* clock);

}  // namespace qv::ui::widgets
