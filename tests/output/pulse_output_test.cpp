// Outputs on a private PulseAudio server with null sinks; what reaches a sink
// is recorded from its monitor with parec. Skipped (loudly) only when
// pulseaudio cannot run here at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "eventually.h"
#include "output/audio_multiplex.h"
#include "output/device_stream.h"
#include "output/output_errors.h"
#include "platform/audio/pulse_host.h"
#include "platform/log.h"
#include "platform/pulse_server.h"
#include "track_signal.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

using test::eventually;

class PulseOutput : public ::testing::Test {
 protected:
  test::PulseServer server_{{"sink_name=qv_out rate=48000 format=float32le channels=2",
                             "sink_name=qv_other rate=48000 format=float32le channels=2"}};
  log::Capture log_;

  std::string module_of(std::string_view sink) {
    std::string modules;
    server_.pactl({"list", "short", "modules"}, &modules);
    const auto at = modules.find("sink_name=" + std::string(sink) + " ");
    if (at == std::string::npos) return {};
    const auto start = modules.rfind('\n', at) + 1;
    return modules.substr(start, modules.find('\t', start) - start);
  }
};

// Two bursts of exactly representable floats; the left channel carries the
// pattern, the right its negation.
constexpr std::uint64_t kFirstAt = 9600;
constexpr std::uint64_t kGap = 12345;
constexpr std::uint64_t kBurst = 1000;

float pattern(std::uint64_t i, std::uint64_t seed) {
  return static_cast<float>(static_cast<int>((i * 7919 + seed * 104729) % 2001) - 1000) / 1024.0f;
}

float expected_left(std::uint64_t frame) {
  if (frame >= kFirstAt && frame < kFirstAt + kBurst) return pattern(frame - kFirstAt, 1);
  const std::uint64_t second = kFirstAt + kGap;
  if (frame >= second && frame < second + kBurst) return pattern(frame - second, 2);
  return 0.0f;
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// How a recording compares with the signal expected from its first
// non-silent frame on: the left channel carries `left(frame)`, the right its
// negation. Silence where signal belongs means the sink ran dry on an
// overloaded machine (the data comes later, not wrong); anything else is a
// real difference.
enum class Match { exact, underrun, wrong };
struct Comparison {
  Match match;
  std::string where;
};

Comparison compare(const std::vector<float>& got, std::uint64_t length,
                   const std::function<float(std::uint64_t)>& left) {
  const std::size_t frames = got.size() / 2;
  std::size_t start = 0;
  while (start < frames && got[2 * start] == 0.0f) ++start;
  if (start + length > frames) return {Match::wrong, "the signal was not recorded in full"};
  for (std::uint64_t f = 0; f < length; ++f) {
    const float l = got[2 * (start + f)];
    const float r = got[2 * (start + f) + 1];
    const float want = left(f);
    if (l == want && r == -want) continue;
    const std::string where = "frame " + std::to_string(f) + " of the signal (recorded frame " +
                              std::to_string(start + f) + "): got " + std::to_string(l) + ", " +
                              std::to_string(r) + ", want " + std::to_string(want);
    return {l == 0.0f && r == 0.0f ? Match::underrun : Match::wrong, where};
  }
  return {Match::exact, {}};
}

// Device buffers long enough to ride out a busy machine; the check retries a
// run that underran and fails on any other difference.
constexpr std::uint32_t kBufferFrames = 4096;
// The longest blocks a GO still renders queued audio again on (up to 704
// frames of it; see WhatARewindRendersAgainLeavesTwoBlocksOfTheTracksPrefill).
constexpr std::uint32_t kRewriteBufferFrames = 2048;
constexpr int kAttempts = 3;

class RecordedPulseOutput : public PulseOutput {
 protected:
  // Records the sink's monitor while `play` runs.
  std::vector<float> record(const std::function<void(audio::Hosts&)>& play) {
    const auto file = server_.dir() / ("monitor-" + std::to_string(++runs_) + ".raw");
    auto parec = server_.record_monitor("qv_out", file);
    EXPECT_TRUE(parec) << "the monitor delivered nothing";
    audio::Hosts hosts({.pulse_server = server_.address()});
    play(hosts);
    // 300 ms of the monitor's own time after the player returned.
    EXPECT_TRUE(test::wait_for_file_size(
        file, std::filesystem::file_size(file) + test::stereo_f32_bytes(0.3)));
    if (parec) parec->stop();
    return read_floats(file);
  }

  void expect_exact(const std::function<void(audio::Hosts&)>& play, std::uint64_t length,
                    const std::function<float(std::uint64_t)>& left) {
    Comparison last{Match::wrong, "not run"};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      last = compare(record(play), length, left);
      if (last.match != Match::underrun) break;
      std::fprintf(stderr, "the sink ran dry at %s; recording again\n", last.where.c_str());
    }
    EXPECT_EQ(last.match, Match::exact) << last.where;
  }

  int runs_ = 0;
};

TEST_F(RecordedPulseOutput, ASignalRenderedAtFrameNReachesTheSinkSampleExact) {
  QV_REQUIRE_PULSE(server_);
  const std::uint64_t end = kFirstAt + kGap + kBurst;
  auto play = [&](audio::Hosts& hosts) {
    std::atomic<std::uint64_t> rendered{0};
    auto stream =
        DeviceStream::open(hosts, "PulseAudio", "pulse:qv_out", kBufferFrames, 48000,
                           [&](const StreamFormat& format, OutputShared&) -> RenderRoutine {
                             EXPECT_EQ(format.type, audio::SampleType::f32);
                             return [&rendered](const audio::RenderBuffer& buffer) {
                               auto out = buffer.as<float>();
                               std::uint64_t frame = rendered.load(std::memory_order_relaxed);
                               for (std::size_t i = 0; i + 1 < out.size(); i += 2, ++frame) {
                                 out[i] = expected_left(frame);
                                 out[i + 1] = -out[i];
                               }
                               rendered.store(frame, std::memory_order_relaxed);
                             };
                           });
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->format().rate_hz, 48000u);
    EXPECT_EQ(stream->format().channels, 2);
    ASSERT_TRUE(eventually([&] { return rendered.load() > end + 48000; }));
    std::this_thread::sleep_for(300ms);
    stream->release();
  };
  // Recorded frame 0 of the signal is stream frame kFirstAt.
  expect_exact(play, end - kFirstAt, [](std::uint64_t f) { return expected_left(kFirstAt + f); });
}

TEST_F(RecordedPulseOutput, TracksScheduledThroughTheMultiplexReachTheSinkSampleExact) {
  QV_REQUIRE_PULSE(server_);
  constexpr std::uint64_t kFrames = 2000;
  auto play = [&](audio::Hosts& hosts) {
    auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", kBufferFrames, 48000);
    ASSERT_TRUE(mux);
    ASSERT_EQ((*mux)->sample_format(), audio::SampleType::f32);
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > 0; }));
    // A second ahead: even a loaded machine takes the commands in before then.
    const std::uint64_t first = (*mux)->frame_clock() + 48000;
    (*mux)->commands().send_track(test::signal_track(1, first, kFrames, 1));
    (*mux)->commands().send_track(test::signal_track(2, first + kGap, kFrames, 2));
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > first + kGap + kFrames + 48000; }));
    std::this_thread::sleep_for(300ms);
    mux->reset();
  };
  expect_exact(play, kGap + kFrames, [](std::uint64_t f) {
    float want = 0.0f;
    if (f < kFrames) want = test::ring_sample(f, 0, 1);
    if (f >= kGap) want = test::ring_sample(f - kGap, 0, 2);
    return want;
  });
}

// Audio queued as silence is rendered again for a track placed on it: the
// track starts on a frame rendered before it was handed over, exactly that
// many frames after an earlier track, whole.
TEST_F(RecordedPulseOutput, ATrackPlacedOnQueuedSilenceStartsThereSampleExact) {
  QV_REQUIRE_PULSE(server_);
  constexpr std::uint64_t kFrames = 2000;
  std::uint64_t gap = 0;
  auto play = [&](audio::Hosts& hosts) {
    auto mux =
        AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", kRewriteBufferFrames, 48000);
    ASSERT_TRUE(mux);
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > 0; }));
    const std::uint64_t first = (*mux)->frame_clock() + 48000;
    (*mux)->commands().send_track(test::signal_track(1, first, kFrames, 1));
    std::uint64_t clock = 0;
    std::uint64_t base = 0;
    ASSERT_TRUE(eventually(
        [&] {
          clock = (*mux)->frame_clock();
          base = (*mux)->soonest_frame_base(clock);
          return clock > first + kFrames && base < clock;
        },
        10s));
    auto batch = std::make_unique<mixer::TrackBatch>();
    batch->cores.push_back(test::signal_track(2, base, kFrames, 2));
    const auto entry = batch->cores.back()->entry;
    batch->clock_read = clock;
    batch->frame_base = base;
    batch->group = 1;
    (*mux)->commands().send_batch(std::move(batch));
    (*mux)->request_rewind(base);
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > clock + kFrames + 48000; }));
    // A loop thread woken late renders less again; the batch then moves
    // whole to the first frame it could.
    EXPECT_LT(entry->start_frame, clock);
    gap = entry->start_frame - first;
    mux->reset();
  };
  Comparison last{Match::wrong, "not run"};
  for (int attempt = 0; attempt < kAttempts && last.match != Match::exact; ++attempt) {
    const std::vector<float> got = record(play);
    last = compare(got, gap + kFrames, [&gap](std::uint64_t f) {
      if (f < kFrames) return test::ring_sample(f, 0, 1);
      return f >= gap ? test::ring_sample(f - gap, 0, 2) : 0.0f;
    });
    if (last.match == Match::wrong) break;
  }
  EXPECT_EQ(last.match, Match::exact) << last.where;
}

// Sink inputs the server holds corked.
std::size_t corked_inputs(const test::PulseServer& server) {
  std::string inputs;
  server.pactl({"list", "sink-inputs"}, &inputs);
  std::size_t count = 0;
  for (auto at = inputs.find("Corked: yes"); at != std::string::npos;
       at = inputs.find("Corked: yes", at + 1))
    ++count;
  return count;
}

// An output that has sounded nothing for longer than its quiet interval
// keeps its stream running: the server never holds it corked, its clock
// moves on, and a track handed over then is placed on the silence its
// stream queued, as on any running stream, and heard whole.
TEST_F(RecordedPulseOutput, AnIdleOutputKeepsRunningAndATrackPlacedOnItsQueuedSilenceIsHeardWhole) {
  QV_REQUIRE_PULSE(server_);
  constexpr std::uint64_t kFrames = 2000;
  auto play = [&](audio::Hosts& hosts) {
    reset_output_errors("pulse:qv_out");
    const std::size_t underruns = server_.underruns();
    auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", kRewriteBufferFrames,
                                    48000, 300ms);
    ASSERT_TRUE(mux);
    std::this_thread::sleep_for(900ms);
    EXPECT_TRUE((*mux)->awake());
    EXPECT_EQ(corked_inputs(server_), 0u);
    const std::uint64_t idle = (*mux)->frame_clock();
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > idle + 48000 / 10; }));

    (*mux)->wake();
    const std::uint64_t clock = (*mux)->frame_clock();
    const std::uint64_t base = (*mux)->soonest_frame_base(clock);
    EXPECT_LT(base, clock);
    auto batch = std::make_unique<mixer::TrackBatch>();
    batch->cores.push_back(test::signal_track(1, base, kFrames, 1));
    batch->clock_read = clock;
    batch->frame_base = base;
    batch->group = 1;
    (*mux)->commands().send_batch(std::move(batch));
    (*mux)->request_rewind(base);
    // Heard once a second more than the stream queues has been rendered.
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > clock + kFrames + 48000; }));
    EXPECT_EQ(corked_inputs(server_), 0u);
    // The rewrite came in time: only what the server ran dry is counted.
    EXPECT_EQ(output_errors("pulse:qv_out").buffer, server_.underruns() - underruns);
    mux->reset();
  };
  expect_exact(play, kFrames, [](std::uint64_t f) { return test::ring_sample(f, 0, 1); });
}

// The server is held stopped, as a starved machine would hold it, right as
// a track is placed on its stream's queued silence, for longer than the
// rewrite's lead over the sink: the server takes the rewrite after its sink
// should have played the track's start, and it says nothing of what it
// dropped. The output counts a buffer dropout, though the server saw no
// underrun; any start the recording lacks is all that is lost.
// A busy machine can hold the test's own output back until the server runs
// again, or widen the lead past the stall: then the rewrite comes in time,
// nothing is lost and nothing is counted, which says nothing here; that
// attempt is tried again.
TEST_F(RecordedPulseOutput, ARewriteAStalledServerTookLateIsCountedAsADropout) {
  QV_REQUIRE_PULSE(server_);
  constexpr std::uint64_t kFrames = 2000;
  constexpr int kStallAttempts = 8;
  for (int attempt = 0; attempt < kStallAttempts; ++attempt) {
    reset_output_errors("pulse:qv_out");
    const std::size_t underruns = server_.underruns();
    const std::vector<float> got = record([&](audio::Hosts& hosts) {
      auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", 1024, 48000);
      ASSERT_TRUE(mux);
      ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > 48000 / 2; }));
      ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
      const std::uint64_t clock = (*mux)->frame_clock();
      const std::uint64_t base = (*mux)->soonest_frame_base(clock);
      auto batch = std::make_unique<mixer::TrackBatch>();
      batch->cores.push_back(test::signal_track(1, base, kFrames, 1));
      batch->clock_read = clock;
      batch->frame_base = base;
      batch->group = 1;
      (*mux)->commands().send_batch(std::move(batch));
      (*mux)->request_rewind(base);
      // Past the lead (12 ms beyond the sink's 21 ms), within what the
      // stream queues beyond the sink (over 42 ms): the sink catching up
      // does not run dry.
      std::this_thread::sleep_for(30ms);
      ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
      ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > clock + kFrames + 48000; }));
      mux->reset();
    });
    // A sink run dry is counted anyway: tried again.
    if (server_.underruns() != underruns) continue;
    // Which frame of the track was heard first (each is distinct); from it
    // on the track is whole.
    std::size_t first = 0;
    while (2 * first < got.size() && got[2 * first] == 0.0f) ++first;
    std::uint64_t cut = 0;
    while (cut < kFrames && 2 * first < got.size() &&
           got[2 * first] != test::ring_sample(cut, 0, 1))
      ++cut;
    ASSERT_LT(cut, kFrames) << "the track was not heard";
    const std::vector<float> rest(got.begin() + static_cast<std::ptrdiff_t>(2 * first), got.end());
    const Comparison heard = compare(
        rest, kFrames - cut, [cut](std::uint64_t f) { return test::ring_sample(f + cut, 0, 1); });
    EXPECT_EQ(heard.match, Match::exact) << heard.where;
    const std::uint64_t counted = output_errors("pulse:qv_out").buffer;
    if (cut == 0 && counted == 0) continue;
    EXPECT_EQ(counted, 1u) << cut << " frames of the track's start were lost";
    return;
  }
  FAIL() << "no attempt held the server past the rewrite's lead without running its sink dry";
}

// A device that goes away while its output has been idle past its quiet
// interval fails the output as it would a playing one.
TEST_F(PulseOutput, AnUnloadedSinkMarksAnIdleOutputDead) {
  QV_REQUIRE_PULSE(server_);
  audio::Hosts hosts({.pulse_server = server_.address()});
  auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", 512, 48000, 200ms);
  ASSERT_TRUE(mux);
  std::this_thread::sleep_for(600ms);
  const std::string module = module_of("qv_out");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(server_.pactl({"unload-module", module}), 0);
  ASSERT_TRUE(eventually([&] { return (*mux)->dead(); }));
  EXPECT_TRUE(log_.contains("an error occurred on the output stream: Device disconnected"));
  (*mux)->wake();  // a GO's wake finds no stream to run
  mux->reset();
}

TEST_F(PulseOutput, AServerRestartMarksTheOutputDead) {
  QV_REQUIRE_PULSE(server_);
  audio::Hosts hosts({.pulse_server = server_.address()});
  auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", 512, 48000);
  ASSERT_TRUE(mux);
  ASSERT_TRUE(server_.restart());
  ASSERT_TRUE(eventually([&] { return (*mux)->dead(); }));
  EXPECT_TRUE(
      log_.contains("an error occurred on the output stream: Sound server connection lost"));
  mux->reset();
  EXPECT_TRUE(log_.contains("failed to pause stream: Sound server connection lost"));
}

TEST_F(PulseOutput, AnUnloadedSinkMarksTheOutputDeadAndItDoesNotMove) {
  QV_REQUIRE_PULSE(server_);
  audio::Hosts hosts({.pulse_server = server_.address()});
  auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", 512, 48000);
  ASSERT_TRUE(mux);
  ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > 0; }));
  EXPECT_GT((*mux)->output_latency_ns(), 0u);
  EXPECT_FALSE((*mux)->dead());

  const std::string module = module_of("qv_out");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(server_.pactl({"unload-module", module}), 0);
  ASSERT_TRUE(eventually([&] { return (*mux)->dead(); }));
  EXPECT_TRUE(log_.contains("an error occurred on the output stream: Device disconnected"));
  std::string inputs;
  server_.pactl({"list", "short", "sink-inputs"}, &inputs);
  EXPECT_EQ(inputs, "") << "the stream moved to another sink";

  log_.clear();
  mux->reset();
  EXPECT_TRUE(log_.contains("dropping audio multiplex for device: pulse:qv_out"));
  EXPECT_TRUE(log_.contains("failed to pause stream: Device disconnected"));
}

TEST_F(PulseOutput, BadDeviceIdsAndBufferSizesFailWithTheirLogLines) {
  QV_REQUIRE_PULSE(server_);
  audio::Hosts hosts({.pulse_server = server_.address()});
  struct Case {
    std::string device;
    std::uint32_t buffer_frames;
    OutputError error;
    std::string message;
  };
  const Case cases[] = {
      {"pulse:qv:out", 512, OutputError::device_not_found, "audio output device not found"},
      {"pulse:QV_OUT", 512, OutputError::device_not_found, "audio output device not found"},
      {"pulse:qv_out", 0, OutputError::stream_build_failed,
       "failed to create output stream: Buffer size not supported by the device"},
      {"pulse:qv_out", audio::PulseHost::kMaxBufferBytes, OutputError::stream_build_failed,
       "failed to create output stream: Buffer size not supported by the device"},
  };
  for (const Case& c : cases) {
    log_.clear();
    auto mux = AudioMultiplex::open(hosts, "PulseAudio", c.device, c.buffer_frames, 48000);
    ASSERT_FALSE(mux) << c.device;
    EXPECT_EQ(mux.error(), c.error) << c.device;
    EXPECT_TRUE(log_.contains(c.message)) << c.message;
  }
  std::string inputs;
  server_.pactl({"list", "short", "sink-inputs"}, &inputs);
  EXPECT_EQ(inputs, "");
}

// The sink's configured latency as `pactl list sinks` shows it, in µs.
long configured_latency_us(const test::PulseServer& server, std::string_view sink) {
  std::string sinks;
  server.pactl({"list", "sinks"}, &sinks);
  const auto named = sinks.find("Name: " + std::string(sink) + "\n");
  if (named == std::string::npos) return -1;
  const auto line = sinks.find("Latency: ", named);
  const auto configured = sinks.find("configured ", line);
  if (line == std::string::npos || configured == std::string::npos) return -1;
  return std::stol(sinks.substr(configured + 11));
}

TEST_F(PulseOutput, TheSinksLatencyFollowsTheConfiguredBufferSize) {
  QV_REQUIRE_PULSE(server_);
  for (const std::uint32_t buffer_frames : {512u, 2048u}) {
    SCOPED_TRACE(buffer_frames);
    audio::Hosts hosts({.pulse_server = server_.address()});
    auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", buffer_frames, 48000);
    ASSERT_TRUE(mux);
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > 0; }));
    const double buffer_us = buffer_frames * 1e6 / 48000;
    long latency_us = -1;
    // The server settles the sink's latency once the stream runs.
    EXPECT_TRUE(eventually(
        [&] {
          latency_us = configured_latency_us(server_, "qv_out");
          return latency_us >= 0.5 * buffer_us;
        },
        3s))
        << "configured sink latency " << latency_us << " us, buffer " << buffer_us << " us";
    EXPECT_LE(latency_us, 2 * buffer_us);
    mux->reset();
  }
}

// A track placed on queued silence is rendered again at once, and the
// stream may ask for its next block right behind: together they leave two
// blocks of the 100 ms (4800 frames) a track's ring holds at its GO. With
// 2048-frame blocks a GO renders at most 704 frames again; with 4096 none,
// and the track starts on the next block. (With 512-frame blocks the queue
// beyond the sink is the shorter bound.)
TEST_F(PulseOutput, WhatARewindRendersAgainLeavesTwoBlocksOfTheTracksPrefill) {
  QV_REQUIRE_PULSE(server_);
  for (const auto& [block, deepest] :
       {std::pair<std::uint32_t, std::uint64_t>{2048, 704}, {4096, 0}}) {
    SCOPED_TRACE(block);
    audio::Hosts hosts({.pulse_server = server_.address()});
    auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:qv_out", block, 48000);
    ASSERT_TRUE(mux);
    ASSERT_TRUE(eventually([&] { return (*mux)->frame_clock() > 48000; }));
    // The deepest base over half a second of a running stream; a base past
    // the clock is a start on a block still to come.
    std::optional<std::uint64_t> deepest_seen;
    for (const auto end = std::chrono::steady_clock::now() + 500ms;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
      const std::uint64_t clock = (*mux)->frame_clock();
      const std::uint64_t base = (*mux)->soonest_frame_base(clock);
      if (base <= clock) deepest_seen = std::max(deepest_seen.value_or(0), clock - base);
    }
    EXPECT_EQ(deepest_seen, deepest);
    mux->reset();
  }
}

TEST_F(PulseOutput, AServerSideUnderflowCountsABufferDropoutOnTheDevice) {
  QV_REQUIRE_PULSE(server_);
  reset_output_errors("pulse:qv_out");
  audio::Hosts hosts({.pulse_server = server_.address()});
  std::atomic<int> renders{0};
  // The writer stops for 300 ms once, as a SIGSTOP'd one would: the server's
  // buffer for the stream (three 10.7 ms buffers) runs dry.
  auto stream = DeviceStream::open(hosts, "PulseAudio", "pulse:qv_out", 512, 48000,
                                   [&](const StreamFormat&, OutputShared&) -> RenderRoutine {
                                     return [&renders](const audio::RenderBuffer& buffer) {
                                       std::ranges::fill(buffer.as<float>(), 0.0f);
                                       if (++renders == 50) std::this_thread::sleep_for(300ms);
                                     };
                                   });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(eventually([&] { return renders.load() > 80; }));
  EXPECT_TRUE(eventually([&] { return output_errors("pulse:qv_out").buffer >= 1; }, 3s));
  EXPECT_EQ(output_errors("pulse:qv_out").disk, 0u);
  stream->release();
}

// A stream that stops once while its output has nothing to sound, then
// three times while it has: every underrun the server saw is counted as a
// buffer dropout, and those of the silent output also as unheard.
TEST_F(PulseOutput, UnderrunsWhileTheOutputSoundsNothingAreCountedAsUnheard) {
  QV_REQUIRE_PULSE(server_);
  reset_output_errors("pulse:qv_out");
  audio::Hosts hosts({.pulse_server = server_.address()});
  std::atomic<int> stops{0};  // asked for by the test, taken by the writer
  std::atomic<int> stopped{0};
  std::atomic<bool> sounds{false};
  auto stream = DeviceStream::open(hosts, "PulseAudio", "pulse:qv_out", 512, 48000,
                                   [&](const StreamFormat&, OutputShared& shared) -> RenderRoutine {
                                     return [&, out = &shared](const audio::RenderBuffer& buffer) {
                                       std::ranges::fill(buffer.as<float>(), 0.0f);
                                       out->sounds.store(sounds.load());
                                       if (stopped.load() < stops.load()) {
                                         std::this_thread::sleep_for(150ms);
                                         ++stopped;
                                       }
                                     };
                                   });
  ASSERT_TRUE(stream);
  auto stop_and_settle = [&](int total) {
    stops = total;
    ASSERT_TRUE(eventually([&] { return stopped.load() == total; }, 5s));
    std::this_thread::sleep_for(100ms);
  };
  std::this_thread::sleep_for(200ms);
  stop_and_settle(1);
  const std::size_t silent = server_.underruns();
  EXPECT_GE(silent, 1u);
  sounds = true;
  std::this_thread::sleep_for(100ms);  // a block renders with the new flag
  for (int n = 2; n <= 4; ++n) stop_and_settle(n);
  const std::size_t all = server_.underruns();
  EXPECT_GE(all, silent + 3);
  EXPECT_TRUE(eventually([&] { return output_errors("pulse:qv_out").buffer == all; }, 3s))
      << "counted " << output_errors("pulse:qv_out").buffer << ", the server saw " << all;
  EXPECT_EQ(output_errors("pulse:qv_out").unheard, silent);
  stream->release();
}

// Two outputs on one sink, each writing its frame index (exact in f32) on
// a channel of its own; one writer stops three times, the last for over a
// second. The sink plays on through each gap and drops what came too late:
// afterwards every frame of both is heard on its own place, as before, and
// each underrun the server saw is counted once.
TEST_F(PulseOutput, AfterUnderrunsBothOutputsStayInStepAndEachIsCountedOnce) {
  QV_REQUIRE_PULSE(server_);
  reset_output_errors("pulse:qv_out");
  constexpr float kScale = 1 << 18;  // frame f is written as (f + 1) / 2^18
  constexpr std::uint64_t kFrames = 4 * 48000;
  constexpr std::uint32_t kBuffer = 512;
  struct Stall {
    std::uint64_t at_frame;
    std::chrono::milliseconds length;
  };
  // Right after the start, mid-run, and a long one.
  const std::vector<Stall> stalls{{4 * kBuffer, 200ms}, {48000, 200ms}, {2 * 48000, 1100ms}};

  const auto file = server_.dir() / "monitor.raw";
  auto parec = server_.record_monitor("qv_out", file);
  ASSERT_TRUE(parec) << "the monitor delivered nothing";
  audio::Hosts hosts({.pulse_server = server_.address()});
  auto writer = [](std::size_t channel, const std::vector<Stall>* stops,
                   std::atomic<std::uint64_t>* rendered) {
    return [=](const StreamFormat&, OutputShared&) -> RenderRoutine {
      return [=, next = std::size_t{0}](const audio::RenderBuffer& buffer) mutable {
        std::uint64_t frame = rendered->load(std::memory_order_relaxed);
        if (stops != nullptr && next < stops->size() && frame >= (*stops)[next].at_frame)
          std::this_thread::sleep_for((*stops)[next++].length);
        auto out = buffer.as<float>();
        for (std::size_t i = 0; i + 1 < out.size(); i += 2, ++frame) {
          const float v = frame < kFrames ? static_cast<float>(frame + 1) / kScale : 0.0f;
          out[i + channel] = v;
          out[i + 1 - channel] = 0.0f;
        }
        rendered->store(frame, std::memory_order_relaxed);
      };
    };
  };
  std::atomic<std::uint64_t> rendered_a{0};
  std::atomic<std::uint64_t> rendered_b{0};
  auto a = DeviceStream::open(hosts, "PulseAudio", "pulse:qv_out", kBuffer, 48000,
                              writer(0, &stalls, &rendered_a));
  auto b = DeviceStream::open(hosts, "PulseAudio", "pulse:qv_out", kBuffer, 48000,
                              writer(1, nullptr, &rendered_b));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(
      eventually([&] { return rendered_a.load() > kFrames && rendered_b.load() > kFrames; }, 20s));
  EXPECT_TRUE(test::wait_for_file_size(
      file, std::filesystem::file_size(file) + test::stereo_f32_bytes(0.3)));
  // The server may log one more as a stream is torn down, which no client
  // can be told of any more: every one seen while both lived is counted.
  const std::size_t seen_live = server_.underruns();
  a->release();
  b->release();
  parec->stop();

  // Each frame heard, on each channel: its place in the recording less its
  // index in the signal. In step means one place throughout.
  const std::vector<float> got = read_floats(file);
  for (std::size_t channel : {0u, 1u}) {
    SCOPED_TRACE(channel == 0 ? "the output that stopped" : "the other output");
    std::int64_t lowest = INT64_MAX;
    std::int64_t highest = INT64_MIN;
    std::uint64_t heard = 0;
    for (std::size_t r = 0; r < got.size() / 2; ++r) {
      const float v = got[2 * r + channel];
      if (v == 0.0f) continue;
      const auto frame = static_cast<std::int64_t>(std::lround(v * kScale)) - 1;
      ASSERT_EQ(static_cast<float>(frame + 1) / kScale, v) << "recorded frame " << r;
      const std::int64_t place = static_cast<std::int64_t>(r) - frame;
      lowest = std::min(lowest, place);
      highest = std::max(highest, place);
      ++heard;
    }
    EXPECT_GT(heard, kFrames / 2);
    EXPECT_LE(highest - lowest, std::int64_t{kBuffer})
        << "frames after a gap were heard " << highest - lowest << " frames late";
  }
  const std::size_t seen = server_.underruns();
  EXPECT_GE(seen_live, stalls.size()) << "the server saw fewer underruns than stops";
  EXPECT_TRUE(eventually(
      [&] {
        const std::uint32_t counted = output_errors("pulse:qv_out").buffer;
        return counted >= seen_live && counted <= seen;
      },
      3s))
      << "counted " << output_errors("pulse:qv_out").buffer << ", the server saw " << seen_live
      << " while both streams lived and " << seen << " in all";
}

}  // namespace
}  // namespace qv::output
