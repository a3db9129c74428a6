// LTC output, one sample at a time, for one timecode output channel. The
// mixer calls next_sample for every sample with the clock's reading at that
// sample's time:
//
//   LtcEncoder ltc(FrameRate::Fps25, 48000.0);          // off the audio thread
//   out[i] = ltc.next_sample(clock->frames_at(t_ns), clock->anchor_frame());
//
// The clock is consulted only at frame boundaries: a begun frame is always
// finished, then a stopped clock gives silence. While the clock drifts by at
// most one frame the frames stay strictly consecutive; a larger jump (a new
// start position) is followed at once. A run begins on the frame its clock
// started from while the clock is at most one frame past it: the first
// device block after a start may be rendered more than a frame after it (a
// block can be longer than a frame), and the run's first frame would be
// lost. Biphase-mark at +-0.25.
// Keep the encoder across output list updates and the signal runs on.
#pragma once

#include <cstdint>
#include <optional>

#include "model/frame_rate.h"
#include "timecode/ltc_frame.h"

namespace qv::timecode {

class LtcEncoder {
 public:
  static constexpr float kLevel = 0.25f;

  LtcEncoder(model::FrameRate fps, double sample_rate_hz) noexcept;

  // Audio thread; constant work, no allocation. `frame`: the clock's frame
  // at this sample, none when it is not running; `started`: the frame its
  // run started from, when known.
  float next_sample(std::optional<std::int64_t> frame,
                    std::optional<std::int64_t> started = std::nullopt) noexcept;

 private:
  static constexpr double kIdle = kLtcFrameBits;

  model::FrameRate fps_;
  double bits_per_sample_;
  LtcWord word_;
  double position_bits_ = kIdle;            // from the start of the frame; 80 = between frames
  std::optional<std::int64_t> last_frame_;  // none between runs
  std::int64_t bit_index_ = -1;
  float level_ = kLevel;
  bool mid_bit_done_ = false;
};

}  // namespace qv::timecode
