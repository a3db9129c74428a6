#include "timecode/ltc_encoder.h"

namespace qv::timecode {

LtcEncoder::LtcEncoder(model::FrameRate fps, double sample_rate_hz) noexcept
    : fps_(fps), bits_per_sample_(kLtcFrameBits * model::real_fps(fps) / sample_rate_hz) {}

float LtcEncoder::next_sample(std::optional<std::int64_t> frame,
                              std::optional<std::int64_t> started) noexcept {
  if (position_bits_ >= kIdle) {
    if (!frame) {
      position_bits_ = kIdle;
      last_frame_.reset();
      bit_index_ = -1;
      return 0.0f;  // the level keeps its sign for the next start
    }
    if (!last_frame_) {
      // A run starts on the frame its clock started from, unless the clock
      // is more than one frame past it: one frame behind is drift the next
      // frames absorb, more would be a jump.
      last_frame_ = started && *started <= *frame && *frame - *started <= 1 ? *started : *frame;
    } else {
      // Absorb one frame of drift either way; follow anything larger.
      const std::int64_t next = *last_frame_ + 1;
      last_frame_ = *frame >= next - 1 && *frame <= next + 1 ? next : *frame;
    }
    word_ = ltc_word(fps_, *last_frame_);
    const double carried = position_bits_ - kIdle;
    position_bits_ = carried >= 0.0 && carried < 1.0 ? carried : 0.0;
    bit_index_ = -1;
  }
  const auto bit = static_cast<std::int64_t>(position_bits_);
  if (bit != bit_index_) {
    level_ = -level_;
    bit_index_ = bit;
    mid_bit_done_ = false;
  } else if (position_bits_ - static_cast<double>(bit) >= 0.5 && word_.bit(static_cast<int>(bit)) &&
             !mid_bit_done_) {
    level_ = -level_;
    mid_bit_done_ = true;
  }
  position_bits_ += bits_per_sample_;
  return level_;
}

}  // namespace qv::timecode
