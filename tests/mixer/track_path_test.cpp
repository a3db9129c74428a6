// One track through the render routine: ring read, underruns, gain, EQ and
// routing into the output's channels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <tuple>

#include "render_harness.h"

namespace qv::mixer {
namespace {

using test::ring_sample;
using test::TestOutput;
using test::TrackSpec;

// Playing the same 300 frames in four block sizes puts the end at a different place in the last
// block each time. Blocks of 64 need five: 256 frames go before, 44 remain, and the last block
// must be silent from frame 44 on.
TEST(TrackPath, EndFrameIsExclusiveAndTheTrackFinishesInThatBlock) {
  for (const std::size_t frames : {1u, 7u, 64u, 511u}) {
    TestOutput out(2);
    // 300 frames left; the 256-frame end fade is on, so check the frame count only.
    auto track = out.send({.position = 100000, .end_frame = 100300});
    std::size_t played = 0;
    // The cap of 1000 blocks stops the loop if the track fails to finish; one-frame blocks need
    // 300 of them.
    for (int block = 0; block < 1000 && !track.entry->finished; ++block) {
      const auto b = out.render(frames);
      played += frames;
      if (track.entry->finished) {
        const std::size_t last = 300 - (played - frames);  // frames of the last block
        // With 511 frames the whole rest fits in the first block, so frames 300 to 510 are
        // checked. With one-frame blocks the last block is full and nothing is left to check.
        for (std::size_t f = last; f < frames; ++f) EXPECT_EQ(b[f * 2], 0.0f) << f;
      }
    }
    EXPECT_TRUE(track.entry->finished);
    EXPECT_EQ(track.entry->position.load(), 100300u);
    // The ring counts samples, so 300 frames of two channels give 600. A higher number would mean
    // that the track read beyond its end frame.
    EXPECT_EQ(track.ring->read_position(), 600u) << "block of " << frames;
  }
}

// The position counts frames of output, not frames read, so a dry ring does not shift the track in
// time. The price is a debt of samples that must be thrown away when they arrive late.
TEST(TrackPath, StereoUnderrunKeepsTheTimelineAndDropsTheLateSamples) {
  TestOutput out(2);
  auto track = out.send({.prefill_frames = 50});
  auto block = out.render(150);  // 100 frames missing
  EXPECT_EQ(track.entry->position.load(), 100150u);
  EXPECT_EQ(track.ring->missed_samples(), 200u);
  EXPECT_EQ(track.ring->underrun_episodes(), 1u);
  // Frame 49 is the last of the 50 prefilled ones and must come out unchanged; silence begins
  // right after it.
  EXPECT_EQ(block[49 * 2], ring_sample(49, 0));
  EXPECT_EQ(block[50 * 2], 0.0f);

  out.render(10);  // still dry: more debt, same episode
  EXPECT_EQ(track.ring->missed_samples(), 220u);
  EXPECT_EQ(track.ring->underrun_episodes(), 1u);

  // The feeder catches up: 110 late frames arrive, then frames in step.
  std::vector<float> late(110 * 2, 9.0f);
  // The late frames hold 9.0 and the frames in step 0.25, so a single late frame left in the
  // output would show. The 110 late frames are exactly the 100 + 10 missed, or 220 samples.
  std::vector<float> in_step(64 * 2, 0.25f);
  track.ring->write(late);
  track.ring->write(in_step);
  block = out.render(64);
  EXPECT_EQ(block[0], 0.25f);
  EXPECT_EQ(block[63 * 2 + 1], 0.25f);
  EXPECT_EQ(track.ring->underrun_episodes(), 1u);
  EXPECT_EQ(out.state().active_tracks.at(0).underrun_debt, 0u);
}

// The ring holds 30 frames for a block of 64, which would count as an underrun if the feeder had
// not marked it finished. The mark must be set before the render, because it is what tells an end
// from a starved ring.
TEST(TrackPath, RingFinishedByTheFeederEndsTheTrackWithoutAnUnderrun) {
  TestOutput out(2);
  auto track = out.send({.prefill_frames = 30});
  track.ring->mark_finished();
  out.render(64);
  EXPECT_TRUE(track.entry->finished);
  EXPECT_EQ(track.ring->missed_samples(), 0u);
  EXPECT_EQ(track.ring->underrun_episodes(), 0u);
  EXPECT_TRUE(out.state().active_tracks.empty());
}

// One row of the routing table. The test indexes first_frame by bus channel, so it needs at least
// bus_channels values.
struct Route {
  std::size_t source_channels;
  model::OutputMix mix;
  std::int32_t offset;
  std::size_t bus_channels;
  std::vector<float> first_frame;  // expected bus frame for ring frame 0
};

// Readable test names instead of a byte dump.
void PrintTo(const Route& r, std::ostream* os) {
  *os << r.source_channels << " channels " << (r.mix == model::OutputMix::Mono ? "mono" : "stereo")
      << " at " << r.offset << " onto " << r.bus_channels;
}

class Routing : public ::testing::TestWithParam<Route> {};

// Mix and offset are set on the entry before the core is moved into the command, so the first
// block is already routed by them. Channels that the source does not reach must read 0.
TEST_P(Routing, SourceChannelsLandOnTheOutputChannels) {
  const Route& r = GetParam();
  TestOutput out(r.bus_channels);
  std::unique_ptr<PendingTrackCore> core;
  auto track = test::make_track({.channels = r.source_channels}, core);
  track.entry->mix = r.mix;
  track.entry->channel_offset = r.offset;
  out.commands().send_track(std::move(core));
  const auto block = out.render(4);
  for (std::size_t c = 0; c < r.bus_channels; ++c) {
    EXPECT_FLOAT_EQ(block[c], r.first_frame[c]) << "bus channel " << c;
  }
}

// Channels 0 and 2 carry one value and 1 and 3 the other, so the average of four equals that of
// the first two.
const float a = ring_sample(0, 0);  // channels 0 and 2 of the ring
const float b = ring_sample(0, 1);  // channels 1 and 3 of the ring

// The last row guards the arithmetic of the second channel: offset + 1 overflows a 32-bit signed
// integer at the largest offset, so the bounds check must not rely on that sum in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Channels, Routing,
    ::testing::Values(
        Route{4, model::OutputMix::Stereo, 0, 2, {a, b}},                  // first two of four
        Route{4, model::OutputMix::Mono, 0, 2, {(a + b + a + b) / 4, 0}},  // average of four
        Route{2, model::OutputMix::Mono, 1, 3, {0, (a + b) / 2, 0}},
        Route{1, model::OutputMix::Stereo, 1, 4, {0, a, a, 0}},  // mono on o and o + 1
        Route{2, model::OutputMix::Stereo, 3, 4, {0, 0, 0, a}},  // C - 1 drops the second
        Route{2, model::OutputMix::Stereo, 4, 4, {0, 0, 0, 0}},  // past the end: nothing
        Route{2, model::OutputMix::Stereo, -1, 2, {a, b}},       // negative clamps to 0
        Route{2, model::OutputMix::Stereo, std::numeric_limits<std::int32_t>::max(), 2, {0, 0}}));

// The ramp rises from every start position, the file's first frame too.
TEST(TrackPath, StartRampAndStandbySlewShapeThePlayedFrames) {
  // Both origins must give the same curve, since the ramp counts frames from ramp_origin and not
  // from the start of the file.
  for (const std::uint64_t origin : {0u, 500u}) {
    TestOutput out(1);
    std::unique_ptr<PendingTrackCore> core;
    auto track = test::make_track({.channels = 1,
                                   .prefill_frames = 4000,
                                   .position = origin,
                                   .ramp_origin = origin,
                                   .constant = 1.0f},
                                  core);
    out.commands().send_track(std::move(core));
    auto block = out.render(512);
    for (const std::size_t k : {0u, 1u, 64u, 255u, 256u, 400u}) {
      // The ramp is the square root of k / 256: silent at frame 0, 0.5 at frame 64 and full from
      // frame 256 on.
      EXPECT_FLOAT_EQ(block[k], std::sqrt(std::min(k / 256.0f, 1.0f)))
          << "origin " << origin << ", frame " << k;
    }
    track.entry->standby = true;
    block = out.render(1024);
    // The slew is linear over 960 frames and has already moved by one step at the first frame.
    // Frame 479 is step 480 of 960, hence 0.5, and frame 959 is the first silent one.
    EXPECT_NEAR(block[479], 0.5f, 1e-3);
    EXPECT_EQ(block[959], 0.0f);
    EXPECT_EQ(block[1023], 0.0f);
  }
}

// A late joiner goes on as if it had started on its frame: it starts
// inside the audio, so it ramps in from the frame it joins on.
TEST(TrackPath, ALateJoinerRampsInFromTheFrameItJoinsOn) {
  TestOutput joined(1);
  joined.clock() = 1000;
  joined.send_batch({{.playback_id = 1, .start_frame = 1000, .channels = 1, .constant = 0.5f}},
                    1000, 1000, 7);
  joined.render(64);
  // The clock stands at 1064 after the first 64 frames, so a track due at 900 is 164 frames late.
  // It skips those frames in its own audio, which is why its position ends at 164 + 300.
  auto late = joined.send_batch({{.playback_id = 2,
                                  .start_frame = 900,
                                  .channels = 1,
                                  .position = 0,
                                  .ramp_origin = 0,
                                  .constant = 0.25f}},
                                900, 900, 7);
  const auto after = joined.render(300);
  EXPECT_EQ(late[0].entry->position.load(), 164u + 300);
  EXPECT_FLOAT_EQ(after[0], 0.5f) << "the joiner's first frame is its ramp's silent one";
  // Counted from the join, frame 64 has ramp gain 0.5, which adds 0.125 to the other track's 0.5.
  // Counted from ramp_origin, the joiner would enter at about 0.8, the root of 164 / 256, and
  // click.
  EXPECT_FLOAT_EQ(after[64], 0.5f + 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(after[299], 0.5f + 0.25f);
}

TEST(TrackPath, NanVolumeFadesToSilenceWithoutNanOnTheBus) {
  TestOutput out(2);
  auto track = out.send({.constant = 0.5f});
  // A first block at normal volume gives the gain a finite value to fade from when the NaN
  // arrives.
  out.render(16);
  track.entry->track_volume.store(std::numeric_limits<double>::quiet_NaN());
  const auto block = out.render(1024);
  for (const float v : block) ASSERT_TRUE(std::isfinite(v));
  // Frame 1000 lies beyond the 960 frames that a full slew takes, so the fade must have ended.
  EXPECT_EQ(block[1000 * 2], 0.0f);
}

// The fade of 4.8 frames is cut to 4 whole frames, so the gain falls by a quarter per frame and is
// zero at frame 4. The rest of the block stays silent and the track leaves the active list in the
// same render.
TEST(TrackPath, StopFadeFinishesTheTrackInTheBlockItReachesZero) {
  TestOutput out(1);
  auto track = out.send({.channels = 1, .constant = 1.0f});
  out.render(8);
  out.commands().send_fade_out(1, model::Duration(0, 100'000), model::FadeCurve::Linear);  // 4.8
  const auto block = out.render(8);
  const float expected[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(block[k], expected[k]) << k;
  EXPECT_TRUE(track.entry->finished);
  EXPECT_TRUE(out.state().active_tracks.empty());
}

// The fade must advance with the rendered frames even when the ring delivers none, or a starved
// track could not be stopped. Its 9.6 frames are cut to 9, which lies in the second block of 8.
TEST(TrackPath, StopFadeOfAStarvedTrackEndsOnTimeWithoutSamples) {
  TestOutput out(2);
  auto track = out.send({.prefill_frames = 8});
  out.render(16);  // the ring runs dry and the feeder never catches up
  out.commands().send_fade_out(1, model::Duration(0, 200'000), model::FadeCurve::Linear);  // 9.6
  out.render(8);
  EXPECT_FALSE(track.entry->finished);
  out.render(8);
  EXPECT_TRUE(track.entry->finished);
  EXPECT_TRUE(out.state().active_tracks.empty());
}

// The position of 5 * 48000 frames is 5 s into the file, halfway along a line from 0 to -20 dB.
// That gives -10 dB, or 10^(-10/20) = 0.316228.
TEST(TrackPath, EnvelopeGainFollowsThePositionInTheFile) {
  TestOutput out(1, 48000);
  std::unique_ptr<PendingTrackCore> core;
  auto track = test::make_track({.channels = 1, .position = 5 * 48000, .constant = 1.0f}, core);
  track.entry->sample_rate = 48000;
  track.entry->automation.store(std::make_shared<model::VolumeAutomation>(
      model::VolumeAutomation{{{0.0f, 0.0f}, {10.0f, -20.0f}}}));
  out.commands().send_track(std::move(core));
  const auto block = out.render(4);
  EXPECT_NEAR(block[0], 0.316228f, 1e-4);
}

// Each call builds a new, equal set of bands, so a test can store a different object with the same
// content.
model::Equalizer four_bands() {
  model::Equalizer eq;
  eq.bands = {{.kind = model::BandKind::Peak, .freq = 100.0f, .gain = 6.0f},
              {.kind = model::BandKind::Peak, .freq = 1000.0f, .gain = -6.0f},
              {.kind = model::BandKind::HighShelf, .freq = 8000.0f, .gain = 3.0f},
              {.kind = model::BandKind::Notch, .freq = 3000.0f}};
  return eq;
}

TEST(TrackPath, EqFadesInAtStartAndCrossfadesOnChangeOver2048Frames) {
  TestOutput out(2);
  std::unique_ptr<PendingTrackCore> core;
  // The ring must hold the whole prefill: 60000 stereo frames are 120000 samples, and 1 << 17 is
  // 131072.
  auto track = test::make_track({.prefill_frames = 60000, .ring_samples = 1 << 17}, core);
  track.entry->eq.store(std::make_shared<model::Equalizer>(four_bands()));
  out.commands().send_track(std::move(core));
  out.render(512);
  // The reference stays in use across the renders below, so the track must remain active and in
  // place until the end of the test.
  const auto& filter = out.state().active_tracks.at(0).filter();
  EXPECT_EQ(filter.crossfade_frames_left(), 2048u - 512u);
  out.render(2048);
  EXPECT_EQ(filter.crossfade_frames_left(), 0u);

  // A new object with the same bands changes nothing.
  track.entry->eq.store(std::make_shared<model::Equalizer>(four_bands()));
  out.render(64);
  EXPECT_EQ(filter.crossfade_frames_left(), 0u);

  auto changed = four_bands();
  changed.bands[0].gain = -3.0f;
  track.entry->eq.store(std::make_shared<model::Equalizer>(changed));
  out.render(100);
  // Only a change of content restarts the crossfade, and it starts again at the full 2048 frames.
  EXPECT_EQ(filter.crossfade_frames_left(), 2048u - 100u);
}

TEST(TrackPath, EqWithANanBandStaysAudible) {
  // A project file may carry "NaN" in a band; that band alone drops out.
  TestOutput out(2);
  std::unique_ptr<PendingTrackCore> core;
  auto track =
      test::make_track({.prefill_frames = 60000, .ring_samples = 1 << 17, .constant = 0.5f}, core);
  auto eq = four_bands();
  eq.bands[1].gain = std::numeric_limits<float>::quiet_NaN();
  eq.bands[3].q = std::numeric_limits<float>::quiet_NaN();
  track.entry->eq.store(std::make_shared<model::Equalizer>(eq));
  out.commands().send_track(std::move(core));
  // The block outlasts the 2048-frame fade-in, so frame 4000 carries the filter's full effect.
  const auto block = out.render(4096);
  for (const float v : block) ASSERT_TRUE(std::isfinite(v));
  // The input is a constant, which peak and high-shelf bands pass at unity gain. With the two NaN
  // bands left out, the level should therefore stay well above this loose limit.
  EXPECT_GT(std::abs(block[4000 * 2]), 0.1f);
}

}  // namespace
}  // namespace qv::mixer
