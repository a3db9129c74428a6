/*
 * Pins down how an output configuration is picked, from the parts up to the whole.
 * best_rate_in_range settles one rate per range, rate_score and format_rank turn a rate and a
 * sample type into numbers, and choose_config ranks the ranges by them. The numbers expected of
 * the parts explain the winners further down, so a changed score or rank can move those too.
 */
#include "output/config_choice.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::output {
namespace {

using platform::audio::ConfigRange;
using T = DeviceSampleType;

// The floor is 44100, or the range's minimum when that is higher or when the whole range lies
// below 44100. For 48000 in [8000, 44100], half is 24000, which is under the floor, so the result
// is clamped to 44100.
TEST(BestRateInRange, ReproducesTheDocumentedChoices) {
  struct Case {
    std::uint32_t preferred, min, max, result;
  };
  const Case cases[] = {
      {48000, 44100, 96000, 48000},        // inside the range
      {48000, 88200, 192000, 96000},       // 48000 × 2
      {44100, 96000, 192000, 132300},      // × 2 is below the floor of 96000; × 3 fits
      {44100, 8000, 32000, 22050},         // max below 44100: floor is the minimum; / 2 fits
      {48000, 8000, 44100, 44100},         // floor 44100, nothing fits: clamped
      {48000, 176400, 176400, 176400},     // nothing fits: clamped
      {96000, 44100, 48000, 48000},        // divisor tried before the multiple
      {4294967295u, 44100, 96000, 96000},  // multiples beyond u32 never wrap into range
  };
  for (const Case& c : cases)
    EXPECT_EQ(best_rate_in_range(c.preferred, c.min, c.max), c.result)
        << c.preferred << " in [" << c.min << ", " << c.max << "]";
}

// A whole ratio r, larger rate over smaller, scores 100 - r: 96000 / 48000 = 2 gives 98, and 9900
// / 100 = 99 gives 1. A ratio that is not whole, such as 48000 / 44100, scores 0.
TEST(RateScore, IsMaximalForEqualRatesAndFallsWithTheRatio) {
  EXPECT_EQ(rate_score(48000, 48000), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(rate_score(48000, 96000), 98u);
  EXPECT_EQ(rate_score(96000, 48000), 98u);
  EXPECT_EQ(rate_score(44100, 48000), 0u);
  EXPECT_EQ(rate_score(100, 10000), 0u);  // ratio 100
  EXPECT_EQ(rate_score(1, 101), 0u);      // ratio beyond 100
  EXPECT_EQ(rate_score(100, 9900), 1u);
}

// Ranks may tie: u16 and u24 share 3, i8 and u8 share 1, so between those a later key decides.
TEST(FormatRank, OrdersTheTwelveTypes) {
  const std::pair<T, int> ranks[] = {{T::f32, 10}, {T::i32, 9}, {T::i24, 8}, {T::i16, 7},
                                     {T::f64, 6},  {T::i64, 5}, {T::u32, 4}, {T::u16, 3},
                                     {T::u24, 3},  {T::u64, 2}, {T::i8, 1},  {T::u8, 1}};
  for (auto [type, rank] : ranks) EXPECT_EQ(format_rank(type), rank) << text(type);
}

ConfigRange config_range(std::uint16_t channels, T type, std::uint32_t min_hz,
                         std::uint32_t max_hz) {
  return {channels, min_hz, max_hz, type, 16, 4096};
}

TEST(ChooseConfig, RanksRateFloorThenFormatThenScoreThenChannels) {
  struct Case {
    const char* why;
    std::uint32_t preferred;
    std::vector<ConfigRange> ranges;
    std::size_t index;
    std::uint32_t rate;
  };
  // In the first case neither 44100 nor 88200 is in a whole ratio to 48000, so both score 0 and
  // the keys tie. In the second, 24000 would score 98 in the better format, yet the floor is
  // compared first.
  const Case cases[] = {
      {"equal keys: the later range wins",
       48000,
       {config_range(2, T::f32, 44100, 44100), config_range(2, T::f32, 88200, 88200)},
       1,
       88200},
      {"below 44100 loses to any range reaching it",
       48000,
       {config_range(2, T::i16, 44100, 44100), config_range(2, T::f32, 24000, 24000)},
       0,
       44100},
      {"more channels win at equal rate and format",
       48000,
       {config_range(8, T::f32, 48000, 48000), config_range(2, T::f32, 48000, 48000)},
       0,
       48000},
      {"format rank before rate score",
       48000,
       {config_range(2, T::i32, 48000, 48000), config_range(2, T::f32, 96000, 96000)},
       1,
       96000},
      {"rate score before channels",
       48000,
       {config_range(8, T::f32, 96000, 96000), config_range(2, T::f32, 48000, 48000)},
       1,
       48000},
  };
  for (const Case& c : cases) {
    auto choice = choose_config(c.ranges, c.preferred);
    ASSERT_TRUE(choice) << c.why;
    EXPECT_EQ(choice->index, c.index) << c.why;
    EXPECT_EQ(choice->rate_hz, c.rate) << c.why;
  }
}

TEST(ChooseConfig, SkipsRangesWithAZeroMinimumOrAMinimumAboveTheMaximum) {
  const std::vector<ConfigRange> ranges{config_range(2, T::f32, 0, 48000),
                                        config_range(2, T::f32, 96000, 48000),
                                        config_range(2, T::i16, 44100, 48000)};
  auto choice = choose_config(ranges, 48000);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->index, 2u);
  // Unusable ranges are passed over but still counted, hence index 2 above; with nothing else to
  // pick, the result is empty.
  EXPECT_FALSE(choose_config(std::span(ranges).first(2), 48000));
  EXPECT_FALSE(choose_config({}, 48000));
}

}  // namespace
}  // namespace qv::output
