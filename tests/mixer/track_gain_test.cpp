// Fade gain, slewed volume and gain automation of one track frame.
#include "mixer/track_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qv::mixer {
namespace {

using model::FadeCurve;

constexpr std::uint64_t kFar = 1'000'000;  // a ramp origin far behind

// Calls compute_volume with an empty stop count, so the cases that use it see only the start ramp,
// fade-in and fade-out. An end of 0 stands for no end.
float volume(std::uint64_t position, std::uint64_t ramp_origin, std::uint64_t fade_in_start,
             std::uint64_t fade_in, std::uint64_t fade_out, std::uint64_t end,
             FadeCurve in_curve = FadeCurve::EqualPower,
             FadeCurve out_curve = FadeCurve::EqualPower) {
  std::optional<std::uint64_t> no_stop;
  return compute_volume(position, ramp_origin, fade_in_start, fade_in, fade_out, end, in_curve,
                        out_curve, no_stop, 256, FadeCurve::EqualPower);
}

// From every origin, the file's first frame included.
TEST(ComputeVolume, StartRampIsTheSquareRootOfFramesOver256) {
  for (const std::uint64_t origin : {0u, 5000u}) {
    for (const std::uint64_t k : {0u, 1u, 64u, 128u, 255u, 256u, 257u, 10000u}) {
      // The cap keeps frames 257 and 10000 at full gain; frame 64 gives √0.25 = 0.5.
      const float expected = std::sqrt(std::min(static_cast<float>(k) / 256.0f, 1.0f));
      EXPECT_FLOAT_EQ(volume(origin + k, origin, 0, 0, 0, 0), expected)
          << "origin " << origin << ", frame " << k;
    }
  }
  EXPECT_FLOAT_EQ(volume(5064, 5000, 0, 0, 0, 0), 0.5f);
  EXPECT_EQ(volume(4000, 5000, 0, 0, 0, 0), 0.0f);  // before the origin
}

TEST(ComputeVolume, DefaultEndFadeIsEqualPowerOverTheLast256Frames) {
  // The end lies over a million frames past the ramp origin 0, so the start ramp is at 1 and the
  // end fade alone sets the gain: 192 frames before the end, √(192/256) = 0.866.
  const std::uint64_t end = kFar + 10000;
  struct Case {
    std::uint64_t before_end;
    float gain;
  };
  for (const Case c : {Case{1000, 1.0f}, Case{257, 1.0f}, Case{256, 1.0f}, Case{192, 0.8660254f},
                       Case{64, 0.5f}, Case{1, 0.0625f}, Case{0, 0.0f}}) {
    EXPECT_FLOAT_EQ(volume(end - c.before_end, 0, 0, 0, kDefaultFadeOutFrames, end), c.gain)
        << c.before_end << " frames before the end";
  }
  EXPECT_EQ(volume(end + 5, 0, 0, 0, kDefaultFadeOutFrames, end), 0.0f);  // past the end
  EXPECT_EQ(volume(end, 0, 0, 0, kDefaultFadeOutFrames, 0), 1.0f);        // no end, no fade
}

TEST(ComputeVolume, EachCurveAtZeroQuarterHalfAndFull) {
  struct Case {
    FadeCurve curve;
    float at[5];  // x = 0, 0.25, 0.5, 0.75, 1
  };
  const Case cases[] = {
      {FadeCurve::EqualPower, {0.0f, 0.5f, 0.70711f, 0.86603f, 1.0f}},
      {FadeCurve::Linear, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
      {FadeCurve::Exponential, {0.0f, 0.00463f, 0.03065f, 0.17700f, 1.0f}},
      {FadeCurve::SCurve, {0.0f, 0.15625f, 0.5f, 0.84375f, 1.0f}},
  };
  for (const auto& c : cases) {
    // Being i frames into the fade-in and i frames before the end both give x = i/4, so one table
    // serves both directions; the fade-out is thus read backwards, from silence at the end.
    for (std::uint64_t i = 0; i <= 4; ++i) {
      // Fade-in of 4 frames from kFar; fade-out of 4 frames before kFar + 100.
      EXPECT_NEAR(volume(kFar + i, 0, kFar, 4, 0, 0, c.curve), c.at[i], 1e-5)
          << "fade-in, curve " << static_cast<int>(c.curve) << ", x = " << i / 4.0;
      EXPECT_NEAR(volume(kFar + 100 - i, 0, 0, 0, 4, kFar + 100, FadeCurve::Linear, c.curve),
                  c.at[i], 1e-5)
          << "fade-out, curve " << static_cast<int>(c.curve) << ", x = " << i / 4.0;
    }
  }
}

TEST(ComputeVolume, StopFadeOfNFramesUsesNMinusKOverNAndCountsDown) {
  std::optional<std::uint64_t> left = 4;
  const float expected[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
  // compute_volume lowers left itself, one per call, so the calls must run in frame order: 4, 3,
  // 2, 1 left of 4 give 1, 0.75, 0.5, 0.25. Two more calls follow at zero to show that the count
  // stays there and does not wrap.
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    EXPECT_FLOAT_EQ(compute_volume(kFar + k, 0, 0, 0, 0, 0, FadeCurve::Linear, FadeCurve::Linear,
                                   left, 4, FadeCurve::Linear),
                    expected[k])
        << "frame " << k;
  }
  EXPECT_EQ(left, 0u);
}

// At frame 128 the fade-in gives 128/1024 = 0.125 against a ramp of √0.5 ≈ 0.707. At frame 64 the
// 16-frame fade-in is over, and the ramp gives 0.5.
TEST(ComputeVolume, OverlappingRampAndFadeInTakeTheSmaller) {
  // Fade-in of 1024 linear from the origin: x = k/1024 is below √(k/256) early on.
  EXPECT_FLOAT_EQ(volume(1000 + 128, 1000, 1000, 1024, 0, 0, FadeCurve::Linear), 0.125f);
  // With a 16-frame fade-in the ramp is the smaller one.
  EXPECT_FLOAT_EQ(volume(1000 + 64, 1000, 1000, 16, 0, 0, FadeCurve::Linear), 0.5f);
}

TEST(ComputeVolume, NeverLeavesZeroToOneWhateverTheArguments) {
  std::mt19937_64 random(42);
  const std::uint64_t edges[] = {0, 1, 255, 256, 1000, UINT64_MAX - 1, UINT64_MAX};
  // About half the draws are edge values, where sums and differences of positions near UINT64_MAX
  // can wrap; the rest are below 3000, where ramps and fades can overlap.
  auto pick = [&]() -> std::uint64_t {
    return random() % 2 ? edges[random() % std::size(edges)] : random() % 3000;
  };
  for (int i = 0; i < 20000; ++i) {
    std::optional<std::uint64_t> stop;
    if (random() % 2) stop = pick();
    const auto curve = [&] { return static_cast<FadeCurve>(random() % 4); };
    const float g = compute_volume(pick(), pick(), pick(), pick(), pick(), pick(), curve(), curve(),
                                   stop, pick(), curve());
    // Both comparisons are false for NaN, so this catches it too.
    ASSERT_TRUE(g >= 0.0f && g <= 1.0f) << g;
  }
}

TEST(TrackVolume, TargetIsTheProductAndBadVolumesAreSilence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(target_gain(false, 0.5, 0.8, 1.0), 0.4);
  EXPECT_EQ(target_gain(true, 0.5, 0.8, 1.0), 0.0);
  // Each factor is made bad in turn while the other two are 1, so one that was left unchecked
  // would show.
  for (const double bad : {nan, inf, -inf, -0.5}) {
    EXPECT_EQ(target_gain(false, bad, 1.0, 1.0), 0.0) << bad;
    EXPECT_EQ(target_gain(false, 1.0, bad, 1.0), 0.0) << bad;
    EXPECT_EQ(target_gain(false, 1.0, 1.0, bad), 0.0) << bad;
  }
}

TEST(TrackVolume, VolumesAboveWhatTheWindowsCanSetAreHeldThere) {
  // +30 dB for a track, 0 dB for an output.
  EXPECT_DOUBLE_EQ(target_gain(false, 1e5, 1.0, 1.0), 31.622776601683793);
  EXPECT_DOUBLE_EQ(target_gain(false, 1e30, 1.0, 1.0), 31.622776601683793);
  EXPECT_DOUBLE_EQ(target_gain(false, 31.0, 1.0, 1.0), 31.0);
  // Each factor is held before the product is taken: 0.5 times a second factor held at 1 stays
  // 0.5, where a cap on the product alone would give 31.6.
  EXPECT_DOUBLE_EQ(target_gain(false, 0.5, 1e5, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(target_gain(false, 0.5, 1.0, 1e300), 0.5);
  // Multiplied unheld, these would overflow to infinity.
  EXPECT_DOUBLE_EQ(target_gain(false, 1e300, 1e300, 1e300), 31.622776601683793);
}

TEST(TrackVolume, SlewTakesFramesInProportionToTheChange) {
  struct Case {
    double from, to;
    int frames;
  };
  // Full scale takes 960 frames, so a step is 1/960 and half the way takes 480. The last change is
  // half a step and must finish in one frame.
  for (const Case c : {Case{1.0, 0.0, 960}, Case{0.0, 1.0, 960}, Case{1.0, 0.5, 480},
                       Case{1.0, 1.0 - 0.5 / 960, 1}}) {
    double gain = c.from;
    int frames = 0;
    // Exact equality ends the loop, so the last step has to land on the target and not swing round
    // it; the frame limit keeps a miss from hanging the test.
    while (gain != c.to && frames < 10000) {
      gain = slew_gain(gain, c.to);
      ++frames;
    }
    EXPECT_EQ(frames, c.frames) << c.from << " to " << c.to;
  }
}

TEST(Automation, InterpolatesInDecibelsAndHoldsTheEnds) {
  const std::vector<model::AutomationPoint> two = {{0.0f, 0.0f}, {10.0f, -20.0f}};
  // Half-way is -10 dB, or 10^(-0.5) = 0.316; interpolating the gains 1 and 0.1 would give 0.55.
  EXPECT_NEAR(automation_gain(two, 5.0f), 0.316228f, 1e-5);
  EXPECT_FLOAT_EQ(automation_gain(two, -1.0f), 1.0f);
  EXPECT_FLOAT_EQ(automation_gain(two, 99.0f), 0.1f);
  const std::vector<model::AutomationPoint> one = {{3.0f, -6.0f}};
  // A single point holds both before and after its time; with no points the gain is 1.
  EXPECT_FLOAT_EQ(automation_gain(one, 0.0f), automation_gain(one, 100.0f));
  EXPECT_EQ(automation_gain({}, 1.0f), 1.0f);
}

TEST(Automation, GainsAboveTheEditorsTopAreHeldAtTwelveDecibels) {
  // About 3.98, the highest gain an envelope may give.
  const float twelve_db = std::pow(10.0f, 12.0f / 20.0f);
  const std::vector<model::AutomationPoint> blast = {{0.0f, 100000.0f}, {10.0f, 0.0f}};
  EXPECT_FLOAT_EQ(automation_gain(blast, 0.0f), twelve_db);
  // Half-way the interpolated 50000 dB is held too.
  EXPECT_FLOAT_EQ(automation_gain(blast, 5.0f), twelve_db);
  EXPECT_FLOAT_EQ(automation_gain(blast, 10.0f), 1.0f);
  const std::vector<model::AutomationPoint> top = {{0.0f, 12.0f}};
  EXPECT_FLOAT_EQ(automation_gain(top, 0.0f), twelve_db);
}

TEST(Automation, BrokenEnvelopesStayInsideTheListAndNeverGiveNan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with every time, so a search through the points cannot lean on comparisons
  // alone; equal times leave a zero span to divide by.
  const std::vector<std::vector<model::AutomationPoint>> envelopes = {
      {{0.0f, 0.0f}, {5.0f, -6.0f}, {5.0f, -12.0f}, {10.0f, 0.0f}},  // equal times
      {{0.0f, 0.0f}, {9.0f, -6.0f}, {2.0f, -12.0f}, {1.0f, 3.0f}, {10.0f, 0.0f}},
      {{nan, 0.0f}, {nan, -6.0f}, {nan, 0.0f}},
      {{0.0f, nan}, {10.0f, 0.0f}},
      {{0.0f, inf}, {10.0f, 0.0f}},
      {{0.0f, 0.0f}, {10.0f, 900.0f}},
  };
  for (const auto& points : envelopes) {
    for (const float t : {-1.0f, 0.0f, 0.5f, 4.0f, 5.0f, 7.5f, 10.0f, 20.0f, nan, inf}) {
      const float g = automation_gain(points, t);
      EXPECT_TRUE(std::isfinite(g) && g >= 0.0f) << "t = " << t << " gave " << g;
    }
  }
  EXPECT_EQ(automation_gain(envelopes[3], 0.0f), 0.0f);  // NaN dB is silence
}

}  // namespace
}  // namespace qv::mixer
