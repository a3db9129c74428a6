// The field in which a time is typed as timecode HH:MM:SS:FF at a given
// frame rate. A digit mask in the page keeps the text's shape: a digit
// overwrites the next digit position, Backspace zeroes the one before,
// anything else that would insert or delete is refused. Every input event
// reports the parsed time.
//
//   timecode_input(TimecodeInputProps{
//       .value = go.startoverride, .rate = rate,
//       .onchange = [](model::Duration d) { ... write it ... },
//   })
//
// The field's text is written by the owner only while it does not have the
// focus and only when the formatted value changes, so typing is never
// overwritten. Ids are "timecode-input-N" from a process-wide counter.
// UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "model/duration.h"
#include "model/frame_rate.h"
#include "ui/core/component.h"

namespace qv::ui::widgets::timecode_input {

// The value as timecode: its seconds times the real rate, rounded to the
// nearest frame ("00:00:01:12" for 1.5 s at 24 fps; ";" before the frames
// at 29.97 drop-frame).
std::string format_value(model::Duration value, model::FrameRate rate);
// Four groups split at ":" and ";" (a group that is no number counts 0),
// each capped (23 h, 59 min, 59 s, the last frame label), drop-frame labels
// counted back to frames; anything but four groups, or a negative count,
// gives zero.
model::Duration parse(std::string_view text, model::FrameRate rate);
// The page script that installs the digit mask on the field with this id.
std::string digit_mask_script(std::string_view id);
// Writes `text` into the field unless it is missing, focused or holds it.
std::string sync_script(std::string_view id, std::string_view text);

struct TimecodeInputProps {
  model::Duration value{};
  model::FrameRate rate = model::FrameRate::Fps25;
  core::Callback<void(model::Duration)> onchange{};
  bool operator==(const TimecodeInputProps&) const = default;
};

core::VNode render_timecode_input(const TimecodeInputProps& props);
inline const core::FunctionComponent<TimecodeInputProps> timecode_input{"timecode_input",
                                                                        render_timecode_input};

}  // namespace qv::ui::widgets::timecode_input
