/*
 * Drives LtcInputs with generated LTC audio and checks which streams it opens, what it logs and
 * which frames reach the clock. In the fixture a virtual audio host takes the place of a sound
 * card: a test adds or removes the device, calls reconcile to bring the clock and the input in
 * line with one source, and pushes samples in with feed. Losses and reopenings show up on a later
 * reconcile, so the tests call it again after each change. The final test sends the signal through
 * a private PulseAudio server in real time.
 */
#include "timecode/ltc_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "platform/pulse_server.h"
#include "timecode/ltc_signal.h"

namespace qv::timecode {
namespace {

using namespace std::chrono_literals;
using model::Duration;
using model::TimecodeKind;
using model::TimecodeSource;
using platform::audio::AudioError;
using platform::audio::Hosts;
using platform::audio::SampleType;
using platform::audio::StreamConfig;
using platform::audio::VirtualDeviceSpec;
using timecode::testing::libltc_signal;

constexpr std::uint32_t kRateHz = 48000;

// The mono signal on `channel` of `channels`, the others silent, as bytes of
// `type`.
std::vector<std::byte> interleave(std::span<const float> mono, std::uint16_t channel,
                                  std::uint16_t channels, SampleType type) {
  std::vector<std::byte> out;
  for (float s : mono) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const float v = c == channel ? s : 0.0f;
      // Appends the sample's bytes in the machine's own order. The sample's type sets how many, so
      // each branch below must pass exactly the type it stands for.
      auto put = [&](auto sample) {
        const auto* p = reinterpret_cast<const std::byte*>(&sample);
        out.insert(out.end(), p, p + sizeof sample);
      };
      if (type == SampleType::f32) put(v);
      if (type == SampleType::i16) put(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
      // Full scale is 2^31 here, one more than an int32 can hold, so a sample of 1.0 is clamped to
      // 2147483647.
      if (type == SampleType::i32)
        put(static_cast<std::int32_t>(
            std::clamp(std::llround(v * 2147483648.0), -2147483648LL, 2147483647LL)));
    }
  }
  return out;
}

// Members are built in order and destroyed in reverse: the log captures from the start, and
// inputs_ goes before the hosts and clocks it was given.
class LtcInputTest : public ::testing::Test {
 protected:
  void SetUp() override { add_device(SampleType::f32); }

  // The identity, direction and format set here overwrite those in `spec`, so a caller's spec
  // matters only for its fault settings. Adding the device again under the same uid is how tests
  // change its format or bring it back.
  void add_device(SampleType type, VirtualDeviceSpec spec = {}) {
    spec.uid = "ltc";
    spec.name = "LTC in";
    spec.output = false;
    spec.input = true;
    spec.input_config = StreamConfig{2, kRateHz, 0, type};
    hosts_.virtual_host().add_device(std::move(spec));
  }

  // The device string must match the uid given in add_device, and the id must match the clock that
  // reconcile syncs.
  TimecodeSource source(std::uint16_t channel = 0) const {
    TimecodeSource s;
    s.id = "tc-in";
    s.name = "Stage LTC";
    s.kind = TimecodeKind::Input;
    s.host = "Virtual";
    s.device = "virtual:ltc";
    s.channel = channel;
    return s;
  }

  // Clocks are synced first because an input whose id has no clock is not opened. The window is
  // the freewheel time, but at least 100 ms.
  void reconcile(const TimecodeSource& s) {
    const ClockSpec specs[] = {{s.id, s.fps, std::max(s.freewheel, Duration::from_millis(100))}};
    clocks_.sync(specs);
    inputs_.reconcile({s});
  }

  std::size_t open() { return hosts_.virtual_host().open_streams("ltc"); }
  std::size_t logged(std::string_view message) const { return log_.find(message).size(); }

  // Feeds the signal in 1024-frame buffers; the frames the clock was anchored
  // at, in order.
  std::vector<std::int64_t> feed(std::span<const float> mono, std::uint16_t channel,
                                 SampleType type) {
    std::vector<std::int64_t> shown;
    const std::vector<std::byte> bytes = interleave(mono, channel, 2, type);
    // 1024 frames of two channels: 8192 bytes for f32, 4096 for i16. At 48 kHz that is 21.3 ms,
    // less than the 40 ms of a frame at 25 fps, so looking at the clock after each buffer does not
    // skip an anchor.
    const std::size_t chunk = 1024 * 2 * platform::audio::sample_bytes(type);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      // The last buffer may be shorter.
      const std::size_t n = std::min(chunk, bytes.size() - at);
      hosts_.virtual_host().feed("ltc", std::span(bytes).subspan(at, n));
      // An instant before the anchoring reads the anchored frame itself.
      if (auto frame = clocks_.state("tc-in")->frames_at(0);
          frame && (shown.empty() || shown.back() != *frame))
        shown.push_back(*frame);
    }
    return shown;
  }

  log::Capture log_;
  // Leaves PulseAudio out, so these tests need no sound server.
  Hosts hosts_{{.use_pulse = false}};
  ClockRegistry clocks_;
  LtcInputs inputs_{hosts_, clocks_};
};

TEST_F(LtcInputTest, EmptyDeviceOpensNothingUntilOneIsSet) {
  TimecodeSource s = source();
  s.device.clear();
  reconcile(s);
  EXPECT_EQ(open(), 0u);
  // A source with no device chosen yet is a normal state and logs nothing.
  EXPECT_TRUE(log_.records().empty());

  reconcile(source());
  EXPECT_EQ(open(), 1u);
  const auto started = log_.find("ltc input started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("source"), "Stage LTC");
  EXPECT_EQ(started[0].field("rate"), "48000");
  EXPECT_EQ(started[0].field("channels"), "2");

  reconcile(source());  // unchanged: kept
  EXPECT_EQ(logged("ltc input started"), 1u);
}

TEST_F(LtcInputTest, ChangingChannelRateOrFreewheelReopensWithoutALostMessage) {
  reconcile(source());
  // Each entry starts from the base source, so moving on to the next one also puts the previous
  // change back. Either way the input has to reopen, once per step.
  std::vector<TimecodeSource> changes(3, source());
  changes[0].channel = 1;
  changes[1].fps = FrameRate::Fps30;
  changes[2].freewheel = Duration::from_seconds(3);
  std::size_t starts = 1;
  for (const TimecodeSource& s : changes) {
    reconcile(s);
    EXPECT_EQ(logged("ltc input started"), ++starts);
    // The old stream must be closed as well, or two would be open on the device.
    EXPECT_EQ(open(), 1u);
  }
  EXPECT_EQ(logged("ltc input lost, will retry"), 0u);

  inputs_.reconcile({});  // source removed: closed quietly
  EXPECT_EQ(open(), 0u);
  EXPECT_EQ(logged("ltc input lost, will retry"), 0u);
}

TEST_F(LtcInputTest, SkipsQuietlyWithoutClockDeviceOrAudioHost) {
  std::vector<TimecodeSource> cases(3, source());
  cases[0].id = "no-clock";
  cases[1].device = "virtual:nowhere";
  cases[2].host = "Art-Net";
  for (const TimecodeSource& s : cases) {
    // The reconcile helper would sync a clock under this id, so the input is reconciled directly
    // to keep the clock missing.
    if (s.id == "no-clock")
      inputs_.reconcile({s});
    else
      reconcile(s);
    EXPECT_EQ(open(), 0u);
  }
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(LtcInputTest, ChannelBeyondTheDeviceWarnsOnceAndTheClockNeverRuns) {
  // Channels count from 0, so 2 is the first one beyond a two-channel device. The stream still
  // opens, and the input reads silence.
  reconcile(source(2));
  ASSERT_EQ(open(), 1u);
  const auto warned =
      log_.find("ltc input channel not in the device's default config, reading silence");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("channel"), "2");
  EXPECT_EQ(warned[0].field("channels"), "2");
  // Real LTC on either existing channel must leave the clock unanchored, which shows that the
  // input does not fall back to a neighbouring channel.
  const std::vector<float> ltc = libltc_signal(250, 25);
  EXPECT_TRUE(feed(ltc, 0, SampleType::f32).empty());
  EXPECT_TRUE(feed(ltc, 1, SampleType::f32).empty());
  reconcile(source(2));
  EXPECT_EQ(warned.size(), 1u);
}

TEST_F(LtcInputTest, SixteenAndThirtyTwoBitInputsDecodeTheSameFramesAsFloat) {
  const std::vector<float> ltc = libltc_signal(25 * 3600, 50);
  std::vector<std::vector<std::int64_t>> shown;
  for (SampleType type : {SampleType::f32, SampleType::i16, SampleType::i32}) {
    add_device(type);
    // Closes the stream so that the next reconcile opens one in the new format. The clock is
    // dropped too, because frames_at(0) would otherwise return the last anchor of the previous
    // format and put a stale frame at the head of the list.
    inputs_.reconcile({});
    clocks_.sync({});  // a fresh, stopped clock for each format
    reconcile(source(1));
    shown.push_back(feed(ltc, 1, type));
  }
  // The decoder names the frame that starts after each complete one.
  ASSERT_GE(shown[0].size(), 40u);
  // The signal starts at 01:00:00:00, frame 90000. Once that frame is complete, the clock is
  // anchored at 90001.
  EXPECT_EQ(shown[0].front(), 25 * 3600 + 1);
  for (std::size_t i = 1; i < shown[0].size(); ++i) EXPECT_GT(shown[0][i], shown[0][i - 1]);
  EXPECT_EQ(shown[1], shown[0]);
  EXPECT_EQ(shown[2], shown[0]);
}

TEST_F(LtcInputTest, UnplugIsLostAndNotReopenedUntilTheDeviceReturns) {
  reconcile(source());
  // The stream reports its error at once, while the loss is logged only by the reconcile that
  // follows.
  hosts_.virtual_host().remove_device("ltc");
  const auto stream_error = log_.find("ltc input stream error");
  ASSERT_EQ(stream_error.size(), 1u);
  EXPECT_EQ(stream_error[0].field("err"), user_text(AudioError::device_disconnected));
  reconcile(source());
  const auto lost = log_.find("ltc input lost, will retry");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].field("source"), "Stage LTC");
  // Tells a stream that failed from one that is open but delivers nothing.
  EXPECT_EQ(lost[0].field("stalled"), "false");
  // With the device still away, a further reconcile neither repeats the message nor starts an
  // input.
  reconcile(source());
  EXPECT_EQ(logged("ltc input lost, will retry"), 1u);
  EXPECT_EQ(logged("ltc input started"), 1u);

  add_device(SampleType::f32);
  reconcile(source());
  EXPECT_EQ(logged("ltc input started"), 2u);
  EXPECT_EQ(open(), 1u);
}

TEST_F(LtcInputTest, AnInputWithoutDataForTwoSecondsIsLostAndReopened) {
  reconcile(source());
  // Nothing is fed meanwhile, so the open stream passes the stall limit; the extra 100 ms keeps
  // the wait clear of the boundary.
  std::this_thread::sleep_for(std::chrono::milliseconds(LtcInputs::kStallMs + 100));
  reconcile(source());
  const auto lost = log_.find("ltc input lost, will retry");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].field("stalled"), "true");
  // One reconcile both gives up the stalled stream and opens a new one, as the device is still
  // there.
  EXPECT_EQ(logged("ltc input started"), 2u);
  EXPECT_EQ(open(), 1u);
}

TEST_F(LtcInputTest, DeviceFaultsAreLoggedAndLeaveNoStream) {
  // The rows fail at successive stages: choosing the sample format, asking for the default config,
  // building the stream and starting it. In the last one a stream has already been built, and it
  // must be gone afterwards too.
  const struct {
    SampleType type;
    VirtualDeviceSpec fault;
    std::string_view message;
    std::string_view field;
    std::string value;
  } cases[] = {
      {SampleType::i24, {}, "unsupported input sample format", "other", "I24"},
      {SampleType::f64, {}, "unsupported input sample format", "other", "F64"},
      {SampleType::f32,
       {.input_config_error = AudioError::configs_unavailable},
       "no default input config",
       "err",
       std::string(user_text(AudioError::configs_unavailable))},
      {SampleType::f32,
       {.build_error = AudioError::stream_failed},
       "failed to open ltc input",
       "err",
       std::string(user_text(AudioError::stream_failed))},
      {SampleType::f32,
       {.play_error = AudioError::device_disconnected},
       "failed to start ltc input",
       "err",
       std::string(user_text(AudioError::device_disconnected))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture for each row, so that messages of earlier rows cannot add to its counts.
    log::Capture log;
    add_device(c.type, c.fault);
    reconcile(source());
    EXPECT_EQ(open(), 0u);
    const auto found = log.find(c.message);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].field("source"), "Stage LTC");
    EXPECT_EQ(found[0].field(c.field), c.value);
    EXPECT_TRUE(log.find("ltc input started").empty());
  }
}

// ---- end to end through a private PulseAudio server -------------------------

void write_wav_f32(const std::filesystem::path& path, std::span<const float> mono,
                   std::uint32_t rate_hz) {
  // Writes the numbers as raw memory, which gives a valid WAV file only on a little-endian
  // machine.
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<std::uint32_t>(mono.size() * 4);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk and
  // 8 for the data header make 36. Two seconds of mono at 48 kHz are 384000 bytes of data, so
  // 384036 is written.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  // Format 3 is IEEE float in WAV; the 1 that follows is the channel count.
  u16(3);
  u16(1);
  u32(rate_hz);
  u32(rate_hz * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(mono.data()), data_bytes);
}

TEST(LtcInputPulse, ClockFollowsLibltcPlayedIntoANullSinkThenFreewheels) {
  // The sink's name comes back as the paplay target and, with ".monitor" added, as the input
  // device; the three must agree.
  test::PulseServer server({"sink_name=qv_ltc rate=48000 format=float32le channels=1"});
  QV_REQUIRE_PULSE(server);
  const std::filesystem::path wav = server.dir() / "ltc.wav";
  const std::int64_t first = 25 * 600;                    // 00:10:00:00
  write_wav_f32(wav, libltc_signal(first, 50), kRateHz);  // 2 s

  log::Capture log;
  Hosts hosts({.pulse_server = server.address()});
  ClockRegistry clocks;
  // Synced by hand here, so the window has to repeat the freewheel set on the source below.
  const ClockSpec specs[] = {{"tc-in", FrameRate::Fps25, Duration::from_millis(500)}};
  clocks.sync(specs);
  LtcInputs inputs(hosts, clocks);
  TimecodeSource s;
  s.id = "tc-in";
  s.name = "Monitor LTC";
  s.kind = TimecodeKind::Input;
  s.host = "PulseAudio";
  s.device = "pulse:qv_ltc.monitor";
  s.freewheel = Duration::from_millis(500);
  // Opened before the player starts, so that the input is already listening when the signal
  // begins.
  inputs.reconcile({s});
  ASSERT_EQ(log.find("ltc input started").size(), 1u);
  auto clock = clocks.state("tc-in");
  EXPECT_FALSE(clock->now_frames());

  test::Child player =
      server.spawn({"paplay", "--device=qv_ltc", wav.string()}, server.dir() / "paplay.out");
  // Only a limit for a player that hangs; the loop normally ends when paplay exits after about two
  // seconds.
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::vector<std::int64_t> seen;
  while (std::chrono::steady_clock::now() < until && player.alive()) {
    // The frames it is anchored at: the decoded ones.
    if (auto f = clock->frames_at(0)) seen.push_back(*f);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(seen.empty()) << "no frame decoded from the monitor";
  EXPECT_GE(seen.front(), first);
  // The last of the 50 frames is first + 49, and completing it anchors the clock one further. The
  // lower bound allows some frames to be missed at the end.
  EXPECT_LE(seen.back(), first + 50);
  EXPECT_GE(seen.back(), first + 30);
  // Equal neighbours are allowed: polling every 10 ms sees a 40 ms frame several times.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // The signal has ended: the clock runs on for its window, then stops.
  const auto stopped_by = std::chrono::steady_clock::now() + 3s;
  // The window is 500 ms, so the 3 s limit leaves room for audio still buffered when the player
  // exits.
  while (clock->now_frames() && std::chrono::steady_clock::now() < stopped_by)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(clock->now_frames());
  EXPECT_TRUE(clock->running());  // expired by its window, not stopped
  inputs.reconcile({s});
  EXPECT_TRUE(log.find("ltc input lost, will retry").empty());  // the monitor keeps delivering
}

}  // namespace
}  // namespace qv::timecode
