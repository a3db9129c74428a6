#include "dsp/true_peak.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::dsp {
namespace {

// libebur128's interpolator: a 49-tap Hann-windowed sinc, split into one
// phase per output of an input sample; taps below this size are left out.
constexpr unsigned kInterpolatorTaps = 49;
constexpr double kNegligibleTap = 0.000001;

// SSE2 (every x86-64 has it), eight outputs per step: four independent
// pairs of double sums keep the adder busy. Each lane does exactly the
// scalar sum's operations, in order; there is no fused multiply-add here,
// which would round differently.
__m128 abs4(__m128 v) {
  return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// A larger value replaces the peak; NaN never does, as in libebur128
// (maxps answers its second operand when either is NaN).
__m128 larger_of(__m128 value, __m128 peak) {
  return _mm_max_ps(value, peak);
}

float peak_of(__m128 peak, float into) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak);
  for (const float lane : lanes) {
    if (lane > into) into = lane;
  }
  return into;
}

// libebur128 measures with denormal results flushed to zero; so do we, or
// the two would differ on the quietest signals.
class FlushToZero {
 public:
  FlushToZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON); }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;
  ~FlushToZero() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

}  // namespace

TruePeakMeter::TruePeakMeter(std::uint32_t rate_hz) {
  const unsigned factor = rate_hz < 96000 ? 4 : rate_hz < 192000 ? 2 : 0;
  if (factor == 0) return;
  phases_.resize(factor);
  // Written as libebur128 writes it, so every coefficient is the same double.
  for (unsigned j = 0; j < kInterpolatorTaps; ++j) {
    double c = 1.0;
    const double m = static_cast<double>(j) - static_cast<double>(kInterpolatorTaps - 1) / 2.0;
    if (std::fabs(m) > kNegligibleTap) {
      c = std::sin(m * std::numbers::pi / factor) / (m * std::numbers::pi / factor);
    }
    c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (kInterpolatorTaps - 1)));
    if (std::fabs(c) > kNegligibleTap) {
      phases_[j % factor].coeffs.push_back(c);
      phases_[j % factor].back.push_back(j / factor);
    }
  }
  history_ = (kInterpolatorTaps - 1) / factor;
  samples_.assign(history_, 0.0);
}

void TruePeakMeter::add(std::span<const float> samples) {
  if (samples.empty()) return;
  const FlushToZero flush;
  const std::size_t n = samples.size();

  __m128 sample_peak = _mm_setzero_ps();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    sample_peak = larger_of(abs4(_mm_loadu_ps(samples.data() + k)), sample_peak);
  }
  float peak = peak_of(sample_peak, sample_peak_);
  for (; k < n; ++k) {
    const float a = std::fabs(samples[k]);
    if (a > peak) peak = a;
  }
  sample_peak_ = peak;
  if (phases_.empty()) return;

  samples_.resize(history_ + n);
  std::copy(samples.begin(), samples.end(),
            samples_.begin() + static_cast<std::ptrdiff_t>(history_));
  __m128 interpolated = _mm_setzero_ps();
  peak = interpolated_peak_;
  for (const Phase& phase : phases_) {
    const std::size_t taps = phase.coeffs.size();
    // Output i of this phase is the sum over its taps t of
    // sample[i - back[t]] × coeffs[t], from 0.0 up, then made a float.
    const double* at = samples_.data() + history_;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      __m128d sum0 = _mm_setzero_pd();
      __m128d sum1 = _mm_setzero_pd();
      __m128d sum2 = _mm_setzero_pd();
      __m128d sum3 = _mm_setzero_pd();
      for (std::size_t t = 0; t < taps; ++t) {
        const double* from = at + i - phase.back[t];
        const __m128d c = _mm_set1_pd(phase.coeffs[t]);
        sum0 = _mm_add_pd(sum0, _mm_mul_pd(_mm_loadu_pd(from), c));
        sum1 = _mm_add_pd(sum1, _mm_mul_pd(_mm_loadu_pd(from + 2), c));
        sum2 = _mm_add_pd(sum2, _mm_mul_pd(_mm_loadu_pd(from + 4), c));
        sum3 = _mm_add_pd(sum3, _mm_mul_pd(_mm_loadu_pd(from + 6), c));
      }
      const __m128 low = _mm_movelh_ps(_mm_cvtpd_ps(sum0), _mm_cvtpd_ps(sum1));
      const __m128 high = _mm_movelh_ps(_mm_cvtpd_ps(sum2), _mm_cvtpd_ps(sum3));
      interpolated = larger_of(abs4(low), interpolated);
      interpolated = larger_of(abs4(high), interpolated);
    }
    for (; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t t = 0; t < taps; ++t) sum += *(at + i - phase.back[t]) * phase.coeffs[t];
      const float a = std::fabs(static_cast<float>(sum));
      if (a > peak) peak = a;
    }
  }
  interpolated_peak_ = peak_of(interpolated, peak);
  // What the next block's first outputs reach back over.
  std::copy(samples_.end() - static_cast<std::ptrdiff_t>(history_), samples_.end(),
            samples_.begin());
  samples_.resize(history_);
}

double TruePeakMeter::true_peak() const {
  return std::max(static_cast<double>(interpolated_peak_), static_cast<double>(sample_peak_));
}

}  // namespace qv::dsp
