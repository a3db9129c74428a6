// Gain shapes of one audio track over time: start ramp, fades, stop fade and
// gain automation. Pure functions shared by live playback and the offline
// bounce, so that a bounced file fades exactly as the track plays. Safe on
// the render thread: no allocation, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "model/fade_curve.h"
#include "model/track.h"

namespace qv::model {

// Every start rises from silence over this many frames, from the file's
// first frame too: a file need not begin at zero, and a start mid-waveform
// would click.
inline constexpr std::uint64_t kStartRampFrames = 256;
// A track without a fade-out still fades over this many frames before its end.
inline constexpr std::uint64_t kDefaultFadeOutFrames = 256;
// Fade gain of the frame at `position`, in [0, 1]: the smallest of the start
// ramp, the fade-in, the fade-out before `end` (0 = no end) and the stop
// fade. A present `stop_fade_left` above 0 is lowered by one. Callers pass a
// fade-out of 0 as kDefaultFadeOutFrames with EqualPower.
float compute_volume(std::uint64_t position, std::uint64_t ramp_origin, std::uint64_t fade_in_start,
                     std::uint64_t fade_in_frames, std::uint64_t fade_out_frames, std::uint64_t end,
                     FadeCurve fade_in_curve, FadeCurve fade_out_curve,
                     std::optional<std::uint64_t>& stop_fade_left, std::uint64_t stop_fade_total,
                     FadeCurve stop_curve) noexcept;

// Linear gain of a gain envelope at `time_s`, interpolated in dB and held to
// at most kMaxAutomationGainDb; 1 without points. Unsorted points or equal
// times never index out of the list; a NaN or infinite result is silence.
float automation_gain(std::span<const AutomationPoint> points, float time_s) noexcept;

}  // namespace qv::model
