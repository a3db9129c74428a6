// The whole render callback of a device output (latency capture and the
// mixer's routine) neither allocates, frees nor locks in steady state.
#include <gtest/gtest.h>

#include <optional>

#include "mixer/rt_guard.h"
#include "output/audio_multiplex.h"
#include "platform/audio/virtual_host.h"
#include "track_signal.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;

TEST(DeviceRenderRealtime, TheRenderCallbackAllocatesNothingAndTakesNoLock) {
  audio::Hosts hosts({.use_pulse = false});
  std::optional<qv::test::RtGuard> guard;
  qv::test::RtCounts total;
  std::size_t renders = 0;
  hosts.virtual_host().add_device({.uid = "rt",
                                   .name = "RT",
                                   .configs = {{2, 44100, 48000, audio::SampleType::i16, 16, 4096}},
                                   .before_render = [&] { guard.emplace(); },
                                   .after_render =
                                       [&] {
                                         const auto c = guard->counts();
                                         guard.reset();
                                         total.allocations += c.allocations;
                                         total.frees += c.frees;
                                         total.locks += c.locks;
                                         ++renders;
                                       }});
  auto mux = AudioMultiplex::open(hosts, "Virtual", "virtual:rt", 128, 48000);
  ASSERT_TRUE(mux);
  for (std::uint64_t id = 1; id <= 6; ++id)
    (*mux)->commands().send_track(test::signal_track(id, id * 200, 300 + id * 10, id));
  (*mux)->commands().send_cancel(6);
  (*mux)->commands().send_fade_out(2, model::Duration::from_millis(0), model::FadeCurve::Linear);
  hosts.virtual_host().pump("rt", 128 * 40);
  EXPECT_EQ(renders, 40u);
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.frees, 0u);
  EXPECT_EQ(total.locks, 0u);
}

}  // namespace
}  // namespace qv::output
