// The render path neither allocates, frees nor locks in steady state.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "render_harness.h"
#include "rt_guard.h"
#include "timecode/clock.h"

namespace qv::mixer {
namespace {

// Calls handle_tracks under an RtGuard and requires zero allocations, frees and locks on the
// rendering thread. The tests that render build their tracks and buffer before the guard, copy its
// counts while it is alive and assert on the copy afterwards. What rendering retires goes to the
// graveyard, which the control side drains. Two tests render on a second thread while this one
// swaps objects, and the last checks that the guard counts at all.
TEST(RenderRealtime, SteadyStateWithCommandsAllocatesNothingAndTakesNoLock) {
  test::TestOutput out(2);
  // Tracks arriving, starting, being cancelled, faded out and finishing:
  // every command is sent (and allocated) here, off the measured thread.
  for (std::uint64_t id = 1; id <= 8; ++id) {
    // Tracks begin at position 100000, so an odd id ends after 600 frames: id 1 starts at frame
    // 100 and is over at frame 700, in the second block.
    out.send({.playback_id = id, .start_frame = id * 100, .end_frame = id % 2 ? 100600u : 0u});
  }
  out.commands().send_cancel(8);
  out.commands().send_fade_out(3, model::Duration::from_millis(1), model::FadeCurve::Linear);
  // Fifty blocks of 512 frames end at frame 25600, so this track never starts and its fade-out
  // meets a pending track.
  out.send({.playback_id = 20, .start_frame = 1'000'000});
  out.commands().send_fade_out(20, model::Duration::zero(), model::FadeCurve::Linear);
  out.send_batch({{.playback_id = 30, .start_frame = 300}, {.playback_id = 31, .start_frame = 900}},
                 0, 300, 5);

  std::vector<float> buffer(512 * 2);
  qv::test::RtCounts counts;
  {
    qv::test::RtGuard guard;
    for (int block = 0; block < 50; ++block) {
      handle_tracks<float>(buffer, out.clock(), out.state(), 2, 48000, out.commands(), out.peaks());
      if (block == 10) out.commands().send_cancel(1);  // counted as the sender's
    }
    // Copied inside the scope so that neither the assertions nor the drain below are measured.
    counts = guard.counts();
  }
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  // A non-zero drain shows that finished tracks were handed over here instead of simply never
  // being released.
  EXPECT_GT(out.graveyard().drain(), 0u);
}

TEST(RenderRealtime, OutputStageAndSwapsWhileRenderingAllocateNothingOnTheRenderThread) {
  test::TestOutput out(4);
  auto tap = std::make_shared<RtaTap>(TapTarget::Output, "main");
  auto clock = std::make_shared<timecode::TcState>(model::FrameRate::Fps25, 0);
  clock->anchor(100);
  std::vector<test::TestTrack> tracks;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    std::unique_ptr<PendingTrackCore> core;
    // 100 blocks of 256 frames use 25600 of the 30000 prefilled frames, so no ring runs dry; 60000
    // samples fit in the 65536 of the ring.
    tracks.push_back(test::make_track(
        {.playback_id = id, .prefill_frames = 30000, .ring_samples = 1 << 16}, core));
    tracks.back().entry->output_id = "main";
    out.commands().send_track(std::move(core));
  }
  auto eq = std::make_shared<model::Equalizer>();
  eq->bands = {{.kind = model::BandKind::Peak, .freq = 200.0f, .gain = 6.0f}};

  std::atomic<bool> done = false;
  std::atomic<int> blocks = 0;
  qv::test::RtCounts counts;
  std::thread render([&] {
    std::vector<float> buffer(256 * 4);
    // Made on the render thread, after the buffer, because a guard counts only the thread it
    // belongs to.
    qv::test::RtGuard guard;
    for (int block = 0; block < 100; ++block) {
      handle_tracks<float>(buffer, out.clock(), out.state(), 4, 48000, out.commands(), out.peaks());
      // Paces the control loop: after 10 blocks it may run up to round 104 before it waits.
      // Relaxed order is enough, as no other data is published through it.
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
    counts = guard.counts();
    done = true;
  });
  // The control side changes everything it may change while the device plays.
  for (int round = 0; !done; ++round) {
    // The command channel is unbounded: a render thread the scheduler left
    // waiting would let this loop queue commands until memory ran out.
    while (!done && round > 4 * blocks.load(std::memory_order_relaxed) + 64)
      std::this_thread::yield();
    out.commands().send_output_eqs({{"main", round % 2 ? eq : nullptr, 0, 2}});
    out.commands().send_rta_tap(round % 3 ? tap : nullptr);
    out.commands().send_timecode_outputs({{clock, 2, 1, model::FrameRate::Fps25}});
    for (auto& track : tracks) {
      // A fresh copy each round makes the render thread keep letting go of replaced objects, which
      // it must not free itself.
      track.entry->eq.store(std::make_shared<model::Equalizer>(*eq));
      track.entry->automation.store(std::make_shared<model::VolumeAutomation>(
          model::VolumeAutomation{{{0.0f, 0.0f}, {10.0f, -3.0f}}}));
      track.entry->track_volume.store(round % 2 ? 0.5 : 1.0);
    }
    out.graveyard().drain();
    std::this_thread::yield();
  }
  // counts is a plain struct, so it may be read only after the join.
  render.join();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
}

TEST(RenderRealtime, EqDragStepsWithTheAnalyserFedAllocateNothingOnTheRenderThread) {
  // An EQ window dragging a band of a playing track: a new EQ before each
  // block, the analyser's tap on the track, its rings read meanwhile.
  test::TestOutput out(2);
  std::unique_ptr<PendingTrackCore> core;
  auto track =
      test::make_track({.prefill_frames = 60000, .ring_samples = 1 << 17, .constant = 0.25f}, core);
  track.entry->output_id = "main";
  track.entry->track_id = "dragged";
  out.commands().send_track(std::move(core));
  auto tap = std::make_shared<RtaTap>(TapTarget::Track, "dragged");
  out.commands().send_rta_tap(tap);
  std::vector<std::shared_ptr<model::Equalizer>> steps;
  for (int step = 0; step < 100; ++step) {
    auto eq = std::make_shared<model::Equalizer>();
    // The peak sweeps from 200 Hz to about 3730 Hz and from -18 dB to 17.64 dB, crossing 0 dB at
    // step 50.
    eq->bands = {{.kind = model::BandKind::Peak,
                  .freq = 200.0f * std::pow(1.03f, static_cast<float>(step)),
                  .gain = -18.0f + 0.36f * static_cast<float>(step)},
                 {.kind = model::BandKind::LowCut, .freq = 40.0f, .slope = 24}};
    steps.push_back(std::move(eq));
  }

  // Number of EQs published so far; block b waits until it exceeds b.
  std::atomic<int> step = 0;
  std::atomic<bool> done = false;
  qv::test::RtCounts counts;
  std::thread render([&] {
    std::vector<float> buffer(256 * 2);
    qv::test::RtGuard guard;
    for (int block = 0; block < 100; ++block) {
      while (step.load() <= block) std::this_thread::yield();
      handle_tracks<float>(buffer, out.clock(), out.state(), 2, 48000, out.commands(), out.peaks());
    }
    counts = guard.counts();
    done = true;
  });
  std::size_t analysed = 0;
  for (int s = 0; !done; std::this_thread::yield()) {
    if (s < 100 && step.load() == s) {
      track.entry->eq.store(steps[static_cast<std::size_t>(s)]);
      // Raised only after the store, so block s finds EQ s or a later one in place.
      step = ++s;
    }
    // Read once, so that the samples consumed and those counted agree even if the render thread
    // adds more meanwhile.
    const std::size_t n = tap->post_ring->readable();
    tap->post_ring->consume(n);
    tap->pre_ring->consume(tap->pre_ring->readable());
    analysed += n;
    out.graveyard().drain();
  }
  render.join();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_GT(analysed + tap->post_ring->readable(), 0u);  // the tap was fed
}

// Without this, a guard that counted nothing would let the zero checks above pass.
TEST(RenderRealtime, GuardSeesAllocationsAndLocksOfItsOwnThread) {
  qv::test::RtGuard guard;
  auto p = std::make_unique<int>(3);
  std::mutex m;
  m.lock();
  m.unlock();
  EXPECT_EQ(guard.counts().allocations, 1u);
  EXPECT_EQ(guard.counts().locks, 1u);
}

}  // namespace
}  // namespace qv::mixer
