/*
 * Turns three volume settings into one bounded target and moves the current gain towards it by a
 * fixed step per call.
 */
#include "mixer/track_gain.h"

#include <algorithm>
#include <cmath>

#include "model/gain_limits.h"

namespace qv::mixer {

double target_gain(bool standby, double track_volume, double output_volume,
                   double second_output_volume) noexcept {
  if (standby) return 0.0;
  for (const double v : {track_volume, output_volume, second_output_volume}) {
    if (!std::isfinite(v) || v < 0.0) return 0.0;
  }
  const double product = std::min(track_volume, model::kMaxTrackVolume) *
                         (std::min(output_volume, model::kMaxOutputVolume) *
                          std::min(second_output_volume, model::kMaxOutputVolume));
  return std::isfinite(product) ? product : 0.0;
}

double slew_gain(double gain, double target) noexcept {
  // Landing exactly on the target keeps the gain from swinging around it and lets callers test the
  // two for equality.
  if (std::fabs(target - gain) <= kSlewPerFrame) return target;
  return gain < target ? gain + kSlewPerFrame : gain - kSlewPerFrame;
}

}  // namespace qv::mixer
