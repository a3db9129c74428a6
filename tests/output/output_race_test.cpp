// Runs under ThreadSanitizer: a real-time paced virtual output, a plug-in
// bridge output and the device watcher against control threads that use
// them at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "bridge_fake_instance.h"
#include "model/ids.h"
#include "output/audio_multiplex.h"
#include "output/device_watcher.h"
#include "output/track_preparation.h"
#include "platform/audio/virtual_host.h"
#include "track_signal.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

// Three threads share one open output: one sends tracks, one polls the clock, peaks and latency,
// and one injects a device error while the others are at work. The output must be dead afterwards.
TEST(OutputRaces, ControlThreadsUseARunningOutputUntilItIsDropped) {
  audio::Hosts hosts({.use_pulse = false});
  hosts.virtual_host().add_device({.uid = "rt",
                                   .name = "RT",
                                   .configs = {{2, 44100, 48000, audio::SampleType::f32, 16, 4096}},
                                   .pacing = audio::Pacing::real_time,
                                   .capture = audio::Capture::memory});
  auto mux = AudioMultiplex::open(hosts, "Virtual", "virtual:rt", 64, 48000);
  ASSERT_TRUE(mux);
  AudioMultiplex& m = **mux;
  std::thread sender([&] {
    for (std::uint64_t id = 1; id <= 20; ++id) {
      // Each start lies 64 frames past the clock just read, about 1.3 ms at 48000 Hz, so tracks
      // keep arriving close to the frame being rendered.
      m.commands().send_track(test::signal_track(id, m.frame_clock() + 64, 256));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread reader([&] {
    std::uint64_t seen = 0;
    // 4800 frames are 100 ms at 48000 Hz, while the error comes after about 20 ms. The loop has no
    // time limit, so it relies on the clock running on after the error.
    while (seen < 4800) {
      seen = m.frame_clock();
      // The exchange clears the peak as it reads it, so this thread writes to the atomics as well.
      for (auto& peak : m.peaks()) peak.exchange(0, std::memory_order_relaxed);
      (void)m.output_latency_ns();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread fault([&] {
    std::this_thread::sleep_for(20ms);
    hosts.virtual_host().inject_error("rt", audio::AudioError::sample_rate_changed);
  });
  // The threads use `m` by reference, so all three must be joined before the output is reset.
  sender.join();
  reader.join();
  fault.join();
  EXPECT_TRUE(m.dead());
  mux->reset();
}

// Packets of 480 stereo samples of 0.25, to `total` samples.
class SteadySource final : public PacketSource {
 public:
  explicit SteadySource(std::size_t total) : total_(total) {}
  std::span<const float> read() override {
    // Counts single floats, not frames: a total of 48000 gives 100 packets of 480, and then n is 0
    // and the span is empty. The span points into `block_`, so it is valid only while the source
    // lives.
    const std::size_t n = std::min<std::size_t>(480, total_ - given_);
    given_ += n;
    return std::span(block_).first(n);
  }

 private:
  std::size_t total_;
  std::size_t given_ = 0;
  std::vector<float> block_ = std::vector<float>(480, 0.25f);
};

TEST(OutputRaces, TracksReachABridgeOutputThroughItsFeederWhileTheInstanceDrivesIt) {
  BridgeRegistry registry;
  test::FakeInstance fake;
  const std::string id = model::new_id();
  proto::Announce a;
  a.instance_id = *parse_instance_id(id);
  a.port = fake.port();
  a.channels = 2;
  a.sample_rate = 48000;
  registry.note_announce(a, udp::endpoint(boost::asio::ip::address_v4::loopback(), 1));
  // Opening needs the instance's answer, which this thread gives below, so it runs on a thread of
  // its own.
  auto opening =
      std::async(std::launch::async, [&] { return AudioMultiplex::open_bridge(id, registry); });
  test::Received meta;
  const auto open = fake.receive_a<proto::Open>(5000ms, &meta);
  ASSERT_TRUE(open);
  fake.send(proto::Format{open->session, 2, 48000}, meta.from);
  auto mux = opening.get();
  ASSERT_TRUE(mux);
  AudioMultiplex& m = **mux;

  std::atomic<bool> done{false};
  std::thread instance([&] {
    // Each round sends a beacon 256 further on, then takes in audio until none has come for 2 ms.
    for (std::uint64_t p = 0; !done; p += 256) {
      fake.send(proto::Beacon{open->session, p, 0, 256}, meta.from);
      while (fake.receive_a<proto::Audio>(2ms)) {
      }
    }
    fake.send(proto::Close{open->session}, meta.from);
  });
  std::thread sender([&] {
    for (int n = 0; n < 12; ++n) {
      auto ring = mixer::SpscRing::create(4096);
      PreparedTrack track;
      // The feeder and the core get the same ring. The feeder must be given it first, because the
      // core takes it by move further down.
      track.feeder = std::make_unique<FeederTrack>(
          "T" + std::to_string(n), std::make_unique<SteadySource>(48000), nullptr, ring, 2, 1.0);
      // Puts audio into the ring before the track is handed over, as its start is only 128 frames
      // ahead of the clock.
      fill(*track.feeder, 960);
      track.core = std::make_unique<mixer::PendingTrackCore>();
      track.core->entry = std::make_shared<mixer::AudioTrackEntry>();
      track.core->entry->playback_id = take_playback_id();
      track.core->entry->start_frame = m.frame_clock() + 128;
      track.core->ring = std::move(ring);
      track.core->channels = 2;
      // Feeder and core leave this thread together here; nothing may touch the track afterwards.
      send_state(m, std::move(track));
      std::this_thread::sleep_for(5ms);
    }
  });
  std::thread reader([&] {
    // Half a second of audio is wanted. The deadline turns a stalled clock into a failed check
    // below instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (m.frame_clock() < 24000 && std::chrono::steady_clock::now() < give_up) {
      for (auto& peak : m.peaks()) peak.exchange(0, std::memory_order_relaxed);
      (void)m.bridge_status()->avg_fill.load(std::memory_order_relaxed);
      (void)m.bridge_status()->last_beacon_ms.load(std::memory_order_relaxed);
      std::this_thread::sleep_for(1ms);
    }
  });
  sender.join();
  reader.join();
  EXPECT_GE(m.frame_clock(), 24000u);
  // Set only once the sender and reader are done, because the instance answers it by closing the
  // session, which kills the output.
  done = true;
  instance.join();
  // The close reaches the output as a message, so its death is awaited rather than checked at
  // once.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!m.dead() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(m.dead());  // the instance closed the session
  mux->reset();
}

TEST(OutputRaces, TheWatcherPollsWhileDevicesComeAndGo) {
  audio::Hosts hosts({.use_pulse = false});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  {
    // The inner scope destroys the watcher before the events are counted, since the count stops at
    // the first empty read.
    AudioDeviceWatcher watcher(hosts, std::move(tx), 1ms);
    for (int i = 0; i < 50; ++i) {
      hosts.virtual_host().add_device({.uid = "d" + std::to_string(i % 5), .name = "D"});
      // Removes the uid after the one just added, so the default set next is present: i = 6 adds
      // d1, removes d2 and makes d1 the default. Early rounds also remove uids not yet added, such
      // as d1 at i = 0.
      if (i % 3 == 0) hosts.virtual_host().remove_device("d" + std::to_string((i + 1) % 5));
      hosts.virtual_host().set_default_output("d" + std::to_string(i % 5));
      std::this_thread::sleep_for(1ms);
    }
  }
  std::size_t events = 0;
  while (rx.try_recv()) ++events;
  // How many changes a poll catches depends on timing, so no exact count is expected.
  EXPECT_GT(events, 0u);
}

}  // namespace
}  // namespace qv::output
