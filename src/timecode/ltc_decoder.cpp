#include "timecode/ltc_decoder.h"

#include "timecode/frame_count.h"

namespace qv::timecode {

namespace {

constexpr float kThreshold = 0.02f;
// Intervals below 1.5 half bits are half a bit cell; above 5 the signal has
// gone and partial data is dropped.
constexpr double kShortLimit = 1.5;
constexpr double kLostLimit = 5.0;

}  // namespace

LtcDecoder::LtcDecoder(model::FrameRate fps, double sample_rate_hz) noexcept
    : fps_(fps), half_bit_samples_(0.5 * sample_rate_hz / (kLtcFrameBits * model::real_fps(fps))) {}

std::optional<std::int64_t> LtcDecoder::push(std::span<const float> samples) noexcept {
  result_.reset();
  for (at_ = 0; at_ < samples.size(); ++at_) {
    const float s = samples[at_];
    if (since_transition_ < UINT32_MAX) ++since_transition_;
    const bool high = high_ ? s > -kThreshold : s > kThreshold;
    if (high == high_) continue;
    high_ = high;
    const double interval = since_transition_;
    since_transition_ = 0;
    if (interval > kLostLimit * half_bit_samples_) {
      clear();
      half_bit_pending_ = false;
      continue;
    }
    const bool is_short = interval < kShortLimit * half_bit_samples_;
    if (is_short && !half_bit_pending_) {
      half_bit_pending_ = true;
      continue;
    }
    half_bit_pending_ = false;
    take_bit(is_short);
  }
  return result_;
}

void LtcDecoder::clear() noexcept {
  shift_ = {};
  bits_ = 0;
}

void LtcDecoder::take_bit(bool one) noexcept {
  shift_.shift_in(one);
  if (bits_ < kLtcFrameBits) ++bits_;
  // A sync word after fewer than 80 bits closes a partial frame (joined late
  // or cut by a dropout) whose missing digits would read as zeros.
  if (bits_ < kLtcFrameBits || (shift_.low & 0xFFFF) != kLtcSyncWord) return;
  const std::uint32_t frames = shift_.field(0, 4) + 10 * shift_.field(8, 2);
  const std::uint32_t seconds = shift_.field(16, 4) + 10 * shift_.field(24, 3);
  const std::uint32_t minutes = shift_.field(32, 4) + 10 * shift_.field(40, 3);
  const std::uint32_t hours = shift_.field(48, 4) + 10 * shift_.field(56, 2);
  if (frames >= model::nominal_fps(fps_) || seconds > 59 || minutes > 59 || hours > 23) return;
  result_ = join(fps_, hours, minutes, seconds, frames) + 1;
  frame_offset_ = at_;
  clear();
}

}  // namespace qv::timecode
