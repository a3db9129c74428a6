// Runs under ThreadSanitizer: a real-time paced virtual output and the
// device watcher against control threads that use them at the same time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "output/audio_multiplex.h"
#include "output/device_watcher.h"
#include "platform/audio/virtual_host.h"
#include "track_signal.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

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
      m.commands().send_track(test::signal_track(id, m.frame_clock() + 64, 256));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread reader([&] {
    std::uint64_t seen = 0;
    while (seen < 4800) {
      seen = m.frame_clock();
      for (auto& peak : m.peaks()) peak.exchange(0, std::memory_order_relaxed);
      (void)m.output_latency_ns();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread fault([&] {
    std::this_thread::sleep_for(20ms);
    hosts.virtual_host().inject_error("rt", audio::AudioError::sample_rate_changed);
  });
  sender.join();
  reader.join();
  fault.join();
  EXPECT_TRUE(m.dead());
  mux->reset();
}

TEST(OutputRaces, TheWatcherPollsWhileDevicesComeAndGo) {
  audio::Hosts hosts({.use_pulse = false});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  {
    AudioDeviceWatcher watcher(hosts, std::move(tx), 1ms);
    for (int i = 0; i < 50; ++i) {
      hosts.virtual_host().add_device({.uid = "d" + std::to_string(i % 5), .name = "D"});
      if (i % 3 == 0) hosts.virtual_host().remove_device("d" + std::to_string((i + 1) % 5));
      hosts.virtual_host().set_default_output("d" + std::to_string(i % 5));
      std::this_thread::sleep_for(1ms);
    }
  }
  std::size_t events = 0;
  while (rx.try_recv()) ++events;
  EXPECT_GT(events, 0u);
}

}  // namespace
}  // namespace qv::output
