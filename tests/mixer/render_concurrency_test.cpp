// The render thread against control threads that swap, send and free,
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mixer/swap_slot.h"
#include "render_harness.h"

namespace qv::mixer {
namespace {

struct Probe {
  explicit Probe(int v) : value(v), check(v * 7) {}
  int value;
  int check;
};

TEST(SwapSlotStress, ReaderNeverSeesAFreedObject) {
  SwapSlot<Probe> slot(std::make_shared<Probe>(0));
  std::atomic<bool> done = false;
  std::thread reader([&] {
    const Probe* held = nullptr;
    long changes = 0;
    while (!done.load(std::memory_order_relaxed)) {
      const auto read = slot.read(held);
      held = read.object;
      if (read.changed) ++changes;
      ASSERT_EQ(held->check, held->value * 7);
    }
    slot.release();
    EXPECT_GT(changes, 0);
  });
  for (int i = 1; i <= 200000; ++i) slot.store(std::make_shared<Probe>(i));
  done = true;
  reader.join();
  EXPECT_EQ(slot.load()->value, 200000);
}

TEST(RenderConcurrency, CommandsSwapsAndDrainsRaceWithRendering) {
  test::TestOutput out(2);
  std::atomic<bool> done = false;
  std::atomic<std::uint64_t> blocks = 0;
  std::thread render([&] {
    std::vector<float> buffer(128 * 2);
    for (int block = 0; block < 3000; ++block) {
      handle_tracks<float>(buffer, out.clock(), out.state(), 2, 48000, out.commands(), out.peaks());
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
    done = true;
  });
  std::thread feeder([&] {
    while (!done) {
      out.graveyard().drain();
      std::this_thread::yield();
    }
  });
  auto eq = std::make_shared<model::Equalizer>();
  eq->bands = {{.kind = model::BandKind::LowShelf, .freq = 200.0f, .gain = 3.0f}};
  for (std::uint64_t id = 1; !done; ++id) {
    // The channel is unbounded: a render thread the scheduler left waiting
    // would let this loop queue tracks until memory ran out.
    while (!done && id > 2 * blocks.load(std::memory_order_relaxed) + 64) std::this_thread::yield();
    std::unique_ptr<PendingTrackCore> core;
    auto track = test::make_track({.playback_id = id, .prefill_frames = 512}, core);
    out.commands().send_track(std::move(core));
    track.entry->eq.store(eq);
    track.entry->track_volume.store(0.5);
    if (id % 3 == 0) out.commands().send_fade_out(id - 1, {}, model::FadeCurve::Linear);
    if (id % 5 == 0) out.commands().send_cancel(id);
    // A track whose ring ran dry keeps playing, so old ones are stopped to
    // keep each block's work bounded.
    if (id > 16) out.commands().send_fade_out(id - 16, {}, model::FadeCurve::Linear);
    out.commands().send_rta_tap(id % 2 ? std::make_shared<RtaTap>(TapTarget::Track, "") : nullptr);
    std::this_thread::yield();
  }
  render.join();
  feeder.join();
  out.graveyard().drain();
}

}  // namespace
}  // namespace qv::mixer
