#include "mixer/track_gain.h"

#include <algorithm>
#include <cmath>

namespace qv::mixer {

double target_gain(bool standby, double track_volume, double output_volume,
                   double second_output_volume) noexcept {
  if (standby) return 0.0;
  for (const double v : {track_volume, output_volume, second_output_volume}) {
    if (!std::isfinite(v) || v < 0.0) return 0.0;
  }
  const double product = track_volume * (output_volume * second_output_volume);
  return std::isfinite(product) ? product : 0.0;
}

double slew_gain(double gain, double target) noexcept {
  if (std::fabs(target - gain) <= kSlewPerFrame) return target;
  return gain < target ? gain + kSlewPerFrame : gain - kSlewPerFrame;
}

}  // namespace qv::mixer
