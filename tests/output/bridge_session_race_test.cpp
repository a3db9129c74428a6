// The bridge thread renders and sends while other threads send commands,
// read the shared values and update the registry; ThreadSanitizer checks
// that they share only what is meant to be shared.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge_fake_instance.h"
#include "model/ids.h"
#include "output/bridge_session.h"
#include "track_signal.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;

TEST(BridgeSessionRace, RenderingBesideCommandsReadersAndRegistryUpdates) {
  BridgeRegistry registry;
  test::FakeInstance fake;
  const std::string id = model::new_id();
  proto::Announce a;
  a.instance_id = *parse_instance_id(id);
  a.port = fake.port();
  a.channels = 2;
  a.sample_rate = 48000;
  const udp::endpoint from(boost::asio::ip::address_v4::loopback(), 1);
  registry.note_announce(a, from);

  auto opening = std::async(std::launch::async, [&] { return BridgeOutput::open(id, registry); });
  test::Received meta;
  const auto o = fake.receive_a<proto::Open>(5000ms, &meta);
  ASSERT_TRUE(o);
  fake.send(proto::Format{o->session, 2, 48000}, meta.from);
  auto out = opening.get();
  ASSERT_TRUE(out);

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> beacons{0};
  std::thread instance([&] {
    for (std::uint64_t p = 0; p < 200 * 256; p += 256) {
      fake.send(proto::Beacon{o->session, p, 256, 256}, meta.from);
      if (p % 2048 == 0) fake.send(proto::ResendRequest{o->session, p / 2, p}, meta.from);
      beacons.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(1ms);
    }
    done = true;
  });
  std::thread listener([&] {
    for (std::uint32_t i = 0; !done; ++i) {
      registry.note_announce(a, from);
      registry.set_extra_ms(id, i % 20);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::uint64_t id_next = 1;
  while (!done) {
    // The tracks are kept until the end: an instance thread the scheduler
    // left waiting must not let this loop make them without bound.
    if (id_next > beacons.load(std::memory_order_relaxed) + 16) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    (*out)->commands().send_track(test::signal_track(id_next++, (*out)->frame_clock() + 64, 256));
    (void)(*out)->status().avg_fill.load();
    (void)(*out)->status().target_fill.load();
    (void)(*out)->peaks()[0].exchange(0);
    (void)(*out)->dead();
    std::this_thread::sleep_for(2ms);
  }
  instance.join();
  listener.join();
  EXPECT_GT((*out)->frame_clock(), 0u);
  EXPECT_FALSE((*out)->dead());
  (*out)->graveyard()->drain();
  out->reset();
}

}  // namespace
}  // namespace qv::output
