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
// or, for a stereo pair, a whole run of frames in one pass:
//
//   filter.process_stereo(interleaved_left_right);
//
// Every channel keeps its own state, sized by the constructor, so process,
// process_stereo, set_coeffs and next_frame never allocate or lock. A channel
// number at or past the size uses the state of `channel % channels`; a
// two-channel filter therefore serves any channel count the way a plain
// stereo filter would.
//
// Channels 0 and 1 of both cascades (the current one and the one being faded
// from) sit side by side as the four lanes of one SIMD vector per stage, so
// process_stereo runs both channels and, during a crossfade, both responses
// with one vector operation where the per-sample form needs four. Without a
// crossfade the two idle lanes take the next stage one frame behind, so a
// vector operation runs two stages of both channels. Each lane does exactly
// the scalar arithmetic, so every form gives the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/equalizer.h"

namespace qv::dsp {

class EqFilter {
 public:
  // A 2048-frame fade is 43 ms at 48 kHz: long enough to hide the jump of a
  // coefficient change, short enough to follow a moving control.
  static constexpr std::uint32_t kCrossfadeFrames = 2048;

  // Flat response, zero state, no crossfade. Allocates when there are more
  // than two channels: call off the real-time thread. At least one channel
  // is kept.
  explicit EqFilter(std::size_t channels);

  // Starts with `block` in full effect and no crossfade, for offline
  // rendering where there is no earlier sound to fade from.
  EqFilter(std::size_t channels, const EqCoeffs& block);

  // Real-time thread. Filters one sample of one channel. A non-finite result
  // of a cascade clears that cascade's state for the channel and gives 0, so
  // one bad sample cannot poison the rest of the track.
  float process(std::size_t channel, float x) noexcept;

  // Real-time thread. Filters interleaved left/right frames in place, each
  // exactly as next_frame(), process(0, left), process(1, right) would. A
  // filter of one channel runs them that way, one sample after the other.
  void process_stereo(std::span<float> frames) noexcept;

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
  // Lane of channel `c` (0 or 1) of cascade `k`.
  static constexpr std::size_t lane(std::size_t k, std::size_t c) { return 2 * k + c; }
  static constexpr std::size_t kLanes = 4;

  struct alignas(16) LaneStage {
    float b0[kLanes], b1[kLanes], b2[kLanes], a1[kLanes], a2[kLanes];
  };
  struct alignas(16) LaneState {
    float z1[kLanes], z2[kLanes];
  };

  // Two floats (z1, z2) per stage slot, for channels 2 and up.
  static constexpr std::size_t kStateFloats = 2 * kMaxEqStages;

  float* extra_state(std::size_t cascade, std::size_t channel) noexcept {
    return extra_.data() + (cascade * (channels_ - 2) + (channel - 2)) * kStateFloats;
  }
  void load_lanes(std::size_t cascade, const EqCoeffs& block) noexcept;
  void clear_state(std::size_t cascade) noexcept;
  void end_of_fade() noexcept;
  float run(std::size_t cascade, std::size_t channel, float x) noexcept;
  template <std::size_t kCurrent>
  void run_stereo(float* frames, std::size_t count) noexcept;
  template <std::size_t kCurrent>
  bool run_stereo_staggered(float* frames, std::size_t count) noexcept;
  template <std::size_t kCurrent>
  void run_stereo_pass(float* frames, std::size_t count) noexcept;

  std::size_t channels_;
  // Stage coefficients and states of channels 0 and 1, both cascades, as
  // lanes; cascade `current_` runs the current block, the other one the
  // block being faded from. Once a fade has ended the other cascade's lanes
  // hold identity stages with zero state, so they stay finite and cheap.
  LaneStage lane_coeffs_[kMaxEqStages];
  LaneState lane_state_[kMaxEqStages];
  // [cascade][channel - 2][stage][z1, z2] for channels 2 and up.
  std::vector<float> extra_;
  EqCoeffs blocks_[2];
  std::size_t current_ = 0;
  std::uint32_t counter_ = 0;
};

}  // namespace qv::dsp
