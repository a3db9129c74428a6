// Arithmetic on timecode frame counts: a frame count is the number of frames
// since 00:00:00:00 at the rate's real speed, without gaps. Drop-frame skips
// labels, not frames, so labels appear only here, in text and on the wire.
//
//   format(FrameRate::Fps2997Df, 1800)    -> "00:01:00;02"
//   join(FrameRate::Fps2997Df, 0, 1, 0, 2) -> 1800
//   to_duration(FrameRate::Fps25, 50)     -> 2 s
//   parse(FrameRate::Fps25, "01:02:03:04") -> 93079
//
// Negative frame counts read as 0 everywhere; nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "model/frame_rate.h"

namespace qv::timecode {

using model::FrameRate;

// The label a frame count shows. Hours are not wrapped at 24.
struct TimecodeLabel {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t frames = 0;

  friend bool operator==(const TimecodeLabel&, const TimecodeLabel&) = default;
};

// Real-time safe: no allocation.
TimecodeLabel label_of(FrameRate rate, std::int64_t frames) noexcept;

// Frames divided by the real rate, rounded to the nearest nanosecond.
model::Duration to_duration(FrameRate rate, std::int64_t frames) noexcept;

// Clock fields to a frame count. Fields may lie outside their usual ranges;
// a negative result is 0 and one past the range saturates.
std::int64_t join(FrameRate rate, std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                  std::int64_t frames) noexcept;

// "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame; at least two digits each.
std::string format(FrameRate rate, std::int64_t frames);

// The frame count of a typed label. The text splits at every ":" and ";"
// into exactly four pieces (otherwise 0), each a signed decimal number (an
// empty or unreadable piece, or one beyond 64 bits, counts as 0), capped
// from above at 23 h, 59 min, 59 s and the rate's last frame label; a
// drop-frame label counts back its skipped labels, and a negative total is
// 0. Whatever the text holds, this gives a count and never fails.
std::int64_t parse(FrameRate rate, std::string_view text) noexcept;

}  // namespace qv::timecode
