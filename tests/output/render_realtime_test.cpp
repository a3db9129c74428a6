// The whole render callback of a device output (latency capture and the
// mixer's routine), and each rendered chunk of a plug-in bridge output's
// thread (the routine, the history copy and the send), neither allocates,
// frees nor locks in steady state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "bridge_fake_instance.h"
#include "mixer/rt_guard.h"
#include "model/ids.h"
#include "output/audio_multiplex.h"
#include "output/bridge_session.h"
#include "platform/audio/virtual_host.h"
#include "track_signal.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;

// The guard is created in before_render and read in after_render, so each count covers one
// callback and nothing the test does between callbacks. Counts are summed over the run, so one
// allocation in a single render fails the test.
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
                                         // The counts are copied out before reset destroys the
                                         // guard, and the totals are added after it, so this
                                         // bookkeeping is not measured.
                                         const auto c = guard->counts();
                                         guard.reset();
                                         total.allocations += c.allocations;
                                         total.frees += c.frees;
                                         total.locks += c.locks;
                                         ++renders;
                                       }});
  auto mux = AudioMultiplex::open(hosts, "Virtual", "virtual:rt", 128, 48000);
  ASSERT_TRUE(mux);
  // The commands are queued before the pump, so starting, cancelling and fading tracks fall inside
  // the measured callbacks, not just steady playing.
  for (std::uint64_t id = 1; id <= 6; ++id)
    (*mux)->commands().send_track(test::signal_track(id, id * 200, 300 + id * 10, id));
  (*mux)->commands().send_cancel(6);
  (*mux)->commands().send_fade_out(2, model::Duration::from_millis(0), model::FadeCurve::Linear);
  // 128 * 40 = 5120 frames at the 128-frame buffer passed to open make 40 renders. Checking that
  // number matters: if the hooks did not run, the totals would stay zero and the test would prove
  // nothing.
  hosts.virtual_host().pump("rt", 128 * 40);
  EXPECT_EQ(renders, 40u);
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.frees, 0u);
  EXPECT_EQ(total.locks, 0u);
}

TEST(BridgeRenderRealtime, EachRenderedChunkAllocatesNothingAndTakesNoLock) {
  using namespace std::chrono_literals;
  BridgeRegistry registry;
  test::FakeInstance fake;
  const std::string id = model::new_id();
  proto::Announce a;
  a.instance_id = *parse_instance_id(id);
  a.port = fake.port();
  a.channels = 2;
  a.sample_rate = 48000;
  registry.note_announce(a, udp::endpoint(boost::asio::ip::address_v4::loopback(), 1));

  // Written on the bridge thread only; read after it has been joined.
  std::optional<qv::test::RtGuard> guard;
  qv::test::RtCounts total;
  std::atomic<std::size_t> chunks{0};
  BridgeRenderHooks hooks{.before = [&] { guard.emplace(); },
                          .after =
                              [&] {
                                const auto c = guard->counts();
                                guard.reset();
                                total.allocations += c.allocations;
                                total.frees += c.frees;
                                total.locks += c.locks;
                                chunks.fetch_add(1);
                              }};
  // Opening runs on another thread because this one has to play the instance meanwhile: it
  // receives the Open, answers with a Format and then collects the output with get().
  auto opening = std::async(std::launch::async,
                            [&] { return BridgeOutput::open(id, registry, std::move(hooks)); });
  test::Received meta;
  // meta keeps the sender's address, which is where the Format and the beacons go; open->session
  // is repeated in each of them.
  const auto open = fake.receive_a<proto::Open>(5000ms, &meta);
  ASSERT_TRUE(open);
  fake.send(proto::Format{open->session, 2, 48000}, meta.from);
  auto out = opening.get();
  ASSERT_TRUE(out);

  // Tracks starting, playing, cancelled and faded out while the instance
  // asks for 512 frames a beacon: one chunk each time.
  for (std::uint64_t n = 1; n <= 6; ++n)
    (*out)->commands().send_track(test::signal_track(n, n * 200, 300 + n * 10, n));
  (*out)->commands().send_cancel(6);
  (*out)->commands().send_fade_out(2, model::Duration::from_millis(0), model::FadeCurve::Linear);
  // p takes the values 0, 512, ... 19968, which is 40 beacons and so the 40 chunks expected at the
  // end.
  for (std::uint64_t p = 0; p < 40 * 512; p += 512) {
    fake.send(proto::Beacon{open->session, p, 0, 512}, meta.from);
    // One chunk may arrive as several audio messages, so stereo samples are counted as frames
    // until 512 are in. Waiting for them before the next beacon keeps it at one chunk per beacon.
    for (std::size_t frames = 0; frames < 512;) {
      auto audio = fake.receive_a<proto::Audio>(2000ms);
      ASSERT_TRUE(audio) << "beacon at " << p;
      frames += audio->samples.size() / 2;
    }
  }
  out->reset();  // joins the bridge thread
  EXPECT_EQ(chunks.load(), 40u);
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.frees, 0u);
  EXPECT_EQ(total.locks, 0u);
}

}  // namespace
}  // namespace qv::output
