// The sample and true peak of one channel, to the bit what a libebur128
// meter in the sample- and true-peak modes reports: the same interpolation
// filter (4× below 96 kHz, 2× below 192 kHz, none above), the same double
// sums in the same order and the same flush to zero. It works through a
// whole block at once, several outputs per step, where libebur128 walks a
// ring buffer one sample at a time: that walk cost a bounce more than its
// encoding.
//
//   TruePeakMeter meter(48000);
//   for (auto block : blocks) meter.add(block);   // the channel's samples
//   double peak = meter.true_peak();               // linear, as ebur128_true_peak
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::dsp {

class TruePeakMeter {
 public:
  explicit TruePeakMeter(std::uint32_t rate_hz);

  void add(std::span<const float> samples);

  // The larger of the interpolated peak and the sample peak, linear.
  double true_peak() const;
  // The largest absolute sample, linear.
  double sample_peak() const { return sample_peak_; }

 private:
  // One output phase of the interpolator: its taps, each a coefficient and
  // how many samples back it reaches.
  struct Phase {
    std::vector<double> coeffs;
    std::vector<std::uint32_t> back;
  };

  std::vector<Phase> phases_;    // empty: no interpolation at this rate
  std::size_t history_ = 0;      // the samples a tap reaches back over
  std::vector<double> samples_;  // the last history_ samples, then the block
  float interpolated_peak_ = 0.0f;
  float sample_peak_ = 0.0f;
};

}  // namespace qv::dsp
