// Input streams of the host layer: scripted Virtual inputs, and PulseAudio
// record streams from a private server's null-sink monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/audio_host.h"
#include "platform/audio/virtual_host.h"
#include "platform/pulse_server.h"

namespace qv::platform::audio {
namespace {

using namespace std::chrono_literals;

// The span only points at the samples, so their array must stay alive until the call that takes it
// returns. Bytes keep the machine's own order: six samples become twelve bytes.
std::span<const std::byte> bytes_of(std::span<const std::int16_t> samples) {
  return std::as_bytes(samples);
}

TEST(VirtualInput, FeedReachesOnlyPlayingStreamsUntilTheDeviceGoes) {
  Hosts hosts({.use_pulse = false});
  VirtualHost& v = hosts.virtual_host();
  v.add_device({.uid = "mic",
                .name = "Mic",
                .output = false,
                .input = true,
                .input_config = {2, 48000, 0, SampleType::i16}});
  // Nothing is said about input here, so the speaker checks below rest on the defaults: no input
  // support, and an error in place of a config.
  v.add_device({.uid = "speaker", .name = "Speaker"});
  auto mic = v.find_device({"virtual", "mic"});
  auto speaker = v.find_device({"virtual", "speaker"});
  ASSERT_TRUE(mic && speaker);
  EXPECT_TRUE(mic->supports_input());
  EXPECT_FALSE(speaker->supports_input());
  EXPECT_EQ(speaker->default_input_config().error(), AudioError::unsupported_config);
  const auto config = mic->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->rate_hz, 48000u);
  EXPECT_EQ(config->type, SampleType::i16);

  // Only the sample type differs from the device's own config, so f32 alone can cause the refusal.
  StreamConfig wrong = *config;
  wrong.type = SampleType::f32;
  EXPECT_EQ(mic->build_input_stream(
                   wrong, [](const InputBuffer&) {}, [](AudioError) {})
                .error(),
            AudioError::unsupported_config);

  // Both vectors come before the stream because its callbacks hold references to them. They are
  // read without a lock, so the test relies on feed and remove_device running the callbacks before
  // they return.
  std::vector<std::int16_t> got;
  std::vector<AudioError> errors;
  auto stream = mic->build_input_stream(
      *config,
      [&](const InputBuffer& in) {
        EXPECT_EQ(in.type, SampleType::i16);
        auto s = in.as<std::int16_t>();
        got.insert(got.end(), s.begin(), s.end());
      },
      [&](AudioError e) { errors.push_back(e); });
  ASSERT_TRUE(stream);
  // Three stereo frames, with both ends of the 16-bit range so that any scaling or clipping would
  // show.
  const std::int16_t signal[] = {1, -1, 2, -2, 32767, -32768};
  EXPECT_EQ(v.feed("mic", bytes_of(signal)), 0u);  // not recording before play
  ASSERT_TRUE((*stream)->play());
  // The result counts the streams reached. The comparison that follows also proves that the feed
  // before play left nothing behind to be delivered late.
  EXPECT_EQ(v.feed("mic", bytes_of(signal)), 1u);
  EXPECT_EQ(got, std::vector<std::int16_t>(std::begin(signal), std::end(signal)));
  EXPECT_EQ(v.open_streams("mic"), 1u);

  // The stream object outlives its device here. Comparing the whole vector also catches an error
  // reported twice.
  v.remove_device("mic");
  EXPECT_EQ(errors, std::vector<AudioError>{AudioError::device_disconnected});
  EXPECT_EQ(v.feed("mic", bytes_of(signal)), 0u);
  stream->reset();
}

TEST(VirtualInput, ConfigurationFaultsAreReported) {
  Hosts hosts({.use_pulse = false});
  VirtualHost& v = hosts.virtual_host();
  // The device claims input but cannot tell its config, and the query must hand back exactly the
  // error given here.
  v.add_device(
      {.uid = "bad", .input = true, .input_config_error = AudioError::configs_unavailable});
  EXPECT_EQ(v.find_device({"virtual", "bad"})->default_input_config().error(),
            AudioError::configs_unavailable);
}

TEST(PulseInput, RecordsWhatIsPlayedIntoASinkFromItsMonitor) {
  test::PulseServer server({"sink_name=qv_in rate=48000 format=s16le channels=2"});
  QV_REQUIRE_PULSE(server);
  Hosts hosts({.pulse_server = server.address()});
  auto host = hosts.find("PulseAudio");
  ASSERT_TRUE(host);
  // PulseAudio gives a sink a source of the same name plus ".monitor", which carries what is
  // played into it. The sink itself is a separate device without input.
  auto monitor = host->find_device({"pulse", "qv_in.monitor"});
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->supports_input());
  const auto config = monitor->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->rate_hz, 48000u);
  EXPECT_EQ(config->type, SampleType::i16);
  auto sink = host->find_device({"pulse", "qv_in"});
  ASSERT_TRUE(sink);
  EXPECT_FALSE(sink->supports_input());
  // The monitor offers i16, yet f32 is a type it must accept, unlike the virtual input above. The
  // u16 request that follows is refused.
  StreamConfig f32 = *config;
  f32.type = SampleType::f32;
  EXPECT_EQ(monitor
                ->build_input_stream(
                    {2, 48000, 0, SampleType::u16}, [](const InputBuffer&) {}, [](AudioError) {})
                .error(),
            AudioError::unsupported_config);

  // Left at +0.5, right at -0.25, played by the host's own output stream.
  auto out = sink->build_output_stream(
      {2, 48000, 1024, SampleType::f32},
      [](const RenderBuffer& b, const StreamInstants&) {
        // Samples are interleaved, so even indexes are left and odd ones right. Two different
        // values make swapped channels show.
        auto s = b.as<float>();
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 == 0 ? 0.5f : -0.25f;
      },
      [](AudioError) {});
  ASSERT_TRUE(out);
  ASSERT_TRUE((*out)->play());

  // The mutex and the vector come before the input stream, so when a failed ASSERT returns early
  // the stream is destroyed first and its callback never touches dead objects.
  std::mutex mutex;
  std::vector<float> recorded;
  auto in = monitor->build_input_stream(
      f32,
      [&](const InputBuffer& b) {
        std::lock_guard lock(mutex);
        auto s = b.as<float>();
        recorded.insert(recorded.end(), s.begin(), s.end());
      },
      [](AudioError) {});
  ASSERT_TRUE(in);
  ASSERT_TRUE((*in)->play());
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      // The lock covers only the size check. Held through the sleep, it would keep the callback
      // from adding anything.
      std::lock_guard lock(mutex);
      // 48,000 samples are 24,000 stereo frames, or half a second.
      if (recorded.size() >= 2 * 48000 / 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing recorded";
    std::this_thread::sleep_for(10ms);
  }
  // The stream goes before the lock is taken: a reset that waited for a running callback would
  // deadlock if this thread held the mutex.
  in->reset();
  std::lock_guard lock(mutex);
  // The tail is the signal (the start may be the sink's silence).
  ASSERT_EQ(recorded.size() % 2, 0u);
  const std::size_t n = recorded.size();
  // The last 200 samples are 100 frames, about 2 ms. At least 48,000 were recorded, so the
  // subtraction cannot wrap, and an even count makes i start on a left sample.
  for (std::size_t i = n - 200; i < n; i += 2) {
    EXPECT_NEAR(recorded[i], 0.5f, 1e-3);
    EXPECT_NEAR(recorded[i + 1], -0.25f, 1e-3);
  }
}

TEST(PulseInput, ARecordStreamTakesFragmentsOfAboutABlockDatedAtTheirCapture) {
  test::PulseServer server({"sink_name=qv_in rate=48000 format=float32le channels=2"});
  QV_REQUIRE_PULSE(server);
  Hosts hosts({.pulse_server = server.address()});
  auto host = hosts.find("PulseAudio");
  ASSERT_TRUE(host);
  auto monitor = host->find_device({"pulse", "qv_in.monitor"});
  ASSERT_TRUE(monitor);
  auto config = monitor->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->buffer_frames, 0u);  // the size is left to the host, as the LTC input does
  // An idle sink's monitor records nothing: something plays into it.
  auto sink = host->find_device({"pulse", "qv_in"});
  ASSERT_TRUE(sink);
  auto out = sink->build_output_stream(
      {2, 48000, 512, SampleType::f32},
      [](const RenderBuffer& b, const StreamInstants&) { std::ranges::fill(b.as<float>(), 0.25f); },
      [](AudioError) {});
  ASSERT_TRUE(out);
  ASSERT_TRUE((*out)->play());

  struct Seen {
    std::uint64_t capture_ns;
    std::uint64_t handed_ns;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  auto in = monitor->build_input_stream(
      *config,
      [&](const InputBuffer& b) {
        std::lock_guard lock(mutex);
        seen.push_back({b.capture_ns, monotonic_ns()});
      },
      [](AudioError) {});
  ASSERT_TRUE(in);
  ASSERT_TRUE((*in)->play());
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      // At about 10 ms each, twenty fragments take some 200 ms. At 2 s each they would need 40 s
      // and miss the limit of ten.
      if (seen.size() >= 20) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing recorded";
    std::this_thread::sleep_for(10ms);
  }

  std::string outputs;
  // The server lists a record stream only while it exists, so this must come before the reset.
  server.pactl({"list", "source-outputs"}, &outputs);
  const auto at = outputs.find("Buffer Latency: ");
  ASSERT_NE(at, std::string::npos) << outputs;
  // The label with its trailing space is 16 characters long, and stol stops at the unit after the
  // number.
  const long buffer_us = std::stol(outputs.substr(at + 16));
  EXPECT_LE(buffer_us, 50000) << "the server's default fragment of up to 2 s";

  in->reset();
  std::lock_guard lock(mutex);
  ASSERT_GE(seen.size(), 20u) << "fragments of about 10 ms come often";
  for (const Seen& s : seen) {
    // A zero time would pass the comparison below, so it is ruled out first.
    ASSERT_GT(s.capture_ns, 0u);
    EXPECT_LE(s.capture_ns, s.handed_ns);
  }
}

}  // namespace
}  // namespace qv::platform::audio
