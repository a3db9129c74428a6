// `qvtool show` against a private PulseAudio server whose null sinks come and
// go during the run: the output reconcile reports an output unavailable,
// ready and lost, and a cue on an output with a backup goes on sounding on
// the backup sink once the primary sink is gone (heard on its monitor). The
// device watcher announces sinks that come and go and a new default sink.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "platform/pulse_server.h"
#include "project/project_file.h"
#include "show/fixture.h"

namespace qv::show {
namespace {

using dsp::testing::shell_quote;
using namespace std::chrono_literals;

constexpr std::uint32_t kSinkRateHz = 48000;
constexpr double kToneHz = 440.0;
constexpr int kToneSeconds = 30;
constexpr const char* kSinkFormat = " rate=48000 format=float32le channels=2";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<float> read_samples(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Level and pitch of the left channel over the last `frames` frames. A
// loaded sound server may drop a block now and then, which the sink's
// monitor records as silence: the pitch counts only the 10 ms blocks that
// sound whole, near the loudest block's level (one that holds part of such
// a gap has fewer rises).
struct Heard {
  double rms = 0;
  double pitch_hz = 0;
};

Heard heard(const std::vector<float>& interleaved, std::size_t frames) {
  constexpr std::size_t kBlockFrames = kSinkRateHz / 100;
  const std::size_t total = interleaved.size() / 2;
  if (total < frames) return {};
  const std::size_t first = total - frames;
  struct Block {
    double sum = 0;
    std::size_t rises = 0;
  };
  std::vector<Block> blocks;
  double sum = 0;
  double loudest = 0;
  for (std::size_t start = first; start + kBlockFrames <= total; start += kBlockFrames) {
    Block block;
    for (std::size_t f = start; f < start + kBlockFrames; ++f) {
      const float s = interleaved[2 * f];
      block.sum += double{s} * s;
      if (f > first && interleaved[2 * (f - 1)] < 0 && s >= 0) ++block.rises;
    }
    sum += block.sum;
    loudest = std::max(loudest, block.sum);
    blocks.push_back(block);
  }
  std::size_t rises = 0;
  std::size_t sounding_frames = 0;
  for (const Block& block : blocks) {
    if (block.sum / kBlockFrames <= 0.01 || block.sum < 0.9 * loudest) continue;
    rises += block.rises;
    sounding_frames += kBlockFrames;
  }
  const double rms = std::sqrt(sum / static_cast<double>(frames));
  if (sounding_frames == 0) return {rms, 0};
  return {rms, static_cast<double>(rises) * kSinkRateHz / static_cast<double>(sounding_frames)};
}

model::Output pulse_output(std::string id, std::string name, std::string sink,
                           std::string backup = {}) {
  model::Output output;
  output.id = std::move(id);
  output.name = std::move(name);
  output.type = "PulseAudio";
  output.device = "pulse:" + sink;
  output.backup = std::move(backup);
  return output;
}

// A `qvtool show` run whose stdin the test writes line by line through a
// named pipe and whose JSON lines land in a file the test reads.
class ShowRun {
 public:
  ShowRun(const test::PulseServer& server, const std::string& qvtool,
          const std::filesystem::path& project, const std::filesystem::path& dir)
      : fifo_(dir / "stdin"), out_(dir / "show.out") {
    // A show that ended early must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    ::mkfifo(fifo_.c_str(), 0600);
    child_ = server.spawn({"sh", "-c",
                           "XDG_DATA_HOME=" + shell_quote(dir) + " exec " + shell_quote(qvtool) +
                               " show " + shell_quote(project) + " < " + shell_quote(fifo_)},
                          out_);
    // Without a reader the open fails at once; the shell opens it soon.
    for (int i = 0; i < 2000 && fd_ < 0 && child_.alive(); ++i) {
      fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd_ < 0) std::this_thread::sleep_for(10ms);
    }
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, 0);
  }
  ~ShowRun() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool started() const { return fd_ >= 0; }
  void send(const std::string& line) {
    if (fd_ >= 0) (void)!::write(fd_, (line + "\n").data(), line.size() + 1);
  }
  // What the show printed, then what it wrote to stderr.
  std::string printed() const { return read_file(out_) + read_file(out_.string() + ".err"); }

  // Waits until the show has printed `text`. The show prints what was
  // logged and notified after each command, so a no-op command is sent
  // every poll.
  bool wait_for(const std::string& text, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (printed().find(text) != std::string::npos) return true;
      send("wait 1");
      std::this_thread::sleep_for(100ms);
    }
    return printed().find(text) != std::string::npos;
  }

  int quit() {
    send("quit");
    ::close(fd_);
    fd_ = -1;
    if (const auto status = child_.wait_for(60s)) return *status;
    ADD_FAILURE() << "qvtool show still ran 60 s after quit: killed\n"
                  << testing::end_overrun(child_.pid()) << "--- what it printed\n"
                  << printed();
    return child_.wait();
  }

 private:
  std::filesystem::path fifo_;
  std::filesystem::path out_;
  test::Child child_;
  int fd_ = -1;
};

class ShowReconcile : public testing::ShowTest {
 protected:
  void SetUp() override {
    testing::ShowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(dsp::testing::make_audio(dir_ / "tone.wav",
                                         "aevalsrc='0.5*sin(2*PI*" + std::to_string(kToneHz) +
                                             "*t)':s=48000:d=" + std::to_string(kToneSeconds),
                                         "-c:a pcm_f32le"));
  }

  static std::string module_of(const test::PulseServer& server, const std::string& sink) {
    std::string modules;
    server.pactl({"list", "short", "modules"}, &modules);
    std::istringstream lines(modules);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("sink_name=" + sink + " ") != std::string::npos) {
        return line.substr(0, line.find('\t'));
      }
    }
    return {};
  }
};

TEST_F(ShowReconcile, SinksComingAndGoingAreNoticedAndTheBackupTakesOverTheCue) {
  test::PulseServer server({std::string("sink_name=qv_main") + kSinkFormat,
                            std::string("sink_name=qv_backup") + kSinkFormat});
  QV_REQUIRE_PULSE(server);

  model::Project project;
  project.outputs = {pulse_output("main", "Main", "qv_main", "backup"),
                     pulse_output("backup", "Backup", "qv_backup"),
                     pulse_output("late", "Late", "qv_late")};
  model::AudioTrack audio;
  audio.path = (dir_ / "tone.wav").string();
  audio.output = "main";
  model::AudioSourceInfo info;
  info.channels = 1;
  info.samplerate = kSinkRateHz;
  info.frames = std::uint64_t{kSinkRateHz} * kToneSeconds;
  info.codec = "pcm_f32le";
  audio.sourceinfo = info;
  model::Track track;
  track.id = "tone";
  track.name = "Tone";
  track.kind = std::move(audio);
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  cue.tracks = {track};
  project.cues = {cue};
  const auto file = dir_ / "show.qvproject";
  ASSERT_TRUE(project::save_project(project, file));

  ShowRun show(server, qvtool_, file, dir_.path());
  ASSERT_TRUE(show.started()) << show.printed();
  ASSERT_TRUE(show.wait_for("\"message\":\"Audio output unavailable: Late\"")) << show.printed();
  EXPECT_NE(show.printed().find("\"multiplex\":\"PulseAudio-pulse:qv_main\""), std::string::npos);

  ASSERT_EQ(server.pactl({"load-module", "module-null-sink",
                          std::string("sink_name=qv_late") + kSinkFormat}),
            0);
  ASSERT_TRUE(show.wait_for("\"message\":\"Audio output ready: Late\"")) << show.printed();

  // While the primary plays, its twin on the backup waits in silence: 1.5 s
  // of each sink's own time after the GO.
  auto main_monitor = server.record_monitor("qv_main", dir_ / "main.raw");
  auto standby = server.record_monitor("qv_backup", dir_ / "standby.raw");
  ASSERT_TRUE(main_monitor && standby) << "a monitor delivered nothing\n" << show.printed();
  show.send("go 0");
  ASSERT_TRUE(show.wait_for("cue playback scheduled")) << show.printed();
  const auto main_at_go = std::filesystem::file_size(dir_ / "main.raw");
  const auto standby_at_go = std::filesystem::file_size(dir_ / "standby.raw");
  EXPECT_TRUE(
      test::wait_for_file_size(dir_ / "main.raw", main_at_go + test::stereo_f32_bytes(1.5)));
  EXPECT_TRUE(
      test::wait_for_file_size(dir_ / "standby.raw", standby_at_go + test::stereo_f32_bytes(1.5)));
  standby->stop();
  main_monitor->stop();

  auto backup_monitor = server.record_monitor("qv_backup", dir_ / "backup.raw");
  ASSERT_TRUE(backup_monitor) << "the backup's monitor delivered nothing\n" << show.printed();
  const std::string module = module_of(server, "qv_main");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(server.pactl({"unload-module", module}), 0);
  ASSERT_TRUE(show.wait_for("\"message\":\"Audio output lost: Main\"")) << show.printed();
  ASSERT_TRUE(show.wait_for("primary output died, ramping up backup track")) << show.printed();
  EXPECT_TRUE(test::wait_for_file_size(
      dir_ / "backup.raw",
      std::filesystem::file_size(dir_ / "backup.raw") + test::stereo_f32_bytes(2.0)));
  backup_monitor->stop();
  EXPECT_EQ(show.quit(), 0);

  const std::string printed = show.printed();
  const auto main_heard = heard(read_samples(dir_ / "main.raw"), kSinkRateHz / 2);
  EXPECT_GT(main_heard.rms, 0.1) << printed;
  const auto standby_samples = read_samples(dir_ / "standby.raw");
  ASSERT_GT(standby_samples.size(), 2u * kSinkRateHz / 2);
  float loudest = 0;
  for (float s : standby_samples) loudest = std::max(loudest, std::abs(s));
  EXPECT_LT(loudest, 1e-4f) << "the twin sounded before its primary died";
  const auto backup_heard = heard(read_samples(dir_ / "backup.raw"), kSinkRateHz);
  EXPECT_GT(backup_heard.rms, 0.1) << printed;
  EXPECT_NEAR(backup_heard.pitch_hz, kToneHz, 10.0) << printed;
}

// The notification line the harness prints for `message` at `level`.
std::string notice(int level, const std::string& message) {
  return "{\"event\":\"notification\",\"level\":" + std::to_string(level) + ",\"message\":\"" +
         message + "\"}";
}

TEST_F(ShowReconcile, TheDeviceWatcherAnnouncesSinksAndTheirOutputsFollow) {
  test::PulseServer server(
      {std::string("sink_name=qv_backup sink_properties=device.description=Backup") + kSinkFormat});
  QV_REQUIRE_PULSE(server);

  model::Project project;
  project.outputs = {pulse_output("main", "Main", "qvtest", "backup"),
                     pulse_output("backup", "Backup", "qv_backup")};
  model::AudioTrack audio;
  audio.path = (dir_ / "tone.wav").string();
  audio.output = "main";
  model::AudioSourceInfo info;
  info.channels = 1;
  info.samplerate = kSinkRateHz;
  info.frames = std::uint64_t{kSinkRateHz} * kToneSeconds;
  info.codec = "pcm_f32le";
  audio.sourceinfo = info;
  model::Track track;
  track.id = "tone";
  track.name = "Tone";
  track.kind = std::move(audio);
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  cue.tracks = {track};
  project.cues = {cue};
  const auto file = dir_ / "show.qvproject";
  ASSERT_TRUE(project::save_project(project, file));

  ShowRun show(server, qvtool_, file, dir_.path());
  ASSERT_TRUE(show.started()) << show.printed();
  ASSERT_TRUE(show.wait_for("\"message\":\"Audio output unavailable: Main\"")) << show.printed();
  ASSERT_TRUE(show.wait_for("Listening for audio device changes...")) << show.printed();

  // The server tells the watcher of the new sink; the reconcile pass it wakes
  // opens Main.
  ASSERT_EQ(
      server.pactl({"load-module", "module-null-sink",
                    std::string("sink_name=qvtest sink_properties=device.description=QvTest") +
                        kSinkFormat}),
      0);
  const auto loaded = std::chrono::steady_clock::now();
  ASSERT_TRUE(show.wait_for(notice(0, "Audio device connected: QvTest"))) << show.printed();
  EXPECT_LT(std::chrono::steady_clock::now() - loaded, 6s);
  ASSERT_TRUE(show.wait_for("\"message\":\"Audio output ready: Main\"", 10s)) << show.printed();
  EXPECT_NE(show.printed().find("audio device connected: QvTest (pulse:qvtest)"),
            std::string::npos);

  // A new default sink is announced; a new default source is only logged.
  ASSERT_EQ(server.pactl({"set-default-sink", "qvtest"}), 0);
  ASSERT_TRUE(show.wait_for(notice(0, "System default output changed: QvTest"))) << show.printed();
  ASSERT_EQ(server.pactl({"set-default-source", "qv_backup.monitor"}), 0);
  ASSERT_TRUE(show.wait_for("default input changed: ")) << show.printed();
  EXPECT_EQ(show.printed().find("default input changed: \",\"fields\""), std::string::npos)
      << "the input's name and id are in the line";

  show.send("go 0");
  ASSERT_TRUE(show.wait_for("cue playback scheduled")) << show.printed();
  std::this_thread::sleep_for(500ms);
  const std::string module = module_of(server, "qvtest");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(server.pactl({"unload-module", module}), 0);
  ASSERT_TRUE(show.wait_for(notice(1, "Audio device disconnected: QvTest"))) << show.printed();
  EXPECT_EQ(show.quit(), 0);

  // The cue went over to its backup before the operator was told.
  const std::string printed = show.printed();
  const auto ramped = printed.find("primary output died, ramping up backup track");
  ASSERT_NE(ramped, std::string::npos) << printed;
  EXPECT_LT(ramped, printed.find(notice(1, "Audio device disconnected: QvTest"))) << printed;
  EXPECT_EQ(printed.find("Default input changed"), std::string::npos);
  EXPECT_EQ(printed.find("\"level\":0,\"message\":\"System default input"), std::string::npos);
}

}  // namespace
}  // namespace qv::show
