/*
 * Checks the conversions between frame counts, timecode labels and durations, first against worked
 * tables and then against FFmpeg's libavutil as an independent reference. Drop-frame needs the
 * most care: its count skips labels, not frames, to keep the label close to real time. The
 * parameterised tests run once per rate. One walks the frame counts up to 100 hours, the other
 * takes the labels built by valid_labels to a count and back.
 */
#include "timecode/frame_count.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace qv::timecode {
namespace {

// Ten drop-frame minutes hold 10 x 1800 - 9 x 2 = 17982 frames, so six times that is one labelled
// hour. Hours do not wrap at 24, and a negative count shows as zero.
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

// Drop-frame takes off the two labels skipped in each minute but the tenth: one minute and two
// frames is 1802 - 2 = 1800.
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
  // 107892 frames x 1001 / 30000 = 3599.9964 s, so a labelled hour really plays 3.6 ms short of
  // one.
  EXPECT_EQ(to_duration(FrameRate::Fps2997Df, 6 * 17982), model::Duration(3599, 996'400'000));
  EXPECT_EQ(to_duration(FrameRate::Fps25, 50), model::Duration(2, 0));
  EXPECT_EQ(to_duration(FrameRate::Fps24, 1), model::Duration(0, 41'666'667));  // rounded
  EXPECT_EQ(to_duration(FrameRate::Fps30, -9), model::Duration());
}

// A label needs exactly four pieces. A piece that is empty, not wholly a number or beyond 64 bits
// counts as 0. Fields that are too large are held at their highest value, so "25:61:61:40" at 30
// fps reads as 23:59:59:29. Negative ones are kept: "00:00:02:-30" is 50 - 30 = 20, while
// "00:00:01:-30" comes to -5 and ends as 0. The lowest 64-bit hour must also end as 0, not wrap
// round to a large count.
TEST(FrameCount, ParsesTypedLabels) {
  const struct {
    FrameRate rate;
    const char* text;
    std::int64_t frames;
  } cases[] = {
      {FrameRate::Fps25, "01:02:03:04", 93'079},
      {FrameRate::Fps2997Df, "00:10:00;00", 17'982},
      {FrameRate::Fps2997Df, "00:01:00;02", 1'800},
      {FrameRate::Fps2997Df, "00:01:00:02", 1'800},  // either separator splits
      {FrameRate::Fps30, "25:61:61:40", 23 * 108'000 + 59 * 1'800 + 59 * 30 + 29},
      {FrameRate::Fps24, "+1:00:00:00", 86'400},
      {FrameRate::Fps25, "12:00", 0},
      {FrameRate::Fps25, "", 0},
      {FrameRate::Fps25, "1:2:3:4:5", 0},  // five pieces
      {FrameRate::Fps25, "ab:cd:ef:gh", 0},
      {FrameRate::Fps25, "::10:", 250},  // empty pieces count 0
      {FrameRate::Fps25, "00:00:1x:05", 5},
      {FrameRate::Fps25, "-1:00:00:00", 0},
      {FrameRate::Fps25, "00:00:01:-30", 0},
      {FrameRate::Fps25, "00:00:02:-30", 20},                   // only the total is floored
      {FrameRate::Fps25, "99999999999999999999:00:01:00", 25},  // beyond 64 bits: 0
      {FrameRate::Fps25, "-9223372036854775808:59:59:24", 0},
      {FrameRate::Fps2997Df, "-9223372036854775808:00:00;00", 0},
      {FrameRate::Fps2997Df, "00:-1:00;00", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.rate, c.text), c.frames) << c.text << " at " << model::to_text(c.rate);
  }
  // 93079 / 25 = 3723.16 s.
  EXPECT_EQ(to_duration(FrameRate::Fps25, parse(FrameRate::Fps25, "01:02:03:04")),
            model::Duration(3723, 160'000'000));
}

// Valid labels at every minute and ten-minute boundary kind, in fields.
std::vector<std::string> valid_labels(FrameRate rate) {
  const std::int64_t last = model::nominal_fps(rate) - 1;
  std::vector<std::string> out;
  char text[128];
  for (std::int64_t h : {0, 1, 9, 10, 23}) {
    for (std::int64_t m : {0, 1, 2, 9, 10, 11, 19, 20, 30, 58, 59}) {
      for (std::int64_t s : {0, 1, 30, 59}) {
        // Frames 0 to 2 straddle the two dropped labels; the last two sit just before the carry
        // into the next second.
        for (std::int64_t f : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, last - 1, last}) {
          // Drop-frame has no labels ;00 and ;01 at minute starts but each tenth.
          if (model::is_drop_frame(rate) && s == 0 && f < 2 && m % 10 != 0) continue;
          std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld",
                        static_cast<long long>(h), static_cast<long long>(m),
                        static_cast<long long>(s), model::frames_separator(rate),
                        static_cast<long long>(f));
          out.emplace_back(text);
        }
      }
    }
  }
  return out;
}

AVRational av_rate(FrameRate rate) {
  return model::is_drop_frame(rate) ? AVRational{30000, 1001}
                                    : AVRational{static_cast<int>(model::nominal_fps(rate)), 1};
}

class FrameCountAgreesWithLibavutil : public ::testing::TestWithParam<FrameRate> {};

TEST_P(FrameCountAgreesWithLibavutil, ForEveryFrameUpTo100Hours) {
  const FrameRate rate = GetParam();
  const bool drop = model::is_drop_frame(rate);
  AVTimecode tc{};
  // Starts at 0, so the number passed to av_timecode_make_string is the whole count.
  ASSERT_EQ(av_timecode_init(&tc, av_rate(rate), drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr),
            0);
  // At 30 fps this is 10,800,000, well within the int that libavutil takes.
  const auto last = static_cast<std::int64_t>(100 * 3600 * model::real_fps(rate));
  char reference[AV_TIMECODE_STR_SIZE];
  for (std::int64_t n = 0; n <= last; ++n) {
    av_timecode_make_string(&tc, reference, static_cast<int>(n));
    const std::string ours = format(rate, n);
    // An assertion that ends the test at the first mismatch; otherwise one wrong rule could print
    // millions of failures.
    ASSERT_EQ(ours, reference) << "frame " << n;
    const TimecodeLabel label = label_of(rate, n);
    // label_of and join must undo each other without going through text.
    ASSERT_EQ(join(rate, label.hours, label.minutes, label.seconds, label.frames), n)
        << "frame " << n;
  }
}

TEST_P(FrameCountAgreesWithLibavutil, ParsesWhatItReadsAndWritesItBack) {
  const FrameRate rate = GetParam();
  const std::vector<std::string> labels = valid_labels(rate);
  // Guards against a loop over too few labels. There are 5 x 11 x 4 x 5 = 1100 combinations;
  // drop-frame loses two in each of 7 minutes of 5 hours, leaving 1030.
  ASSERT_GT(labels.size(), 1000u);
  char reference[AV_TIMECODE_STR_SIZE];
  for (const std::string& label : labels) {
    AVTimecode tc{};
    // libavutil takes drop-frame from the separator before the frames and keeps it in tc.flags,
    // which the second timecode below reuses.
    ASSERT_EQ(av_timecode_init_from_string(&tc, av_rate(rate), label.c_str(), nullptr), 0) << label;
    ASSERT_EQ(parse(rate, label), tc.start) << label;
    ASSERT_EQ(format(rate, tc.start), label) << label;
    // av_timecode_make_string adds the timecode's own start to the number given, so passing
    // tc.start to tc itself would count it twice.
    AVTimecode zero{};
    ASSERT_EQ(av_timecode_init(&zero, av_rate(rate), tc.flags, 0, nullptr), 0);
    av_timecode_make_string(&zero, reference, tc.start);
    ASSERT_STREQ(reference, label.c_str());
  }
}

std::string rate_name(const ::testing::TestParamInfo<FrameRate>& info) {
  // Indexed by enumerator value, so the order must follow FrameRate and a new rate needs an entry.
  // GoogleTest accepts only letters, digits and underscores here, and each name must be unique.
  constexpr const char* kNames[] = {"Fps24", "Fps25", "Fps2997Df", "Fps30"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameCountAgreesWithLibavutil,
                         ::testing::Values(FrameRate::Fps24, FrameRate::Fps25, FrameRate::Fps2997Df,
                                           FrameRate::Fps30),
                         rate_name);

}  // namespace
}  // namespace qv::timecode
