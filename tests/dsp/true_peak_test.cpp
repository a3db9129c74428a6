/*
 * Compares TruePeakMeter with libebur128, whose true and sample peaks are the expected values.
 * Each signal in kCases becomes one named test, which builds the samples, has the library measure
 * them at several rates, and feeds them to a new meter for every block size. Equality is exact, so
 * what a meter carries from one add() to the next must not depend on where a block ends.
 */
#include "dsp/true_peak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/loudness_meter.h"

namespace qv::dsp {
namespace {

struct TruePeakSignal {
  const char* name;
  // A plain function pointer, so the table holds no samples: each test builds its own signal when
  // it runs.
  std::vector<float> (*make)();
};

// The fixed seed gives the same samples on every run with one standard library, so a failure can
// be repeated.
std::vector<float> uniform_noise(float level, std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> spread(-level, level);
  std::vector<float> samples(n);
  for (float& s : samples) s = spread(random);
  return samples;
}

// A quarter of the rate at 45°: every sample at 0.707 of a peak of 1.0 that
// lies between samples.
std::vector<float> quarter_rate_sine() {
  std::vector<float> samples(5000);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    samples[k] = static_cast<float>(std::sin(std::numbers::pi / 2 * k + std::numbers::pi / 4));
  }
  return samples;
}

std::vector<float> square_wave() {
  std::vector<float> samples(4099);
  // Runs of 37 samples starting at -1: k = 36 gives -1, k = 37 gives 1. 4099 samples are 110 runs
  // and 29 more, so the signal ends inside a run.
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = (k / 37) % 2 ? 1.0f : -1.0f;
  return samples;
}

const TruePeakSignal kCases[] = {
    {"full_scale_noise", [] { return uniform_noise(1.0f, 40000, 1); }},
    {"quiet_noise", [] { return uniform_noise(1e-3f, 20000, 2); }},
    // Interpolated values below the smallest normal float are flushed to zero.
    {"denormal_noise", [] { return uniform_noise(1e-39f, 20000, 3); }},
    {"peak_between_samples", quarter_rate_sine},
    {"square", square_wave},
    {"silence", [] { return std::vector<float>(3000, 0.0f); }},
    {"shorter_than_the_filter",
     [] {
       return std::vector<float>{0.5f, -0.9f, 0.25f};
     }},
    {"a_nan_in_noise",
     [] {
       auto samples = uniform_noise(0.5f, 9000, 4);
       samples[4321] = std::numeric_limits<float>::quiet_NaN();
       return samples;
     }},
    {"an_infinity_in_noise",
     [] {
       auto samples = uniform_noise(0.5f, 9000, 5);
       // With blocks of 7 the infinity opens a block, since 77 = 11 * 7.
       samples[77] = std::numeric_limits<float>::infinity();
       return samples;
     }},
};

class TruePeakMeterTest : public ::testing::TestWithParam<TruePeakSignal> {};

// The meter reports to the bit what libebur128 reports for the same samples,
// at every rate class and however the samples are split into blocks.
TEST_P(TruePeakMeterTest, EqualsLibebur128ToTheBit) {
  const std::vector<float> samples = GetParam().make();
  for (const std::uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
    // Both mode flags are needed, as each peak getter below returns an error without its own.
    Meter reference(ebur128_init(1, rate, EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK));
    ASSERT_TRUE(reference);
    ASSERT_EQ(ebur128_add_frames_float(reference.get(), samples.data(), samples.size()),
              EBUR128_SUCCESS);
    double true_peak = 0.0;
    double sample_peak = 0.0;
    ASSERT_EQ(ebur128_true_peak(reference.get(), 0, &true_peak), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_sample_peak(reference.get(), 0, &sample_peak), EBUR128_SUCCESS);

    for (const std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{16384}}) {
      TruePeakMeter meter(rate);
      for (std::size_t at = 0; at < samples.size(); at += block) {
        // The last block may be short: 5000 samples in blocks of 7 leave 2. Without the min,
        // subspan would run past the end.
        meter.add(std::span(samples).subspan(at, std::min(block, samples.size() - at)));
      }
      const std::string where = std::to_string(rate) + " Hz, blocks of " + std::to_string(block);
      // NaN never equals NaN, so the signal with a NaN passes only if both peaks stay numbers.
      EXPECT_EQ(meter.true_peak(), true_peak) << where;
      EXPECT_EQ(meter.sample_peak(), sample_peak) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, TruePeakMeterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::dsp
