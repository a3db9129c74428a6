// The gain of one track frame: fade gain × slewed volume × gain automation.
//
// The fade and automation shapes live with the show model, shared with the
// offline bounce. All of it is safe on the render thread: no allocation, no
// locks.
#pragma once

#include <cstdint>

#include "model/track_gain_shape.h"

namespace qv::mixer {

using model::automation_gain;
using model::compute_volume;
using model::kDefaultFadeOutFrames;
using model::kStartRampFrames;

// Largest change of the slewed gain per frame: 0 to 1 takes 960 frames
// (20 ms at 48 kHz), fast enough to follow a fader, slow enough not to click.
inline constexpr double kSlewPerFrame = 1.0 / 960.0;

// The volume the slewed gain moves towards: 0 on standby, else the product
// of the three volumes, each held to the largest the windows can set
// (model/gain_limits.h). A NaN, infinite or negative volume gives 0.
double target_gain(bool standby, double track_volume, double output_volume,
                   double second_output_volume) noexcept;

// One frame's step of the slewed gain towards `target`.
double slew_gain(double gain, double target) noexcept;

}  // namespace qv::mixer
