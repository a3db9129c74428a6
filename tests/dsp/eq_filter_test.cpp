/*
 * Checks the running equalizer filter: how it fades between coefficient blocks, keeps state per
 * channel, and handles non-finite samples. Most tests drive it by a fixed sequence: set_coeffs
 * hands over a block and starts a fade, next_frame moves the fade on by one frame, then process
 * filters one sample per channel. Blocks that only scale make the fade weights readable in the
 * output, while a low cut has memory and so exposes differences in state. process_stereo does the
 * same work in place for a run of frames, and it is held to exact equality with the per-sample
 * calls.
 */
#include "dsp/eq_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv::dsp {
namespace {

using model::Band;
using model::BandKind;
using model::CutType;
using model::Equalizer;

constexpr float kRateHz = 48000.0f;

// A block of one stage that only scales: the crossfade weights show directly
// in the output.
EqCoeffs gain_block(float gain, std::size_t stages = 1) {
  EqCoeffs block;
  // With b0 alone non-zero a stage has no memory, so its output is gain times its input. Stages in
  // a row multiply: two of 0.5 scale by 0.25.
  for (std::size_t i = 0; i < stages; ++i) block.push({gain, 0.0f, 0.0f, 0.0f, 0.0f});
  return block;
}

// A 24 dB Butterworth cut gives two second-order stages, whose output depends on earlier samples.
// That makes it a good detector of state that was lost, shared or reset.
EqCoeffs low_cut() {
  return coeffs({true, {{BandKind::LowCut, 200.0f, 0.0f, 1.0f, true, CutType::Butterworth, 24}}},
                kRateHz);
}

float sine(std::size_t frame, float freq_hz = 1000.0f) {
  return 0.5f * std::sin(6.2831855f * freq_hz * static_cast<float>(frame) / kRateHz);
}

TEST(EqFilter, EmptyBlockPassesFiniteSamplesAndSilencesOthers) {
  EqFilter filter(2);
  // An equalizer without bands designs to the empty block, which is also what the filter starts
  // with, so no fade begins.
  filter.set_coeffs(coeffs(Equalizer{}, kRateHz));
  EXPECT_EQ(filter.crossfade_frames_left(), 0u);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    float out;
  } cases[] = {{0.25f, 0.25f}, {-1.5f, -1.5f}, {0.0f, 0.0f},
               {inf, 0.0f},    {-inf, 0.0f},   {std::nanf(""), 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(filter.process(1, c.in), c.out) << c.in;
}

TEST(EqFilter, CrossfadeRunsOver2048Frames) {
  EqFilter filter(1);
  filter.set_coeffs(gain_block(2.0f));
  // set_coeffs arms the whole fade but does not advance it; only the next_frame calls below count
  // it down.
  ASSERT_EQ(filter.crossfade_frames_left(), 2048u);
  for (std::uint32_t frame = 1; frame <= 2050; ++frame) {
    filter.next_frame();
    // The first next_frame already takes one step, so frame 1 has weight 2047/2048 and frame 2048
    // has weight zero. At frame 1024 the weight is 0.5 and the output 1.5. The two frames after
    // the end show that the output then stays at 2.
    const float previous_weight = frame < 2048 ? static_cast<float>(2048 - frame) / 2048.0f : 0.0f;
    // identity weighted by previous_weight, doubling by the rest
    EXPECT_FLOAT_EQ(filter.process(0, 1.0f), 2.0f - previous_weight) << "frame " << frame;
  }
  EXPECT_EQ(filter.crossfade_frames_left(), 0u);
}

TEST(EqFilter, EqualBlockIsIgnoredEvenDuringACrossfade) {
  EqFilter filter(1);
  filter.set_coeffs(low_cut());
  for (int i = 0; i < 100; ++i) filter.next_frame();
  // The copy takes along the fade position, here 100 frames in, and runs on without the repeated
  // set_coeffs calls. Any effect of those calls would show as a difference between the two.
  EqFilter twin = filter;
  filter.set_coeffs(low_cut());
  EXPECT_EQ(filter.crossfade_frames_left(), 1948u);
  for (std::size_t frame = 0; frame < 3000; ++frame) {
    filter.next_frame();
    twin.next_frame();
    ASSERT_EQ(filter.process(0, sine(frame)), twin.process(0, sine(frame))) << "frame " << frame;
    // The 1948 remaining frames are over by now, so this repeats the check for a filter that is no
    // longer fading.
    if (frame == 2000) filter.set_coeffs(low_cut());
  }
}

TEST(EqFilter, SecondChangeWithSameStageCountRetargetsTheRunningFade) {
  EqFilter filter(1);
  filter.set_coeffs(gain_block(2.0f));
  for (int i = 0; i < 100; ++i) filter.next_frame();
  // Both blocks have one stage, so the new one replaces the target and the 100 frames already
  // faded still count. The flat response keeps the weight 1948/2048, about 0.951, which gives an
  // output near 1.098.
  filter.set_coeffs(gain_block(3.0f));
  EXPECT_EQ(filter.crossfade_frames_left(), 1948u);
  // Still fading from the flat response, now towards 3x.
  EXPECT_FLOAT_EQ(filter.process(0, 1.0f), 3.0f - 2.0f * 1948.0f / 2048.0f);
}

TEST(EqFilter, ChangeWithOtherStageCountRestartsFromTheCurrentResponse) {
  EqFilter filter(1);
  filter.set_coeffs(gain_block(2.0f));
  for (int i = 0; i < 100; ++i) filter.next_frame();
  // One stage against two: the fade starts over at 2048 frames, with the 2x block as the side to
  // fade out. After one frame the output is 2x at 2047/2048 plus 0.25x at 1/2048.
  filter.set_coeffs(gain_block(0.5f, 2));
  EXPECT_EQ(filter.crossfade_frames_left(), 2048u);
  filter.next_frame();
  // 2x faded out, 0.25x faded in.
  EXPECT_FLOAT_EQ(filter.process(0, 1.0f), 0.25f + 1.75f * 2047.0f / 2048.0f);
}

TEST(EqFilter, NonFiniteInputResetsOnlyThatChannel) {
  // A block given to the constructor is in force at once, without a fade, so these filters need no
  // next_frame calls.
  EqFilter filter(2, low_cut());
  EqFilter clean(2, low_cut());
  EqFilter fresh(2, low_cut());
  for (std::size_t frame = 0; frame < 500; ++frame) {
    filter.process(0, sine(frame));
    filter.process(1, sine(frame));
    // Only channel 1 of this filter is fed. It is the reference for a channel whose neighbour
    // never saw a NaN.
    clean.process(1, sine(frame));
  }
  EXPECT_EQ(filter.process(0, std::nanf("")), 0.0f);
  EXPECT_EQ(filter.process(1, 0.25f), clean.process(1, 0.25f));
  // Channel 0 starts again from silence, exactly like a new filter.
  for (std::size_t frame = 0; frame < 64; ++frame) {
    ASSERT_EQ(filter.process(0, sine(frame)), fresh.process(0, sine(frame))) << "frame " << frame;
  }
}

TEST(EqFilter, NonFiniteDesignGivesSilence) {
  // The design never makes such a stage; a block built by hand still can.
  EqCoeffs block;
  const float nan = std::nanf("");
  block.push({nan, nan, nan, nan, nan});
  EqFilter filter(2, block);
  // A second filter, so that the stereo pass meets the bad block from its starting state and not
  // after the per-sample run.
  EqFilter one_pass(2, block);
  for (std::size_t frame = 0; frame < 16; ++frame) EXPECT_EQ(filter.process(0, sine(frame)), 0.0f);
  std::vector<float> frames(2 * 300, 0.5f);
  one_pass.process_stereo(frames);
  for (const float y : frames) ASSERT_EQ(y, 0.0f);
}

TEST(EqFilter, EveryChannelKeepsItsOwnState) {
  // A silent channel 2 beside three loud ones stays silent.
  EqFilter filter(4, low_cut());
  float peak_2 = 0.0f;
  for (std::size_t frame = 0; frame < 4800; ++frame) {
    for (std::size_t ch = 0; ch < 4; ++ch) {
      // Channels 0, 1 and 3 carry 50, 350 and 950 Hz. With zero input and zero state the filter
      // yields exactly zero, so the slightest leak from a neighbour would raise the peak.
      const float y = filter.process(ch, ch == 2 ? 0.0f : sine(frame, 50.0f + 300.0f * ch));
      if (ch == 2) peak_2 = std::max(peak_2, std::abs(y));
    }
  }
  EXPECT_EQ(peak_2, 0.0f);
}

TEST(EqFilter, StereoChannelsMatchTwoMonoFilters) {
  const EqCoeffs block = low_cut();
  EqFilter stereo(2);
  EqFilter left(1);
  EqFilter right(1);
  for (EqFilter* f : {&stereo, &left, &right}) f->set_coeffs(block);
  // 3000 frames take in the whole 2048-frame fade and 952 frames of the settled design.
  for (std::size_t frame = 0; frame < 3000; ++frame) {
    for (EqFilter* f : {&stereo, &left, &right}) f->next_frame();
    ASSERT_EQ(stereo.process(0, sine(frame, 100.0f)), left.process(0, sine(frame, 100.0f)));
    ASSERT_EQ(stereo.process(1, sine(frame, 700.0f)), right.process(0, sine(frame, 700.0f)));
  }
}

// The one-pass stereo form against the per-sample form, through runs of odd
// lengths, design changes between runs (new fades, a retarget, a fade that
// ends inside a run) and a non-finite sample on one channel.
struct StereoPassCase {
  const char* name;
  std::vector<std::size_t> runs;  // frames per process_stereo call
  // When set, the designs are taken in turn, one before each run. When clear, steady_design is set
  // before the first run and then left alone, so the later runs test the settled filter at many
  // lengths.
  bool new_design_every_run = true;
  std::size_t steady_design = 1;  // the one kept otherwise
};

class EqFilterStereoPass : public ::testing::TestWithParam<StereoPassCase> {};

TEST_P(EqFilterStereoPass, EqualsNextFrameThenBothChannels) {
  const Equalizer sixteen{
      true,
      {{BandKind::Tilt, 80.0f, 4.0f, 1.0f, true, CutType::Butterworth, 12},
       {BandKind::LowCut, 40.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24},
       {BandKind::Peak, 400.0f, -6.0f, 2.0f, true, CutType::Butterworth, 12},
       {BandKind::HighCut, 9000.0f, 0.0f, 1.0f, true, CutType::Butterworth, 18},
       {BandKind::Tilt, 2000.0f, -3.0f, 1.0f, true, CutType::Butterworth, 24},
       {BandKind::Notch, 3000.0f, 0.0f, 4.0f, true, CutType::Butterworth, 12},
       {BandKind::HighShelf, 6000.0f, 5.0f, 0.7f, true, CutType::Butterworth, 12},
       {BandKind::LowShelf, 150.0f, -2.0f, 0.7f, true, CutType::Butterworth, 6}}};
  Equalizer softer = sixteen;
  // Only the gain of the 400 Hz peak changes, so the stage count is the same as before. A change
  // to this design while a fade runs therefore retargets it.
  softer.bands[2].gain = 3.0f;
  const Equalizer three{
      true,
      {{BandKind::Peak, 700.0f, 5.0f, 3.0f, true, CutType::Butterworth, 12},
       {BandKind::Notch, 5000.0f, 0.0f, 2.0f, true, CutType::Butterworth, 12},
       {BandKind::HighShelf, 8000.0f, -4.0f, 0.7f, true, CutType::Butterworth, 12}}};
  // The order matters: softer directly follows sixteen to allow a retarget, and its other
  // neighbour is the empty block, so fades to and from a block without stages are covered too. In
  // the runs 2000, 100, 3000 the third set_coeffs comes with 1948 frames of fade left, which then
  // end inside that run.
  const std::vector<EqCoeffs> designs = {
      low_cut(), coeffs(sixteen, kRateHz), coeffs(softer, kRateHz), EqCoeffs{},
      low_cut(), coeffs(three, kRateHz)};

  EqFilter one_pass(2);
  EqFilter per_sample(2);
  std::size_t frame = 0;
  std::size_t design = 0;
  for (const std::size_t run : GetParam().runs) {
    // A new design before every run: some start a fade, one during a fade
    // with the same stage count retargets it. Otherwise the 16 stages stay.
    if (GetParam().new_design_every_run || design == 0) {
      // The index wraps after six designs, so the seventh of the block-sized runs returns to the
      // first low cut.
      const std::size_t which =
          GetParam().new_design_every_run ? design % designs.size() : GetParam().steady_design;
      one_pass.set_coeffs(designs[which]);
      per_sample.set_coeffs(designs[which]);
    }
    ++design;
    std::vector<float> frames(2 * run);
    for (std::size_t f = 0; f < run; ++f) {
      // The channels carry different tones, so swapped or mixed channels cannot match the expected
      // samples.
      frames[2 * f] = sine(frame + f, 90.0f);
      frames[2 * f + 1] = sine(frame + f, 2500.0f);
    }
    // Frame 5 exists only in runs of at least six frames. The bad sample goes to the right channel
    // here and to the left one below, where the 2048-frame fade has already ended.
    if (run > 5) frames[2 * 5 + 1] = std::numeric_limits<float>::infinity();
    // And one in the frames after a fade.
    if (run > 2100) frames[2 * (run - 3)] = std::nanf("");
    std::vector<float> expected(frames.size());
    for (std::size_t f = 0; f < run; ++f) {
      // One step per frame, not per sample: both channels of a frame must see the same fade
      // weight.
      per_sample.next_frame();
      expected[2 * f] = per_sample.process(0, frames[2 * f]);
      expected[2 * f + 1] = per_sample.process(1, frames[2 * f + 1]);
    }
    // This overwrites its input, so the expected samples had to be computed from the same buffer
    // beforehand.
    one_pass.process_stereo(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i], expected[i]) << "frame " << frame + i / 2 << " channel " << i % 2;
    }
    // Equal samples alone could hide a fade counter that is off, which would show only in a later
    // run.
    ASSERT_EQ(one_pass.crossfade_frames_left(), per_sample.crossfade_frames_left());
    frame += run;
  }
  // Both forms leave the same state behind.
  for (std::size_t f = 0; f < 64; ++f) {
    per_sample.next_frame();
    // One frame per call, with new tones: state that the two forms left different would now come
    // out in the samples.
    float pair[2] = {sine(f, 300.0f), sine(f, 50.0f)};
    const float left = per_sample.process(0, pair[0]);
    const float right = per_sample.process(1, pair[1]);
    one_pass.process_stereo(pair);
    ASSERT_EQ(pair[0], left) << "frame " << f;
    ASSERT_EQ(pair[1], right) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EqFilterStereoPass,
    ::testing::Values(
        StereoPassCase{"long_runs", {4096, 4096, 4096, 3000, 2500}},
        StereoPassCase{"fade_ends_inside_a_run", {2000, 100, 3000, 2047, 2049}},
        StereoPassCase{"retarget_then_short_runs", {1, 7, 128, 511, 3}},
        StereoPassCase{"block_sized_runs", {512, 512, 512, 512, 512, 512, 512}},
        StereoPassCase{"steady_runs_of_every_length",
                       {2048, 1, 2, 3, 7, 8, 9, 15, 16, 17, 255, 256, 257, 1000, 2200},
                       false},
        StereoPassCase{"steady_odd_stage_count", {2100, 1, 2, 5, 300, 2200}, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EqFilter, OneChannelFilterRunsTheStereoPassSampleBySample) {
  EqFilter one_pass(1, low_cut());
  EqFilter per_sample(1, low_cut());
  std::vector<float> frames(2 * 300);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = sine(i, 440.0f);
  std::vector<float> expected(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The fade moves on at even indices only, since two samples make a frame. Both channel numbers
    // go to a filter built for one channel, and the stereo pass has to treat its pairs in the same
    // order, left before right.
    if (i % 2 == 0) per_sample.next_frame();
    expected[i] = per_sample.process(i % 2, frames[i]);
  }
  one_pass.process_stereo(frames);
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], expected[i]) << i;
}

TEST(EqFilter, ChannelPastTheSizeSharesStateLikeAStereoFilter) {
  EqFilter filter(2, low_cut());
  EqFilter same(2, low_cut());
  // Index 2 must land on the state of channel 0. If it had a state of its own or were ignored, the
  // next sample on channel 0 would differ from the one in the other filter.
  filter.process(2, 0.5f);
  same.process(0, 0.5f);
  EXPECT_EQ(filter.process(0, 0.25f), same.process(0, 0.25f));
}

TEST(EqFilter, PeakBoostsASineAtItsFrequency) {
  // +6 dB at 1 kHz: the steady-state RMS of a 1 kHz sine doubles.
  EqFilter filter(
      1, coeffs({true, {{BandKind::Peak, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12}}},
                kRateHz));
  double in_sq = 0.0;
  double out_sq = 0.0;
  for (std::size_t frame = 0; frame < 48000; ++frame) {
    const float y = filter.process(0, sine(frame));
    // The first half second lets the start-up transient die away. The remaining 24000 frames hold
    // 500 whole periods of 48 samples, so no partial period skews the sums.
    if (frame >= 24000) {
      in_sq += double{sine(frame)} * sine(frame);
      out_sq += double{y} * y;
    }
  }
  // The sums are of squares, hence the factor 10 and not 20.
  EXPECT_NEAR(10.0 * std::log10(out_sq / in_sq), 6.0, 0.01);
}

}  // namespace
}  // namespace qv::dsp
