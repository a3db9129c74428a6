// The render path neither allocates, frees nor locks in steady state.
#include <gtest/gtest.h>

#include <mutex>

#include "render_harness.h"
#include "rt_guard.h"

namespace qv::mixer {
namespace {

TEST(RenderRealtime, SteadyStateWithCommandsAllocatesNothingAndTakesNoLock) {
  test::TestOutput out(2);
  // Tracks arriving, starting, being cancelled, faded out and finishing:
  // every command is sent (and allocated) here, off the measured thread.
  for (std::uint64_t id = 1; id <= 8; ++id) {
    out.send({.playback_id = id, .start_frame = id * 100, .end_frame = id % 2 ? 100600u : 0u});
  }
  out.commands().send_cancel(8);
  out.commands().send_fade_out(3, model::Duration::from_millis(1), model::FadeCurve::Linear);
  out.send({.playback_id = 20, .start_frame = 1'000'000});
  out.commands().send_fade_out(20, model::Duration::zero(), model::FadeCurve::Linear);

  std::vector<float> buffer(512 * 2);
  qv::test::RtCounts counts;
  {
    qv::test::RtGuard guard;
    for (int block = 0; block < 50; ++block) {
      handle_tracks<float>(buffer, out.clock(), out.state(), 2, 48000, out.commands(), out.peaks());
      if (block == 10) out.commands().send_cancel(1);  // counted as the sender's
    }
    counts = guard.counts();
  }
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_GT(out.graveyard().drain(), 0u);
}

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
