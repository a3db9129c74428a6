#include "dsp/equalizer.h"

#include <algorithm>
#include <cmath>

#include "model/gain_limits.h"

namespace qv::dsp {

namespace {

using model::Band;
using model::BandKind;
using model::CutType;

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr std::size_t kMaxBands = 8;

constexpr float kMinFreqHz = 20.0f;
constexpr float kMaxFreqHz = 20000.0f;
constexpr float kMaxFreqOfRate = 0.45f;
constexpr float kMinQ = 0.1f;
constexpr float kMaxQ = 10.0f;
constexpr float kMaxGainDb = model::kMaxEqGainDb;

// Not std::clamp, whose bounds must not cross: below a 44.45 Hz rate they do,
// and then the upper bound wins so the design stays below Nyquist. A NaN
// passes through unchanged.
float limit(float value, float low, float high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return value;
}

EqStage normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

struct Angle {
  float c;
  float s;
};

Angle angle_of(float freq_hz, float rate_hz) {
  const float w = kTwoPi * freq_hz / rate_hz;
  return {std::cos(w), std::sin(w)};
}

EqStage peak(Angle w, float alpha, float gain_db) {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  return normalised(1.0f + alpha * a, -2.0f * w.c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * w.c,
                    1.0f - alpha / a);
}

EqStage low_shelf(Angle w, float alpha, float gain_db) {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float r = 2.0f * std::sqrt(a) * alpha;
  const float c = w.c;
  return normalised(a * ((a + 1.0f) - (a - 1.0f) * c + r), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * c),
                    a * ((a + 1.0f) - (a - 1.0f) * c - r), (a + 1.0f) + (a - 1.0f) * c + r,
                    -2.0f * ((a - 1.0f) + (a + 1.0f) * c), (a + 1.0f) + (a - 1.0f) * c - r);
}

EqStage high_shelf(Angle w, float alpha, float gain_db) {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float r = 2.0f * std::sqrt(a) * alpha;
  const float c = w.c;
  return normalised(a * ((a + 1.0f) + (a - 1.0f) * c + r),
                    -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c),
                    a * ((a + 1.0f) + (a - 1.0f) * c - r), (a + 1.0f) - (a - 1.0f) * c + r,
                    2.0f * ((a - 1.0f) - (a + 1.0f) * c), (a + 1.0f) - (a - 1.0f) * c - r);
}

EqStage notch(Angle w, float alpha) {
  return normalised(1.0f, -2.0f * w.c, 1.0f, 1.0f + alpha, -2.0f * w.c, 1.0f - alpha);
}

// The shelf pair's bandwidth divisor by slope; 12 dB and anything unknown
// get the Butterworth-like 1.414.
float tilt_divisor(std::uint8_t slope) {
  switch (slope) {
    case 6:
      return 1.0f;
    case 18:
      return 2.0f;
    case 24:
      return 2.82f;
    default:
      return 1.414f;
  }
}

// Slopes below 6 still get a first-order filter; above 24 stays at 4.
std::uint8_t cut_order(std::uint8_t slope) {
  if (slope < 6) return 1;
  return static_cast<std::uint8_t>(std::min(slope / 6, 4));
}

void push_cut(const Band& band, PassBand pass, EqCoeffs& block, float freq_hz, float rate_hz) {
  const std::uint8_t order = cut_order(band.slope);
  if (band.cut == CutType::Butterworth) {
    butterworth(order, pass, block, freq_hz, rate_hz);
    return;
  }
  // Two equal halves in series: -6 dB at the corner, sums flat with its
  // counterpart. Odd orders round down, but never below one section.
  const auto half = static_cast<std::uint8_t>(std::max(order / 2, 1));
  butterworth(half, pass, block, freq_hz, rate_hz);
  butterworth(half, pass, block, freq_hz, rate_hz);
}

}  // namespace

bool EqCoeffs::push(const EqStage& stage) noexcept {
  if (count >= kMaxEqStages) return false;
  stages[count] = stage;
  ++count;
  return true;
}

void butterworth(std::uint8_t order, PassBand pass, EqCoeffs& block, float freq_hz,
                 float rate_hz) noexcept {
  if (order % 2 == 1) {
    const float k = std::tan(kPi * freq_hz / rate_hz);
    const float n = 1.0f / (k + 1.0f);
    const float a1 = (k - 1.0f) * n;
    if (pass == PassBand::high) {
      block.push({n, -n, 0.0f, a1, 0.0f});
    } else {
      block.push({k * n, k * n, 0.0f, a1, 0.0f});
    }
  }
  const Angle w = angle_of(freq_hz, rate_hz);
  const int pairs = std::min(order / 2, 2);
  for (int k = 1; k <= pairs; ++k) {
    const float q =
        1.0f /
        (2.0f * std::sin(static_cast<float>(2 * k - 1) * kPi / (2.0f * static_cast<float>(order))));
    const float alpha = w.s / (2.0f * q);
    if (pass == PassBand::high) {
      const float b = (1.0f + w.c) / 2.0f;
      block.push(normalised(b, -(1.0f + w.c), b, 1.0f + alpha, -2.0f * w.c, 1.0f - alpha));
    } else {
      const float b = (1.0f - w.c) / 2.0f;
      block.push(normalised(b, 1.0f - w.c, b, 1.0f + alpha, -2.0f * w.c, 1.0f - alpha));
    }
  }
}

void push_stages(const Band& band, EqCoeffs& block, float rate_hz) noexcept {
  // A NaN field (a project file may hold one) would give NaN coefficients,
  // which the filter turns into silence: such a band designs nothing.
  if (std::isnan(band.freq) || std::isnan(band.gain) || std::isnan(band.q)) return;
  // Once the block is full every later push fails too, so a band that does
  // not fit loses its remaining stages without further checks here.
  const float max_freq_hz = std::min(kMaxFreqOfRate * rate_hz, kMaxFreqHz);
  const float freq_hz = limit(band.freq, kMinFreqHz, max_freq_hz);
  const float q = limit(band.q, kMinQ, kMaxQ);
  const float gain_db = limit(band.gain, -kMaxGainDb, kMaxGainDb);
  const Angle w = angle_of(freq_hz, rate_hz);
  const float alpha = w.s / (2.0f * q);

  switch (band.kind) {
    case BandKind::Peak:
      block.push(peak(w, alpha, gain_db));
      break;
    case BandKind::LowShelf:
      block.push(low_shelf(w, alpha, gain_db));
      break;
    case BandKind::HighShelf:
      block.push(high_shelf(w, alpha, gain_db));
      break;
    case BandKind::Notch:
      block.push(notch(w, alpha));
      break;
    case BandKind::LowCut:
      push_cut(band, PassBand::high, block, freq_hz, rate_hz);
      break;
    case BandKind::HighCut:
      push_cut(band, PassBand::low, block, freq_hz, rate_hz);
      break;
    case BandKind::Tilt: {
      const float tilt_alpha = w.s / tilt_divisor(band.slope);
      block.push(low_shelf(w, tilt_alpha, -gain_db));
      block.push(high_shelf(w, tilt_alpha, gain_db));
      break;
    }
  }
}

EqCoeffs coeffs(const model::Equalizer& eq, float rate_hz) noexcept {
  EqCoeffs block;
  if (!eq.enabled) return block;
  std::size_t designed = 0;
  for (const Band& band : eq.bands) {
    if (designed == kMaxBands) break;
    if (!band.enabled) continue;
    // A NaN or infinite field would make every sample of the output NaN:
    // such a band (only a damaged file holds one) is left out.
    if (!std::isfinite(band.freq) || !std::isfinite(band.gain) || !std::isfinite(band.q)) continue;
    push_stages(band, block, rate_hz);
    ++designed;
  }
  return block;
}

}  // namespace qv::dsp
