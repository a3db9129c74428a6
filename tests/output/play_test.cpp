// `qvtool play` end to end: a FLAC file through track preparation, the
// feeder, the render routine and an output, once into the Virtual host's
// WAV capture and once into a private PulseAudio null sink recorded from its
// monitor. Both must equal `flac -d`'s decode times the volume, the start
// ramp, the fade-in and the closing 256-frame fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "dsp/audio_fixtures.h"
#include "platform/pulse_server.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;
using dsp::testing::shell_quote;

constexpr std::size_t kChannels = 2;
constexpr std::uint32_t kRateHz = 48000;

std::vector<char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<float> floats_of(const char* data, std::size_t bytes) {
  std::vector<float> out(bytes / sizeof(float));
  std::memcpy(out.data(), data, out.size() * sizeof(float));
  return out;
}

// The samples of a 32-bit float WAV (its "data" chunk).
std::vector<float> read_float_wav(const std::filesystem::path& path) {
  const auto bytes = read_bytes(path);
  const std::string_view view(bytes.data(), bytes.size());
  const auto at = view.find("data");
  if (at == std::string_view::npos || at + 8 > bytes.size()) return {};
  std::uint32_t size = 0;
  std::memcpy(&size, bytes.data() + at + 4, 4);
  return floats_of(bytes.data() + at + 8, std::min<std::size_t>(size, bytes.size() - at - 8));
}

struct Shape {
  double volume = 1.0;
  std::uint64_t trim_frames = 0;
  std::uint64_t fade_in_frames = 0;
};

// What the engine must play for output frame k of the track: file frame
// trim + k times the volume and the smallest of the start ramp, the
// EqualPower fade-in and the EqualPower 256-frame fade before the end.
float gain_at(std::uint64_t k, std::uint64_t played_frames, const Shape& shape) {
  float fade = std::sqrt(std::min(static_cast<float>(k) / 256.0f, 1.0f));
  if (shape.fade_in_frames > 0 && k < shape.fade_in_frames)
    fade = std::min(fade, std::sqrt(static_cast<float>(k) / shape.fade_in_frames));
  const std::uint64_t left = played_frames - k;
  if (left <= 256) fade = std::min(fade, std::sqrt(static_cast<float>(left) / 256.0f));
  return fade * static_cast<float>(shape.volume);
}

// Finds the track in `got` by its first sound and compares every frame;
// empty when all match, else where the first difference is.
std::string mismatch(const std::vector<float>& reference, const std::vector<float>& got,
                     const Shape& shape) {
  const std::size_t ref_frames = reference.size() / kChannels;
  const std::size_t played = ref_frames - shape.trim_frames;
  const std::size_t got_frames = got.size() / kChannels;
  std::size_t first = 0;
  while (first < got_frames && got[kChannels * first] == 0.0f) ++first;
  if (first == 0 || first == got_frames) return "nothing was heard";
  const std::size_t origin = first - 1;  // the ramp's first frame is silent
  if (origin + played > got_frames) return "the track was not heard in full";
  for (std::size_t k = 0; k < played; ++k) {
    const float g = gain_at(k, played, shape);
    for (std::size_t c = 0; c < kChannels; ++c) {
      const float want = reference[(shape.trim_frames + k) * kChannels + c] * g;
      const float have = got[(origin + k) * kChannels + c];
      if (std::abs(have - want) > 1e-5f)
        return "track frame " + std::to_string(k) + ", channel " + std::to_string(c) + ": have " +
               std::to_string(have) + ", want " + std::to_string(want);
    }
  }
  for (std::size_t k = origin + played; k < got_frames; ++k)
    if (got[k * kChannels] != 0.0f) return "sound after the end at frame " + std::to_string(k);
  return {};
}

class QvtoolPlay : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QV_QVTOOL
    GTEST_SKIP() << "qvtool is not built in this configuration";
#else
    qvtool_ = QV_QVTOOL;
#endif
    flac_ = dir_ / "two-tones.flac";
    // Blocks of 4800 frames put every 0.1 s on a block start, so a trim
    // start there is reached exactly by the seek.
    ASSERT_TRUE(dsp::testing::make_audio(
        flac_, "aevalsrc='0.6*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)':s=48000:d=1.5",
        "-c:a flac -sample_fmt s16 -frame_size 4800"));
    const auto decoded = dir_ / "reference.wav";
    ASSERT_TRUE(
        dsp::testing::run("flac -s -d -f -o " + shell_quote(decoded) + " " + shell_quote(flac_)));
    reference_ = dsp::testing::read_wav_with_python(decoded);
    ASSERT_EQ(reference_.size(), kChannels * 72000);
  }

  dsp::testing::TempDir dir_;
  std::string qvtool_;
  std::filesystem::path flac_;
  std::vector<float> reference_;
};

TEST_F(QvtoolPlay, ThroughTheVirtualHostIntoAWav) {
  const auto wav = dir_ / "played.wav";
  const std::string command = "XDG_DATA_HOME=" + shell_quote(dir_.path()) + " " +
                              shell_quote(qvtool_) + " play " + shell_quote(flac_) +
                              " --host Virtual --start 0.2 --volume 0.5 --wav " + shell_quote(wav) +
                              " > " + shell_quote(dir_ / "play.log") + " 2>&1";
  const auto log = [&] {
    const auto bytes = read_bytes(dir_ / "play.log");
    return std::string(bytes.data(), bytes.size());
  };
  // A loaded machine may hold the feeder up until the device's ring runs dry,
  // which qvtool counts as a disk underrun and the WAV keeps as a gap: a run
  // that differs after one is played again, up to three times. A difference
  // with none counted is the engine's and fails at once.
  std::vector<std::string> dry_runs;
  for (std::size_t attempt = 0; attempt < 3 && dry_runs.size() == attempt; ++attempt) {
    ASSERT_TRUE(dsp::testing::run(command)) << log();
    const auto why =
        mismatch(reference_, read_float_wav(wav), {.volume = 0.5, .trim_frames = 9600});
    if (why.empty()) continue;
    const std::string said = why + "\n" + log();
    ASSERT_EQ(said.find("; disk underruns 0"), std::string::npos) << said;
    ASSERT_NE(said.find("; disk underruns "), std::string::npos) << said;
    dry_runs.push_back(said);
  }
  ASSERT_LT(dry_runs.size(), 3u) << "the feeder ran the ring dry in every attempt\n"
                                 << dry_runs[0] << "\n"
                                 << dry_runs[1] << "\n"
                                 << dry_runs[2];
}

TEST_F(QvtoolPlay, ThroughAPulseAudioNullSinkRecordedFromItsMonitor) {
  test::PulseServer server({"sink_name=qv_play rate=48000 format=float32le channels=2"});
  QV_REQUIRE_PULSE(server);
  // A loaded machine may starve the sound server, which then runs the
  // stream dry: a run that differs after the server logged an underrun is
  // played again, up to three times. A difference without one is the
  // engine's and fails at once.
  std::vector<std::string> dry_runs;
  for (std::size_t attempt = 0; attempt < 3 && dry_runs.size() == attempt; ++attempt) {
    const std::size_t underruns_before = server.underruns();
    const auto recording = dir_ / ("monitor-" + std::to_string(attempt) + ".raw");
    auto parec = server.record_monitor("qv_play", recording);
    ASSERT_TRUE(parec) << "the monitor delivered nothing";

    std::string printed;
    ASSERT_EQ(server.run({qvtool_, "play", flac_.string(), "--host", "PulseAudio", "--device",
                          "pulse:qv_play", "--fade-in", "0.5", "--volume", "0.8"},
                         &printed),
              0)
        << printed;
    // The sink's last blocks reach the monitor: 300 ms of its own time.
    EXPECT_TRUE(test::wait_for_file_size(
        recording, std::filesystem::file_size(recording) + test::stereo_f32_bytes(0.3)));
    parec->stop();
    const auto bytes = read_bytes(recording);
    auto why = mismatch(reference_, floats_of(bytes.data(), bytes.size()),
                        {.volume = 0.8, .fade_in_frames = 24000});
    if (why.empty()) continue;
    const std::size_t underruns = server.underruns() - underruns_before;
    const std::string said =
        why + ", " + std::to_string(underruns) + " underruns in the server's log (" + printed + ")";
    ASSERT_GT(underruns, 0u) << said;
    dry_runs.push_back(said);
  }
  ASSERT_LT(dry_runs.size(), 3u) << "the server ran the stream dry in every attempt\n"
                                 << dry_runs[0] << "\n"
                                 << dry_runs[1] << "\n"
                                 << dry_runs[2];
}

// A sink removed while it plays ends the stream: qvtool says that the
// device was lost, at once, instead of waiting out the track and then
// blaming it for not finishing.
TEST_F(QvtoolPlay, SaysSoWhenItsDeviceIsLostWhileItPlays) {
  test::PulseServer server({"sink_name=qv_play rate=48000 format=float32le channels=2"});
  QV_REQUIRE_PULSE(server);
  const auto long_file = dir_ / "long.wav";
  ASSERT_TRUE(
      dsp::testing::make_audio(long_file, "sine=f=440:r=48000:d=20", "-ac 2 -c:a pcm_f32le"));
  const auto out = dir_ / "play.out";
  test::Child play = server.spawn(
      {qvtool_, "play", long_file.string(), "--host", "PulseAudio", "--device", "pulse:qv_play"},
      out);
  ASSERT_TRUE(play.running());
  const auto said = [&] {
    const auto bytes = read_bytes(out.string() + ".err");
    return std::string(bytes.data(), bytes.size());
  };
  // Its stream is on the sink once it plays.
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (std::string streams; streams.empty(); std::this_thread::sleep_for(50ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "it never played\n" << said();
    server.pactl({"list", "short", "sink-inputs"}, &streams);
  }
  ASSERT_EQ(server.pactl({"unload-module", "module-null-sink"}), 0);
  const std::optional<int> status = play.wait_for(5s);
  ASSERT_TRUE(status) << "still playing 5 s after its sink was removed\n" << said();
  EXPECT_EQ(*status, 1) << said();
  EXPECT_NE(said().find("play: the output device pulse:qv_play was lost while the track played"),
            std::string::npos)
      << said();
  EXPECT_EQ(said().find("did not finish"), std::string::npos) << said();
}

}  // namespace
}  // namespace qv::output
