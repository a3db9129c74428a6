// LTC input: turns the samples of one input channel into frame counts.
//
//   LtcDecoder ltc(FrameRate::Fps25, 48000.0);        // off the audio thread
//   if (auto frame = ltc.push(samples)) clock.anchor(*frame);  // input callback
//
// Thresholds at +-0.02 with hysteresis, so signals down to about -30 dBFS are
// read and either polarity works (biphase-mark carries data in transitions).
// The source's configured rate is used; drop-frame flag, user bits and
// polarity bit are ignored; backwards LTC is not recognised. Only whole
// frames count: the partial frame after a late start or a dropout (a gap of
// more than 5 half bits) is skipped rather than read with zeros for its
// missing digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "model/frame_rate.h"
#include "timecode/ltc_frame.h"

namespace qv::timecode {

class LtcDecoder {
 public:
  LtcDecoder(model::FrameRate fps, double sample_rate_hz) noexcept;

  // Input callback thread; no allocation. The frame that begins right after
  // the last complete valid frame in `samples`, or none.
  std::optional<std::int64_t> push(std::span<const float> samples) noexcept;
  // Where in the last `push`'s samples the frame it returned begins: the
  // index of the sample that ended the frame before it.
  std::size_t frame_offset() const noexcept { return frame_offset_; }

 private:
  void take_bit(bool one) noexcept;
  void clear() noexcept;

  model::FrameRate fps_;
  double half_bit_samples_;
  LtcWord shift_;
  int bits_ = 0;  // bits shifted in since the register was cleared, up to 80
  std::uint32_t since_transition_ = 0;
  bool high_ = false;
  bool half_bit_pending_ = false;
  std::optional<std::int64_t> result_;
  std::size_t at_ = 0;  // index in the samples being pushed
  std::size_t frame_offset_ = 0;
};

}  // namespace qv::timecode
