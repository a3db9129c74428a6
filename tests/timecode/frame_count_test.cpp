#include "timecode/frame_count.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <string>

namespace qv::timecode {
namespace {

TEST(FrameCount, FormatsLabels) {
  const struct {
    FrameRate rate;
    std::int64_t frames;
    const char* text;
  } cases[] = {
      {FrameRate::Fps2997Df, 1800, "00:01:00;02"},
      {FrameRate::Fps2997Df, 17982, "00:10:00;00"},
      {FrameRate::Fps2997Df, 6 * 17982, "01:00:00;00"},
      {FrameRate::Fps2997Df, 1799, "00:00:59;29"},  // the next label is ;02
      {FrameRate::Fps30, 100LL * 3600 * 30, "100:00:00:00"},
      {FrameRate::Fps24, -5, "00:00:00:00"},
      {FrameRate::Fps25, 25 * 3661 + 24, "01:01:01:24"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.rate, c.frames), c.text) << c.frames;
}

TEST(FrameCount, JoinsFields) {
  const struct {
    FrameRate rate;
    std::int64_t h, m, s, f;
    std::int64_t frames;
  } cases[] = {
      {FrameRate::Fps2997Df, 0, 1, 0, 2, 1800},
      {FrameRate::Fps2997Df, 1, 0, 0, 0, 6 * 17982},
      {FrameRate::Fps25, 0, 0, 10, 0, 250},
      {FrameRate::Fps24, 0, 0, 0, 30, 30},  // fields are not range-limited
      {FrameRate::Fps30, 0, 0, -1, 0, 0},   // negative results are 0
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.rate, c.h, c.m, c.s, c.f), c.frames) << c.frames;
}

TEST(FrameCount, DurationUsesTheRealRate) {
  EXPECT_EQ(to_duration(FrameRate::Fps2997Df, 6 * 17982), model::Duration(3599, 996'400'000));
  EXPECT_EQ(to_duration(FrameRate::Fps25, 50), model::Duration(2, 0));
  EXPECT_EQ(to_duration(FrameRate::Fps24, 1), model::Duration(0, 41'666'667));  // rounded
  EXPECT_EQ(to_duration(FrameRate::Fps30, -9), model::Duration());
}

class FrameCountAgreesWithLibavutil : public ::testing::TestWithParam<FrameRate> {};

TEST_P(FrameCountAgreesWithLibavutil, ForEveryFrameUpTo100Hours) {
  const FrameRate rate = GetParam();
  const bool drop = model::is_drop_frame(rate);
  AVTimecode tc{};
  const AVRational fps =
      drop ? AVRational{30000, 1001} : AVRational{static_cast<int>(model::nominal_fps(rate)), 1};
  ASSERT_EQ(av_timecode_init(&tc, fps, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
  const auto last = static_cast<std::int64_t>(100 * 3600 * model::real_fps(rate));
  char reference[AV_TIMECODE_STR_SIZE];
  for (std::int64_t n = 0; n <= last; ++n) {
    av_timecode_make_string(&tc, reference, static_cast<int>(n));
    const std::string ours = format(rate, n);
    ASSERT_EQ(ours, reference) << "frame " << n;
    const TimecodeLabel label = label_of(rate, n);
    ASSERT_EQ(join(rate, label.hours, label.minutes, label.seconds, label.frames), n)
        << "frame " << n;
  }
}

std::string rate_name(const ::testing::TestParamInfo<FrameRate>& info) {
  constexpr const char* kNames[] = {"Fps24", "Fps25", "Fps2997Df", "Fps30"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameCountAgreesWithLibavutil,
                         ::testing::Values(FrameRate::Fps24, FrameRate::Fps25, FrameRate::Fps2997Df,
                                           FrameRate::Fps30),
                         rate_name);

}  // namespace
}  // namespace qv::timecode
