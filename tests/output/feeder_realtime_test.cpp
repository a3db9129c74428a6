// A feeder pass over rings that are already full (the steady state between
// render blocks) allocates nothing, frees nothing and takes no lock.
#include <gtest/gtest.h>

#include "dsp/audio_fixtures.h"
#include "mixer/rt_guard.h"
#include "output/feeder.h"
#include "output/track_preparation.h"

namespace qv::output {
namespace {

TEST(FeederRealtime, APassOverFullRingsAllocatesNothingAndTakesNoLock) {
  dsp::testing::TempDir dir;
  const auto at_48k = (dir / "a.flac").string();
  const auto at_44k = (dir / "b.flac").string();
  ASSERT_TRUE(dsp::testing::make_audio(at_48k, "sine=f=440:r=48000:d=2", "-ac 2 -c:a flac"));
  ASSERT_TRUE(dsp::testing::make_audio(at_44k, "sine=f=440:r=44100:d=2", "-ac 2 -c:a flac"));

  std::vector<std::unique_ptr<FeederTrack>> tracks;
  tracks.reserve(8);
  for (int i = 0; i < 8; ++i) {
    auto feed = open_track_feed(i % 2 == 0 ? at_48k : at_44k, "T" + std::to_string(i),
                                model::Duration::from_millis(200), 0, 48000);
    ASSERT_TRUE(feed);
    tracks.push_back(std::move(feed->feeder));
  }
  while (serve_tracks(tracks, "virtual:rt") == FeederPass::more_to_fill) {
  }
  for (const auto& t : tracks) ASSERT_EQ(t->ring()->writable(), 0u);

  mixer::Graveyard graveyard;
  auto [sender, receiver] = feeder_channel();
  std::unique_ptr<FeederTrack> none;
  qv::test::RtCounts counts;
  {
    qv::test::RtGuard guard;
    for (int pass = 0; pass < 10; ++pass) {
      ASSERT_EQ(receiver.try_receive(none), FeederReceiver::Got::empty);
      serve_tracks(tracks, "virtual:rt");
      graveyard.drain();
    }
    counts = guard.counts();
  }
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
}

}  // namespace
}  // namespace qv::output
