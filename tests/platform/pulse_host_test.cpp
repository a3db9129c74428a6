// Real-path tests of the PulseAudio host against a private server with null
// sinks. Skipped (loudly) only when pulseaudio cannot run here at all.
#include "platform/audio/pulse_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "eventually.h"
#include "platform/audio/virtual_host.h"
#include "platform/pulse_server.h"

namespace qv::platform::audio {
namespace {

using namespace std::chrono_literals;

using test::eventually;

class PulseHostTest : public ::testing::Test {
 protected:
  test::PulseServer server_{{"sink_name=qv_a rate=48000 format=float32le channels=2",
                             "sink_name=qv_b rate=44100 channels=6", "sink_name=a:b channels=1"}};
};

TEST_F(PulseHostTest, ListsSinksAsOutputsBeforeVirtualAndMonitorsAsInputs) {
  QV_REQUIRE_PULSE(server_);
  Hosts hosts({.pulse_server = server_.address()});
  auto available = hosts.available();
  ASSERT_EQ(available.size(), 2u);
  EXPECT_EQ(available[0]->name(), "PulseAudio");
  EXPECT_EQ(hosts.default_host()->name(), "PulseAudio");

  auto outputs = available[0]->output_devices();
  ASSERT_TRUE(outputs);
  std::vector<std::string> ids;
  for (auto& d : *outputs) ids.push_back(d->id()->text());
  // The server cleans ':' out of sink names.
  EXPECT_EQ(ids, (std::vector<std::string>{"pulse:qv_a", "pulse:qv_b", "pulse:a_b"}));
  auto all = available[0]->devices();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ((*all)[3]->id()->text(), "pulse:qv_a.monitor");
  EXPECT_FALSE((*all)[3]->supports_output());

  auto configs = (*outputs)[1]->output_configs();
  ASSERT_TRUE(configs);
  ASSERT_FALSE(configs->empty());
  for (const ConfigRange& r : *configs) EXPECT_EQ(r.channels, 6);
  EXPECT_EQ(available[0]->default_output_device()->id()->text(), "pulse:qv_a");
  EXPECT_EQ(available[0]->find_device({"pulse", "a:b"}), nullptr);
}

TEST(PulseHostAbsent, AServerThatDoesNotAnswerIsNotListedAndVirtualStillWorks) {
  Hosts hosts({.pulse_server = "unix:/nonexistent/qv/native"});
  auto available = hosts.available();
  ASSERT_EQ(available.size(), 1u);
  EXPECT_EQ(available[0]->name(), "Virtual");
  EXPECT_EQ(hosts.find("PulseAudio"), nullptr);
  EXPECT_NE(available[0]->default_output_device(), nullptr);
}

TEST_F(PulseHostTest, BufferSizesOfZeroOrAboveTheServerMaximumAreRefused) {
  QV_REQUIRE_PULSE(server_);
  Hosts hosts({.pulse_server = server_.address()});
  auto device = hosts.find("PulseAudio")->find_device({"pulse", "qv_a"});
  ASSERT_NE(device, nullptr);
  const std::uint32_t too_big = PulseHost::kMaxBufferBytes / 8 + 1;
  for (std::uint32_t frames : {0u, too_big}) {
    auto stream = device->build_output_stream(
        {2, 48000, frames, SampleType::f32}, [](auto&, auto&) {}, [](AudioError) {});
    ASSERT_FALSE(stream) << frames;
    EXPECT_EQ(stream.error(), AudioError::invalid_buffer_size);
  }
}

class PlayingPulseStream : public PulseHostTest {
 protected:
  void open() {
    hosts_.emplace(Hosts::Options{.pulse_server = server_.address()});
    auto device = hosts_->find("PulseAudio")->find_device({"pulse", "qv_a"});
    ASSERT_NE(device, nullptr);
    auto stream = device->build_output_stream(
        {2, 48000, 256, SampleType::f32},
        [this](const RenderBuffer& b, const StreamInstants& when) {
          std::ranges::fill(b.as<float>(), 0.0f);
          if (when.playback_ns >= when.callback_ns) renders_.fetch_add(1);
        },
        [this](AudioError e) {
          last_error_.store(static_cast<int>(e));
          errors_.fetch_add(1);
        },
        [this](std::uint32_t buffers, std::uint64_t) {
          underruns_.fetch_add(static_cast<int>(buffers));
        });
    ASSERT_TRUE(stream);
    stream_ = std::move(*stream);
    ASSERT_TRUE(stream_->play());
    ASSERT_TRUE(eventually([&] { return renders_.load() > 4; }));
  }

  std::optional<Hosts> hosts_;
  std::unique_ptr<OutputStream> stream_;
  std::atomic<int> renders_{0};
  std::atomic<int> errors_{0};
  std::atomic<int> last_error_{-1};
  std::atomic<int> underruns_{0};
};

TEST_F(PlayingPulseStream, UnloadedSinkReportsDisconnectOnceAndTheStreamDoesNotMove) {
  QV_REQUIRE_PULSE(server_);
  open();
  std::string modules;
  server_.pactl({"list", "short", "modules"}, &modules);
  const auto line = modules.find("sink_name=qv_a");
  ASSERT_NE(line, std::string::npos);
  const auto start = modules.rfind('\n', line) + 1;
  const std::string index = modules.substr(start, modules.find('\t', start) - start);
  ASSERT_EQ(server_.pactl({"unload-module", index}), 0);

  ASSERT_TRUE(eventually([&] { return errors_.load() > 0; }));
  EXPECT_EQ(last_error_.load(), static_cast<int>(AudioError::device_disconnected));
  std::string inputs;
  server_.pactl({"list", "short", "sink-inputs"}, &inputs);
  EXPECT_EQ(inputs, "");  // not moved to qv_b or anywhere else
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(errors_.load(), 1);
  EXPECT_FALSE(stream_->pause());
  stream_.reset();
}

// A client suspends the sink while the stream plays on it: the server drops
// what the sink had taken of the stream, which is told as an underrun, not
// as a failure; once resumed, the sink asks for audio again.
TEST_F(PlayingPulseStream, ASuspendedSinkIsAnUnderrunAndTheStreamRunsOnOnceResumed) {
  QV_REQUIRE_PULSE(server_);
  open();
  const int before = underruns_.load();
  ASSERT_EQ(server_.pactl({"suspend-sink", "qv_a", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return underruns_.load() > before; }));
  const int suspended = underruns_.load();
  // The resume itself is no underrun (the server logs none for it), but a
  // busy machine can starve the stream right after it: those the server
  // logs are counted as well.
  const std::size_t logged = server_.underruns();
  ASSERT_EQ(server_.pactl({"suspend-sink", "qv_a", "0"}), 0);
  const int renders = renders_.load();
  EXPECT_TRUE(eventually([&] { return renders_.load() > renders + 8; }));
  const std::size_t starved = server_.underruns() - logged;
  EXPECT_LE(static_cast<std::size_t>(underruns_.load() - suspended), starved)
      << "the resume was counted too: " << underruns_.load() - suspended
      << " underruns after it, the server logged " << starved;
  EXPECT_EQ(errors_.load(), 0);
  stream_.reset();
}

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// The server's queue for the stream, as `pactl list sink-inputs` shows it.
long buffer_latency_us(const test::PulseServer& server) {
  std::string inputs;
  server.pactl({"list", "sink-inputs"}, &inputs);
  const auto at = inputs.find("Buffer Latency: ");
  return at == std::string::npos ? -1 : std::stol(inputs.substr(at + 16));
}

// The server keeps the sink's period and two spare buffers queued for the
// stream, no more: each GO waits behind that queue. The loops' threads carry
// names.
TEST_F(PlayingPulseStream, QueuesThreeBuffersOnNamedThreads) {
  QV_REQUIRE_PULSE(server_);
  open();
  const double buffer_us = 256 * 1e6 / 48000;
  long queued_us = -1;
  EXPECT_TRUE(eventually(
      [&] {
        queued_us = buffer_latency_us(server_);
        return queued_us >= 0 && queued_us <= 3.5 * buffer_us;
      },
      3s))
      << "queued " << queued_us << " us, buffer " << buffer_us << " us";
  const auto names = thread_names();
  EXPECT_TRUE(names.contains("pulse-output"));
  EXPECT_TRUE(names.contains("pulse-control"));
  stream_.reset();
  EXPECT_TRUE(eventually([] { return !thread_names().contains("pulse-output"); }));
}

// The stream's loop thread is held up right behind a rewrite, as a starved
// or stopped process holds it, for longer than the rewrite's lead but not
// long enough to run the server's queue dry. The server took the rewrite in
// time; that its answer was read late is no dropout: the stream counts just
// the underruns the server saw.
TEST_F(PulseHostTest, ALoopHeldUpBehindARewriteTheServerTookInTimeCountsNoDropout) {
  QV_REQUIRE_PULSE(server_);
  Hosts hosts({.pulse_server = server_.address()});
  auto device = hosts.find("PulseAudio")->find_device({"pulse", "qv_a"});
  ASSERT_NE(device, nullptr);
  std::atomic<int> renders{0};
  std::atomic<int> underruns{0};
  std::atomic<int> rewinds{0};
  std::atomic<OutputStream*> playing{nullptr};
  auto stream = device->build_output_stream(
      {2, 48000, 1024, SampleType::f32},
      [&](const RenderBuffer& b, const StreamInstants&) {
        std::ranges::fill(b.as<float>(), 0.0f);
        renders.fetch_add(1);
      },
      [](AudioError) {},
      [&](std::uint32_t buffers, std::uint64_t) { underruns.fetch_add(static_cast<int>(buffers)); },
      [&](std::uint64_t frames) -> std::uint64_t {
        // The first rewrite asks for another at once, so the loop's next
        // wake comes right behind the first one's timing request, before
        // its answer; the second holds the loop up there (the rewrite's lead
        // is 12 ms and a little more, the stream's queue over 60 ms).
        if (rewinds.fetch_add(1) == 0) {
          playing.load()->request_rewind();
          return frames;
        }
        std::this_thread::sleep_for(40ms);
        return 0;
      });
  ASSERT_TRUE(stream);
  playing = stream->get();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(eventually([&] { return renders.load() > 48; }));  // a second
  const std::size_t before = server_.underruns();
  const int counted = underruns.load();
  (*stream)->request_rewind();
  ASSERT_TRUE(eventually([&] { return rewinds.load() >= 2; }))
      << "the rewrite's second wake never came";
  const int after_hold = renders.load();
  ASSERT_TRUE(eventually([&] { return renders.load() > after_hold + 24; }));
  EXPECT_EQ(underruns.load() - counted, static_cast<int>(server_.underruns() - before));
  stream->reset();
}

TEST_F(PlayingPulseStream, ServerRestartReportsTheLostConnection) {
  QV_REQUIRE_PULSE(server_);
  open();
  ASSERT_TRUE(server_.restart());
  ASSERT_TRUE(eventually([&] { return errors_.load() > 0; }));
  EXPECT_EQ(last_error_.load(), static_cast<int>(AudioError::server_lost));
  stream_.reset();
  // The host reconnects to the new server.
  EXPECT_NE(hosts_->find("PulseAudio"), nullptr);
}

}  // namespace
}  // namespace qv::platform::audio
