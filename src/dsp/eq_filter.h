// The running EQ: a cascade of EqCoeffs stages per channel, with a 2048-frame
// crossfade from the old response to the new one whenever the design changes
// while audio plays.
//
//   EqFilter filter(channels);                  // off the real-time thread
//   filter.set_coeffs(coeffs(eq, rate_hz));     // fades the EQ in
//   for each frame:
//     filter.next_frame();
//     for each channel c: out = filter.process(c, in);
//
// Every channel keeps its own state, sized by the constructor, so process,
// set_coeffs and next_frame never allocate or lock. A channel number at or
// past the size uses the state of `channel % channels`; a two-channel filter
// therefore serves any channel count the way a plain stereo filter would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/equalizer.h"

namespace qv::dsp {

class EqFilter {
 public:
  // A 2048-frame fade is 43 ms at 48 kHz: long enough to hide the jump of a
  // coefficient change, short enough to follow a moving control.
  static constexpr std::uint32_t kCrossfadeFrames = 2048;

  // Flat response, zero state, no crossfade. Allocates: call off the
  // real-time thread. At least one channel is kept.
  explicit EqFilter(std::size_t channels);

  // Starts with `block` in full effect and no crossfade, for offline
  // rendering where there is no earlier sound to fade from.
  EqFilter(std::size_t channels, const EqCoeffs& block);

  // Real-time thread. Filters one sample of one channel. A non-finite result
  // of a cascade clears that cascade's state for the channel and gives 0, so
  // one bad sample cannot poison the rest of the track.
  float process(std::size_t channel, float x) noexcept;

  // Real-time thread. Installs a new design: equal to the current one, it
  // does nothing; during a crossfade with the same stage count it retargets
  // the running fade; otherwise the current response becomes the one faded
  // from and a new fade of kCrossfadeFrames starts from zero state.
  void set_coeffs(const EqCoeffs& block) noexcept;

  // Real-time thread, once per frame before its channels are processed.
  void next_frame() noexcept;

  std::uint32_t crossfade_frames_left() const noexcept { return counter_; }
  const EqCoeffs& current() const noexcept { return blocks_[current_]; }
  std::size_t channels() const noexcept { return channels_; }

 private:
  // Two floats (z1, z2) per stage slot.
  static constexpr std::size_t kStateFloats = 2 * kMaxEqStages;

  float* state(std::size_t cascade, std::size_t channel) noexcept {
    return states_.data() + (cascade * channels_ + channel) * kStateFloats;
  }

  std::size_t channels_;
  // [cascade][channel][stage][z1, z2]; cascade `current_` runs the current
  // block, the other one the block being faded from.
  std::vector<float> states_;
  EqCoeffs blocks_[2];
  std::size_t current_ = 0;
  std::uint32_t counter_ = 0;
};

}  // namespace qv::dsp
