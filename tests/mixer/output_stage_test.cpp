// Output EQs, the analyser tap and the peak meters of an output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render_harness.h"

namespace qv::mixer {
namespace {

using test::TestOutput;
using test::TestTrack;

// Builds one peak band per gain, two octaves apart from 100 Hz: four gains land on 100, 400, 1600
// and 6400 Hz. An empty list gives a flat EQ. Every call returns a new object, so equal gains
// still mean a different pointer.
std::shared_ptr<const model::Equalizer> eq_of(std::vector<float> peak_gains_db) {
  auto eq = std::make_shared<model::Equalizer>();
  float freq = 100.0f;
  for (const float gain : peak_gains_db) {
    eq->bands.push_back({.kind = model::BandKind::Peak, .freq = freq, .gain = gain});
    freq *= 4.0f;
  }
  return eq;
}

// Covers channels [first_channel, first_channel + channel_count) of the device; a count of 1 makes
// the output mono.
EqOutput stereo_output(std::string id, std::shared_ptr<const model::Equalizer> eq,
                       std::size_t first_channel = 0, std::size_t channel_count = 2) {
  return {std::move(id), std::move(eq), first_channel, channel_count};
}

// A track of `output_id` whose ring holds (left, right) in every frame.
TestTrack send_on(TestOutput& out, std::uint64_t id, std::string output_id, float left, float right,
                  std::string track_id = "") {
  std::unique_ptr<PendingTrackCore> core;
  auto track =
      test::make_track({.playback_id = id, .prefill_frames = 0, .ring_samples = 1 << 17}, core);
  // The ids are set before the core is sent, so the first render that sees the track can already
  // match it to its EQ and tap.
  track.entry->output_id = std::move(output_id);
  track.entry->track_id = std::move(track_id);
  // 60000 stereo frames are 120000 samples, which fit the ring of 131072 and outlast every render
  // in these tests.
  std::vector<float> frames(2 * 60000);
  for (std::size_t k = 0; k < 60000; ++k) {
    frames[2 * k] = left;
    frames[2 * k + 1] = right;
  }
  track.ring->write(frames);
  out.commands().send_track(std::move(core));
  // Most callers drop this handle and the track still plays; keep it to change the entry later, as
  // the claim test does.
  return track;
}

// Reads the render state directly, so call it between renders. at() throws if no EQ with that
// index has been taken in yet.
std::uint32_t crossfade_left(TestOutput& out, std::size_t i = 0) {
  return out.state().mix.eqs.at(i).filter.crossfade_frames_left();
}

// Empties the ring, so a later readable() counts only what was written since.
std::vector<float> drain(SpscRing& ring) {
  std::vector<float> values(ring.readable());
  ring.read(values);
  return values;
}

// The crossfade lasts 2048 frames and advances only while a track plays: 256 idle frames leave it
// whole, 512 with a track leave 1536, and a block of 2048 ends it at 0 without wrapping.
TEST(OutputEq, NewEqFadesInOverTheBlocksThatHaveTracks) {
  TestOutput out(2);
  out.commands().send_output_eqs({stereo_output("main", eq_of({6, -6, 3, 2}))});
  out.render(256);  // no track: no progress
  EXPECT_EQ(crossfade_left(out), 2048u);
  send_on(out, 1, "main", 0.1f, 0.1f);
  out.render(512);
  EXPECT_EQ(crossfade_left(out), 2048u - 512u);
  out.render(2048);
  EXPECT_EQ(crossfade_left(out), 0u);
  EXPECT_FALSE(out.state().mix.eq_bufs[0].empty());  // still filtering
}

// The countdown shows whether a filter survived. After 1000 frames 1048 remain, and each resend
// with the same number of stages costs just the 10 frames rendered. A third band restarts the
// fade: 2048 - 10 = 2038.
TEST(OutputEq, ResendsKeepFiltersAndChangesRetargetOrRestartTheCrossfade) {
  TestOutput out(2);
  const auto eq = eq_of({6, -6});
  send_on(out, 1, "main", 0.1f, 0.1f);
  out.commands().send_output_eqs({stereo_output("main", eq)});
  out.render(1000);
  EXPECT_EQ(crossfade_left(out), 1048u);

  out.commands().send_output_eqs({stereo_output("main", eq)});  // same object
  out.render(10);
  EXPECT_EQ(crossfade_left(out), 1038u);
  out.commands().send_output_eqs({stereo_output("main", eq_of({6, -6}))});  // equal bands
  out.render(10);
  EXPECT_EQ(crossfade_left(out), 1028u);
  out.commands().send_output_eqs({stereo_output("main", eq_of({3, -6}))});  // same stage count
  out.render(10);
  EXPECT_EQ(crossfade_left(out), 1018u);
  out.commands().send_output_eqs({stereo_output("main", eq_of({3, -6, 2}))});  // more stages
  out.render(10);
  EXPECT_EQ(crossfade_left(out), 2038u);

  // Rendering once with an empty list drops the filter. Had it survived, the count would go on
  // down from 2038; instead the same bands start a new fade and reach 2038 again.
  out.commands().send_output_eqs({});
  out.render(10);
  out.commands().send_output_eqs({stereo_output("main", eq_of({3, -6, 2}))});  // back again
  out.render(10);
  EXPECT_EQ(crossfade_left(out), 2038u);
}

// The EQ has a 6 dB band but is disabled, so it counts as flat. With no tap watching either, no EQ
// buffer is filled and the samples arrive exactly as sent.
TEST(OutputEq, FlatEqOnAnUnwatchedOutputMixesStraightIntoTheBus) {
  TestOutput out(2);
  auto off = std::make_shared<model::Equalizer>(*eq_of({6}));
  off->enabled = false;
  out.commands().send_output_eqs({stereo_output("main", off)});
  send_on(out, 1, "main", 0.25f, -0.25f);
  const auto block = out.render(300);
  EXPECT_TRUE(out.state().mix.eq_bufs[0].empty());
  EXPECT_EQ(block[299 * 2], 0.25f);
}

TEST(OutputEq, OnlyTheOutputsChannelsAreFiltered) {
  TestOutput out(4);
  out.commands().send_output_eqs({stereo_output("side", eq_of({-24, -24, -24}), 2)});
  send_on(out, 1, "main", 0.5f, 0.5f);
  std::unique_ptr<PendingTrackCore> core;
  // Built by hand because send_on sets no channel offset; 2 puts the track on channels 2 and 3,
  // the ones the EQ covers.
  auto side = test::make_track({.playback_id = 2, .constant = 0.5f}, core);
  side.entry->output_id = "side";
  side.entry->channel_offset = 2;
  out.commands().send_track(std::move(core));
  // 4096 frames run past the 2048-frame crossfade, so the block checked next is fully filtered.
  out.render(4096);
  const auto block = out.render(64);
  EXPECT_EQ(block[0], 0.5f);  // main, untouched
  EXPECT_NE(block[2], 0.5f);  // side, filtered
  EXPECT_TRUE(std::isfinite(block[2]));
}

class Analyser : public ::testing::Test {
 protected:
  // The test shares ownership of the tap with the output, so it can read the rings after each
  // render.
  std::shared_ptr<RtaTap> tap_on(TapTarget kind, std::string id) {
    auto tap = std::make_shared<RtaTap>(kind, std::move(id));
    out_.commands().send_rta_tap(tap);
    return tap;
  }
  TestOutput out_{2};
};

// The tap gets one mono sample per frame: tracks are summed per channel, then the channels
// averaged. Left is 0.625 and right 0.25, so the result is 0.4375; the 0.75 of the other output
// must not show up.
TEST_F(Analyser, WatchedOutputGivesTheMeanOfItsTwoTracksAndNoOtherOutput) {
  auto tap = tap_on(TapTarget::Output, "main");
  out_.commands().send_output_eqs(
      {stereo_output("main", eq_of({})), stereo_output("other", eq_of({}))});
  send_on(out_, 1, "main", 0.5f, 0.25f);
  send_on(out_, 2, "main", 0.125f, 0.0f);
  send_on(out_, 3, "other", 0.75f, 0.75f);
  out_.render(64);
  const auto pre = drain(*tap->pre_ring);
  const auto post = drain(*tap->post_ring);
  ASSERT_EQ(pre.size(), 64u);
  ASSERT_EQ(post.size(), 64u);
  for (std::size_t f = 0; f < 64; ++f) {
    EXPECT_FLOAT_EQ(pre[f], (0.5f + 0.25f + 0.125f) / 2) << f;
    EXPECT_FLOAT_EQ(post[f], pre[f]) << f;  // a flat EQ
  }
}

// The output covers only channel 1, so the tap gives the right value, 0.25, and not the stereo
// mean of 0.375.
TEST_F(Analyser, MonoOutputOfOneChannelGivesThatChannel) {
  auto tap = tap_on(TapTarget::Output, "mono");
  out_.commands().send_output_eqs({stereo_output("mono", eq_of({}), 1, 1)});
  send_on(out_, 1, "mono", 0.5f, 0.25f);
  out_.render(8);
  EXPECT_EQ(drain(*tap->pre_ring), std::vector<float>(8, 0.25f));
}

TEST_F(Analyser, SelectedStereoTrackFeedsHalfItsSumAndStandbyTracksNothing) {
  auto tap = tap_on(TapTarget::Track, "t1");
  send_on(out_, 1, "main", 0.5f, 0.25f, "t1");
  out_.render(16);
  EXPECT_EQ(drain(*tap->pre_ring), std::vector<float>(16, 0.375f));
  EXPECT_EQ(drain(*tap->post_ring), std::vector<float>(16, 0.375f));

  // The drain above emptied the ring, so zero readable samples means the standby track wrote
  // nothing.
  out_.state().active_tracks.at(0).entry().standby = true;
  out_.render(16);
  EXPECT_EQ(tap->pre_ring->readable(), 0u);
}

TEST_F(Analyser, RingsTakeWhatFitsAndNothingWithoutTracksOrTap) {
  auto tap = tap_on(TapTarget::Track, "t1");
  // Leaves room for 100 samples in the pre ring only. Of the next 512, it takes 100 and is full,
  // while the post ring takes all 512: one full ring does not hold back the other.
  std::vector<float> filler(RtaTap::kRingSamples - 100, 0.0f);
  tap->pre_ring->write(filler);
  out_.render(512);  // no active track yet
  EXPECT_EQ(tap->post_ring->readable(), 0u);
  send_on(out_, 1, "main", 0.5f, 0.5f, "t1");
  out_.render(512);
  EXPECT_EQ(tap->pre_ring->readable(), RtaTap::kRingSamples);
  EXPECT_EQ(tap->post_ring->readable(), 512u);

  out_.commands().send_rta_tap(nullptr);
  out_.render(512);
  EXPECT_EQ(tap->post_ring->readable(), 512u);
}

// Both outputs hold the same tap and a matching track. The first to render claims it, so the
// backup's 0.25 stays out until the primary's track has ended.
TEST(AnalyserClaim, OnlyOneDeviceFeedsATapAtATime) {
  TestOutput first(2);
  TestOutput second(2);
  auto tap = std::make_shared<RtaTap>(TapTarget::Track, "t1");
  first.commands().send_rta_tap(tap);
  second.commands().send_rta_tap(tap);
  auto primary = send_on(first, 1, "main", 0.5f, 0.5f, "t1");
  send_on(second, 1, "backup", 0.25f, 0.25f, "t1");
  first.render(8);
  second.render(8);
  EXPECT_EQ(drain(*tap->pre_ring), std::vector<float>(8, 0.5f));

  primary.entry->finished = true;  // the primary's track ends; the backup takes over
  first.render(8);
  first.render(8);
  second.render(8);
  const auto values = drain(*tap->pre_ring);
  // Three blocks of 8 were rendered since the drain but only two reached the ring, the last one
  // from the backup.
  ASSERT_EQ(values.size(), 16u);
  EXPECT_EQ(values.back(), 0.25f);
}

// Three meters serve a four-channel device, so channel 3 is mixed but not metered. Peaks are
// magnitudes: -0.7 on channel 1 reads 0.7. Channel 2 carries 0.9, NaN and -0.2 and reads 0.9, the
// NaN being skipped.
TEST(PeakMeters, RiseToTheBlockPeakIgnoreNanAndStopAtTheMeteredChannels) {
  TestOutput out(4);
  std::unique_ptr<PendingTrackCore> core;
  auto track = test::make_track({.prefill_frames = 0}, core);
  track.entry->channel_offset = 2;  // onto the unmetered channels too
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> frames = {0.9f, -0.4f, nan, 0.1f, -0.2f, nan};
  track.ring->write(frames);
  std::unique_ptr<PendingTrackCore> core2;
  auto other = test::make_track({.playback_id = 2, .prefill_frames = 0}, core2);
  const std::vector<float> low = {0.3f, -0.7f, 0.1f, 0.1f, 0.0f, 0.0f};
  other.ring->write(low);
  out.commands().send_track(std::move(core));
  out.commands().send_track(std::move(core2));

  std::vector<std::atomic<std::uint32_t>> peaks(3);
  std::vector<std::int16_t> device(3 * 4);
  // Called directly so that the list of meters can be shorter than the channel count.
  handle_tracks<std::int16_t>(device, out.clock(), out.state(), 4, 48000, out.commands(), peaks);
  EXPECT_EQ(device[1 * 4 + 2], 0);  // NaN: silence on an integer device
  // Reading swaps in 0, whose bits are 0.0f, so each take starts a new measurement; the second
  // take(2) therefore gives 0.
  auto take = [&](std::size_t c) { return std::bit_cast<float>(peaks[c].exchange(0)); };
  EXPECT_FLOAT_EQ(take(0), 0.3f);
  EXPECT_FLOAT_EQ(take(1), 0.7f);
  EXPECT_FLOAT_EQ(take(2), 0.9f);
  EXPECT_EQ(take(2), 0.0f);
}

}  // namespace
}  // namespace qv::mixer
