#include "dsp/eq_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::dsp {

namespace {

// 1/2048 as a power of two, so n/2048 is exact in float.
constexpr float kCrossfadeStep = 1.0f / static_cast<float>(EqFilter::kCrossfadeFrames);

// Four lanes; g++ maps it onto one SSE register (or a NEON one).
typedef float V4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

V4 load(const float* p) noexcept {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(float* p, V4 v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

std::size_t stage_count(const EqCoeffs& block) noexcept {
  return static_cast<std::size_t>(std::min<std::uint64_t>(block.count, kMaxEqStages));
}

// Transposed direct form II: two state values per stage and good behaviour
// in 32-bit float. `z` holds z1 at z[0] and z2 at z[z_step], stage after
// stage `stage_step` floats apart.
float run_cascade(const EqCoeffs& block, float* z, std::size_t stage_step, std::size_t z_step,
                  float x) noexcept {
  const std::size_t count = stage_count(block);
  float y = x;
  float* stage_z = z;
  for (std::size_t i = 0; i < count; ++i, stage_z += stage_step) {
    const EqStage& s = block.stages[i];
    const float in = y;
    y = s.b0 * in + stage_z[0];
    stage_z[0] = s.b1 * in - s.a1 * y + stage_z[z_step];
    stage_z[z_step] = s.b2 * in - s.a2 * y;
  }
  if (!std::isfinite(y)) {
    for (std::size_t i = 0; i < kMaxEqStages; ++i) {
      z[i * stage_step] = 0.0f;
      z[i * stage_step + z_step] = 0.0f;
    }
    return 0.0f;
  }
  return y;
}

}  // namespace

EqFilter::EqFilter(std::size_t channels)
    : channels_(std::max<std::size_t>(channels, 1)),
      extra_(channels_ > 2 ? 2 * (channels_ - 2) * kStateFloats : 0, 0.0f) {
  load_lanes(0, blocks_[0]);
  load_lanes(1, blocks_[1]);
  clear_state(0);
  clear_state(1);
}

EqFilter::EqFilter(std::size_t channels, const EqCoeffs& block) : EqFilter(channels) {
  blocks_[current_] = block;
  load_lanes(current_, block);
}

void EqFilter::load_lanes(std::size_t cascade, const EqCoeffs& block) noexcept {
  const std::size_t count = stage_count(block);
  for (std::size_t i = 0; i < kMaxEqStages; ++i) {
    // Slots past the count run as identity stages, so a cascade may run as
    // many stages as the other one in the same pass without changing.
    const EqStage s = i < count ? block.stages[i] : EqStage{};
    LaneStage& l = lane_coeffs_[i];
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t at = lane(cascade, c);
      l.b0[at] = s.b0;
      l.b1[at] = s.b1;
      l.b2[at] = s.b2;
      l.a1[at] = s.a1;
      l.a2[at] = s.a2;
    }
  }
}

void EqFilter::clear_state(std::size_t cascade) noexcept {
  for (LaneState& s : lane_state_) {
    for (std::size_t c = 0; c < 2; ++c) {
      s.z1[lane(cascade, c)] = 0.0f;
      s.z2[lane(cascade, c)] = 0.0f;
    }
  }
  if (channels_ > 2) {
    float* first = extra_state(cascade, 2);
    std::fill(first, first + (channels_ - 2) * kStateFloats, 0.0f);
  }
}

void EqFilter::end_of_fade() noexcept {
  const std::size_t previous = current_ ^ 1;
  load_lanes(previous, EqCoeffs{});
  clear_state(previous);
}

float EqFilter::run(std::size_t cascade, std::size_t channel, float x) noexcept {
  if (channel < 2) {
    constexpr std::size_t kStageStep = sizeof(LaneState) / sizeof(float);
    return run_cascade(blocks_[cascade], &lane_state_[0].z1[lane(cascade, channel)], kStageStep,
                       kLanes, x);
  }
  return run_cascade(blocks_[cascade], extra_state(cascade, channel), 2, 1, x);
}

float EqFilter::process(std::size_t channel, float x) noexcept {
  const std::size_t ch = channel < channels_ ? channel : channel % channels_;
  const float y = run(current_, ch, x);
  if (counter_ == 0) return y;
  const float y_previous = run(current_ ^ 1, ch, x);
  return y + (static_cast<float>(counter_) * kCrossfadeStep) * (y_previous - y);
}

template <std::size_t kCurrent>
void EqFilter::run_stereo(float* frames, std::size_t count) noexcept {
  constexpr std::size_t kPrevious = kCurrent ^ 1;
  // Local copies: the compiler then knows the samples written below cannot
  // change a coefficient or a state.
  V4 b0[kMaxEqStages], b1[kMaxEqStages], b2[kMaxEqStages], a1[kMaxEqStages], a2[kMaxEqStages];
  V4 z1[kMaxEqStages], z2[kMaxEqStages];
  auto load_all = [&] {
    for (std::size_t i = 0; i < kMaxEqStages; ++i) {
      b0[i] = load(lane_coeffs_[i].b0);
      b1[i] = load(lane_coeffs_[i].b1);
      b2[i] = load(lane_coeffs_[i].b2);
      a1[i] = load(lane_coeffs_[i].a1);
      a2[i] = load(lane_coeffs_[i].a2);
      z1[i] = load(lane_state_[i].z1);
      z2[i] = load(lane_state_[i].z2);
    }
  };
  auto store_states = [&] {
    for (std::size_t i = 0; i < kMaxEqStages; ++i) {
      store(lane_state_[i].z1, z1[i]);
      store(lane_state_[i].z2, z2[i]);
    }
  };
  load_all();
  const std::size_t current_stages = stage_count(blocks_[kCurrent]);
  const std::size_t fade_stages = std::max(current_stages, stage_count(blocks_[kPrevious]));
  for (std::size_t f = 0; f < count; ++f) {
    if (counter_ != 0 && --counter_ == 0) {
      // The fade ends with this frame: the lanes faded from turn idle.
      store_states();
      end_of_fade();
      load_all();
    }
    const bool fading = counter_ != 0;
    const std::size_t stages = fading ? fade_stages : current_stages;
    float* frame = frames + 2 * f;
    V4 y = {frame[0], frame[1], frame[0], frame[1]};
    for (std::size_t i = 0; i < stages; ++i) {
      const V4 in = y;
      y = b0[i] * in + z1[i];
      z1[i] = b1[i] * in - a1[i] * y + z2[i];
      z2[i] = b2[i] * in - a2[i] * y;
    }
    const I4 finite = (y - y) == 0.0f;
    if (!(finite[0] & finite[1] & finite[2] & finite[3])) [[unlikely]] {
      // Each lane whose cascade went non-finite restarts from silence.
      for (std::size_t l = 0; l < kLanes; ++l) {
        if (finite[l]) continue;
        y[l] = 0.0f;
        for (std::size_t i = 0; i < kMaxEqStages; ++i) {
          z1[i][l] = 0.0f;
          z2[i][l] = 0.0f;
        }
      }
    }
    for (std::size_t c = 0; c < 2; ++c) {
      const float current = y[lane(kCurrent, c)];
      frame[c] = fading ? current + (static_cast<float>(counter_) * kCrossfadeStep) *
                                        (y[lane(kPrevious, c)] - current)
                        : current;
    }
  }
  store_states();
}

template <std::size_t kCurrent>
bool EqFilter::run_stereo_staggered(float* frames, std::size_t count) noexcept {
  const std::size_t stages = stage_count(blocks_[kCurrent]);
  const std::size_t pairs = (stages + 1) / 2;
  constexpr std::size_t kPairs = kMaxEqStages / 2;
  // Pair p: stage 2p of both channels in lanes 0 and 1, stage 2p + 1 in
  // lanes 2 and 3 (an identity stage when the count is odd).
  V4 b0[kPairs], b1[kPairs], b2[kPairs], a1[kPairs], a2[kPairs];
  V4 z1[kPairs], z2[kPairs], low[kPairs];
  for (std::size_t p = 0; p < pairs; ++p) {
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t i = 2 * p + half;
      const EqStage st = i < stages ? blocks_[kCurrent].stages[i] : EqStage{};
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t l = 2 * half + c;
        b0[p][l] = st.b0;
        b1[p][l] = st.b1;
        b2[p][l] = st.b2;
        a1[p][l] = st.a1;
        a2[p][l] = st.a2;
        z1[p][l] = lane_state_[i].z1[lane(kCurrent, c)];
        z2[p][l] = lane_state_[i].z2[lane(kCurrent, c)];
      }
    }
    low[p] = V4{};
  }
  // Step t runs stage 2p on frame t - p and stage 2p + 1 on frame t - p - 1,
  // so frame t - pairs leaves the last pair. Lanes whose frame lies outside
  // the run (in the first and last `pairs` steps) keep their state.
  auto step = [&]<bool kEdge>(std::size_t t) {
    V4 carry = t < count ? V4{frames[2 * t], frames[2 * t + 1], 0.0f, 0.0f} : V4{};
    for (std::size_t p = 0; p < pairs; ++p) {
      const V4 in = __builtin_shuffle(carry, low[p], I4{0, 1, 4, 5});
      const V4 y = b0[p] * in + z1[p];
      const V4 n1 = b1[p] * in - a1[p] * y + z2[p];
      const V4 n2 = b2[p] * in - a2[p] * y;
      if constexpr (kEdge) {
        const int first = t >= p && t - p < count ? -1 : 0;
        const int second = t >= p + 1 && t - p - 1 < count ? -1 : 0;
        const I4 live = {first, first, second, second};
        z1[p] = live != 0 ? n1 : z1[p];
        z2[p] = live != 0 ? n2 : z2[p];
      } else {
        z1[p] = n1;
        z2[p] = n2;
      }
      low[p] = y;
      carry = __builtin_shuffle(y, I4{2, 3, 2, 3});
    }
    if (t >= pairs) {
      frames[2 * (t - pairs)] = carry[0];
      frames[2 * (t - pairs) + 1] = carry[1];
    }
  };
  const std::size_t steps = count + pairs;
  const std::size_t middle_end = std::max(count, pairs);
  for (std::size_t t = 0; t < std::min(pairs, steps); ++t) step.template operator()<true>(t);
  for (std::size_t t = pairs; t < count; ++t) step.template operator()<false>(t);
  for (std::size_t t = middle_end; t < steps; ++t) step.template operator()<true>(t);
  // A non-finite result leaves its stage's state non-finite for good (every
  // later result of that stage is too), so the states at the end tell.
  V4 check = {};
  for (std::size_t p = 0; p < pairs; ++p) check += z1[p] * 0.0f + z2[p] * 0.0f;
  const I4 bad = check != 0.0f;
  if (bad[0] | bad[1] | bad[2] | bad[3]) return false;
  for (std::size_t p = 0; p < pairs; ++p) {
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t i = 2 * p + half;
      if (i >= stages) continue;
      for (std::size_t c = 0; c < 2; ++c) {
        lane_state_[i].z1[lane(kCurrent, c)] = z1[p][2 * half + c];
        lane_state_[i].z2[lane(kCurrent, c)] = z2[p][2 * half + c];
      }
    }
  }
  return true;
}

template <std::size_t kCurrent>
void EqFilter::run_stereo_pass(float* frames, std::size_t count) noexcept {
  // A fade runs both cascades in the four lanes, frame by frame.
  const std::size_t fading = std::min<std::size_t>(count, counter_);
  run_stereo<kCurrent>(frames, fading);
  // Once it is over, the idle lanes carry the next stage on the frame
  // before, in runs short enough that a non-finite result, rare as it is,
  // can be redone frame by frame from the saved input.
  constexpr std::size_t kRun = 256;
  float saved[2 * kRun];
  for (std::size_t at = fading; at < count; at += kRun) {
    const std::size_t n = std::min(kRun, count - at);
    float* run = frames + 2 * at;
    if (stage_count(blocks_[kCurrent]) == 0) {
      run_stereo<kCurrent>(run, n);
      continue;
    }
    std::copy(run, run + 2 * n, saved);
    if (!run_stereo_staggered<kCurrent>(run, n)) {
      std::copy(saved, saved + 2 * n, run);
      run_stereo<kCurrent>(run, n);
    }
  }
}

void EqFilter::process_stereo(std::span<float> frames) noexcept {
  const std::size_t count = frames.size() / 2;
  if (channels_ < 2) {
    for (std::size_t f = 0; f < count; ++f) {
      next_frame();
      frames[2 * f] = process(0, frames[2 * f]);
      frames[2 * f + 1] = process(1, frames[2 * f + 1]);
    }
    return;
  }
  if (current_ == 0) {
    run_stereo_pass<0>(frames.data(), count);
  } else {
    run_stereo_pass<1>(frames.data(), count);
  }
}

void EqFilter::set_coeffs(const EqCoeffs& block) noexcept {
  EqCoeffs& current = blocks_[current_];
  if (block == current) return;
  if (counter_ != 0 && block.count == current.count) {
    current = block;
    load_lanes(current_, block);
    return;
  }
  current_ ^= 1;
  blocks_[current_] = block;
  load_lanes(current_, block);
  clear_state(current_);
  counter_ = kCrossfadeFrames;
}

void EqFilter::next_frame() noexcept {
  if (counter_ != 0 && --counter_ == 0) end_of_fade();
}

}  // namespace qv::dsp
