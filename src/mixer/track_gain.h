// The gain of one track frame: fade gain × slewed volume × gain automation.
//
// compute_volume is a pure function shared with the offline bounce, so that
// a bounced file and live playback fade the same way. All of it is safe on
// the render thread: no allocation, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "model/fade_curve.h"
#include "model/track.h"

namespace qv::mixer {

// A start ramp hides the click of a track that starts mid-waveform.
inline constexpr std::uint64_t kStartRampFrames = 256;
// A track without a fade-out still fades over this many frames before its end.
inline constexpr std::uint64_t kDefaultFadeOutFrames = 256;
// Largest change of the slewed gain per frame: 0 to 1 takes 960 frames
// (20 ms at 48 kHz), fast enough to follow a fader, slow enough not to click.
inline constexpr double kSlewPerFrame = 1.0 / 960.0;

// Fade gain of the frame at `position`, in [0, 1]: the smallest of the start
// ramp, the fade-in, the fade-out before `end` (0 = no end) and the stop
// fade. A present `stop_fade_left` above 0 is lowered by one. Callers pass a
// fade-out of 0 as kDefaultFadeOutFrames with EqualPower.
float compute_volume(std::uint64_t position, std::uint64_t ramp_origin, std::uint64_t fade_in_start,
                     std::uint64_t fade_in_frames, std::uint64_t fade_out_frames, std::uint64_t end,
                     model::FadeCurve fade_in_curve, model::FadeCurve fade_out_curve,
                     std::optional<std::uint64_t>& stop_fade_left, std::uint64_t stop_fade_total,
                     model::FadeCurve stop_curve) noexcept;

// The volume the slewed gain moves towards: 0 on standby, else the product
// of the three volumes. A NaN, infinite or negative volume gives 0.
double target_gain(bool standby, double track_volume, double output_volume,
                   double second_output_volume) noexcept;

// One frame's step of the slewed gain towards `target`.
double slew_gain(double gain, double target) noexcept;

// Linear gain of a gain envelope at `time_s`, interpolated in dB; 1 without
// points. Unsorted points or equal times never index out of the list; a NaN
// or infinite result is silence.
float automation_gain(std::span<const model::AutomationPoint> points, float time_s) noexcept;

}  // namespace qv::mixer
