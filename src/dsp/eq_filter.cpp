#include "dsp/eq_filter.h"

#include <algorithm>
#include <cmath>

namespace qv::dsp {

namespace {

// 1/2048 as a power of two, so n/2048 is exact in float.
constexpr float kCrossfadeStep = 1.0f / static_cast<float>(EqFilter::kCrossfadeFrames);

// Transposed direct form II: two state values per stage and good behaviour
// in 32-bit float.
float run(const EqCoeffs& block, float* z, std::size_t state_floats, float x) noexcept {
  const std::size_t count = std::min<std::uint64_t>(block.count, kMaxEqStages);
  float y = x;
  float* stage_z = z;
  for (std::size_t i = 0; i < count; ++i, stage_z += 2) {
    const EqStage& s = block.stages[i];
    const float in = y;
    y = s.b0 * in + stage_z[0];
    stage_z[0] = s.b1 * in - s.a1 * y + stage_z[1];
    stage_z[1] = s.b2 * in - s.a2 * y;
  }
  if (!std::isfinite(y)) {
    std::fill(z, z + state_floats, 0.0f);
    return 0.0f;
  }
  return y;
}

}  // namespace

EqFilter::EqFilter(std::size_t channels)
    : channels_(std::max<std::size_t>(channels, 1)), states_(2 * channels_ * kStateFloats, 0.0f) {}

EqFilter::EqFilter(std::size_t channels, const EqCoeffs& block) : EqFilter(channels) {
  blocks_[current_] = block;
}

float EqFilter::process(std::size_t channel, float x) noexcept {
  const std::size_t ch = channel < channels_ ? channel : channel % channels_;
  const float y = run(blocks_[current_], state(current_, ch), kStateFloats, x);
  if (counter_ == 0) return y;
  const std::size_t previous = current_ ^ 1;
  const float y_previous = run(blocks_[previous], state(previous, ch), kStateFloats, x);
  return y + (static_cast<float>(counter_) * kCrossfadeStep) * (y_previous - y);
}

void EqFilter::set_coeffs(const EqCoeffs& block) noexcept {
  EqCoeffs& current = blocks_[current_];
  if (block == current) return;
  if (counter_ != 0 && block.count == current.count) {
    current = block;
    return;
  }
  current_ ^= 1;
  blocks_[current_] = block;
  float* first = state(current_, 0);
  std::fill(first, first + channels_ * kStateFloats, 0.0f);
  counter_ = kCrossfadeFrames;
}

void EqFilter::next_frame() noexcept {
  if (counter_ != 0) --counter_;
}

}  // namespace qv::dsp
