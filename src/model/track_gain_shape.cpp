/*
 * Computes two independent gains for an audio track: compute_volume counts in frames and lets the
 * quietest ramp win, while automation_gain works in seconds and turns a dB envelope into a linear
 * factor. Neither keeps state between calls. The stop fade's countdown belongs to the caller and
 * advances by one per call, so compute_volume has to run once per frame while a stop fade is
 * present.
 */
#include "model/track_gain_shape.h"

#include <algorithm>
#include <cmath>

#include "model/gain_limits.h"

namespace qv::model {

namespace {

// Stops at 0, since an unsigned difference would wrap to a huge frame count for a position before
// its origin.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// n / d capped at 1, as f32; d > 0.
float fraction(std::uint64_t n, std::uint64_t d) {
  if (n >= d) return 1.0f;
  return static_cast<float>(static_cast<double>(n) / static_cast<double>(d));
}

}  // namespace

float compute_volume(std::uint64_t position, std::uint64_t ramp_origin, std::uint64_t fade_in_start,
                     std::uint64_t fade_in_frames, std::uint64_t fade_out_frames, std::uint64_t end,
                     FadeCurve fade_in_curve, FadeCurve fade_out_curve,
                     std::optional<std::uint64_t>& stop_fade_left, std::uint64_t stop_fade_total,
                     FadeCurve stop_curve) noexcept {
  // The square root gives an equal-power rise: 64 of 256 frames in, the fraction is 0.25 and the
  // gain 0.5.
  float gain = std::sqrt(fraction(minus(position, ramp_origin), kStartRampFrames));

  if (fade_in_frames > 0 && minus(position, fade_in_start) < fade_in_frames) {
    const float x = fraction(minus(position, fade_in_start), fade_in_frames);
    gain = std::min(gain, fade_gain(fade_in_curve, x));
  }
  // Past the end the distance is 0, so the fade holds at x = 0 rather than wrapping.
  if (end > 0 && fade_out_frames > 0 && minus(end, position) <= fade_out_frames) {
    const float x = fraction(minus(end, position), fade_out_frames);
    gain = std::min(gain, fade_gain(fade_out_curve, x));
  }
  if (stop_fade_left) {
    // Uses the count before it is lowered: with a total of 4, successive calls see x = 1, 0.75,
    // 0.5, 0.25, then 0 for as long as the value stays present.
    const float x = stop_fade_total > 0 ? fraction(*stop_fade_left, stop_fade_total) : 0.0f;
    gain = std::min(gain, fade_gain(stop_curve, x));
    if (*stop_fade_left > 0) --*stop_fade_left;
  }
  return std::clamp(gain, 0.0f, 1.0f);
}

float automation_gain(std::span<const AutomationPoint> points, float time_s) noexcept {
  if (points.empty()) return 1.0f;
  float gain_db = 0.0f;
  // The negated comparison also sends a NaN time_s here, to the first point's gain.
  if (points.size() == 1 || !(time_s > points.front().position_s)) {
    gain_db = points.front().gain_db;
  } else if (time_s >= points.back().position_s) {
    gain_db = points.back().gain_db;
  } else {
    // First point whose time is not below t, searched in [1, n - 1] so that
    // an unsorted list still yields a neighbour pair inside the list.
    std::size_t lo = 1;
    std::size_t hi = points.size() - 1;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (points[mid].position_s < time_s) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const AutomationPoint& a = points[lo - 1];
    const AutomationPoint& b = points[lo];
    // Equal times take the earlier point's gain instead of dividing by zero. Between 0 dB at 1 s
    // and -6 dB at 3 s, time 2 s gives f = 0.5 and -3 dB.
    const float f = b.position_s > a.position_s
                        ? (time_s - a.position_s) / (b.position_s - a.position_s)
                        : 0.0f;
    gain_db = a.gain_db + (b.gain_db - a.gain_db) * f;
  }
  // Above the editor's top the file is damaged; hold it there. A NaN stays
  // NaN and becomes silence below.
  if (gain_db > kMaxAutomationGainDb) gain_db = kMaxAutomationGainDb;
  const float gain = std::pow(10.0f, gain_db / 20.0f);
  return std::isfinite(gain) ? gain : 0.0f;
}

}  // namespace qv::model
