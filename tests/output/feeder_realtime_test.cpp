// A feeder pass over rings that are already full (the steady state between
// render blocks) allocates nothing, frees nothing and takes no lock; a steady
// pass that decodes and converts to refill what the render took allocates and
// frees nothing either (FFmpeg recycles its frames through its own pool, under
// that pool's uncontended lock, which this counter would see).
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

TEST(FeederRealtime, ASteadyPassThatDecodesAndConvertsAllocatesNothing) {
  dsp::testing::TempDir dir;
  struct Case {
    const char* file;
    const char* options;
  };
  // FLAC's 4096-frame blocks and MP3's 1152-frame ones, both at 44.1 kHz.
  const Case cases[] = {{"a.flac", "-ac 2 -c:a flac"}, {"b.mp3", "-ac 2 -c:a libmp3lame"}};
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  for (const Case& c : cases) {
    const auto path = (dir / c.file).string();
    ASSERT_TRUE(dsp::testing::make_audio(path, "sine=f=440:r=44100:d=20", c.options));
    auto feed = open_track_feed(path, c.file, model::Duration::from_millis(200), 0, 48000);
    ASSERT_TRUE(feed);
    ASSERT_TRUE(feed->feeder->has_converter());
    tracks.push_back(std::move(feed->feeder));
  }
  std::vector<float> block(2 * 512);
  // The render side's part: takes one 512-frame block from every ring.
  const auto play_block = [&] {
    for (const auto& t : tracks) t->ring()->read(block);
  };
  // Warm-up: the buffers grow to the largest packet once.
  for (int b = 0; b < 40; ++b) {
    play_block();
    while (serve_tracks(tracks, "virtual:rt") == FeederPass::more_to_fill) {
    }
  }

  qv::test::RtCounts counts;
  std::size_t refilled = 0;
  for (int b = 0; b < 200; ++b) {
    play_block();
    const std::size_t before = tracks[0]->ring()->write_position();
    {
      qv::test::RtGuard guard;
      while (serve_tracks(tracks, "virtual:rt") == FeederPass::more_to_fill) {
      }
      const auto c = guard.counts();
      counts.allocations += c.allocations;
      counts.frees += c.frees;
    }
    refilled += tracks[0]->ring()->write_position() - before;
  }
  EXPECT_GT(refilled, 100000u);  // the passes did decode and convert
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
}

}  // namespace
}  // namespace qv::output
