// What the `qvtool show` end-to-end tests share: the Virtual output they play
// through, running the harness on a saved project with commands on standard
// input, and reading back the device's WAV capture.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "platform/pulse_server.h"

namespace qv::show::testing {

// "Main" on the Virtual device "show", whose capture is out/show.wav.
model::Output virtual_main_output();
// Its key in the harness's output lines.
inline constexpr const char* kVirtualMain = "Virtual-virtual:show";

// A project with that one output and `cues`.
model::Project virtual_show(std::vector<model::Cue> cues);

// An audio track on Main playing `file` (32-bit float at 48 kHz).
model::Track file_track(std::string id, const std::filesystem::path& file, std::uint32_t channels,
                        std::uint64_t frames);

// Builds `source` (C) with cc into the library `dir`/`name`.so and returns
// the environment that preloads it into the harness, with `asan_options`
// added to ASAN_OPTIONS; nullopt when cc failed.
std::optional<std::vector<std::string>> preload_env(const std::filesystem::path& dir,
                                                    std::string_view name, std::string_view source,
                                                    std::string_view asan_options = "");

// Builds with cc, in `dir`, a library whose open() of any path holding
// `marker` first runs `stall` (C statements, "usleep(600000);" or
// "for (;;) pause();"), as an open on a sleeping disk or a hung network
// share does. Returns the environment that preloads it into the harness,
// with `asan_options` added to ASAN_OPTIONS; nullopt when cc failed. The
// library's own path holds neither marker.
std::optional<std::vector<std::string>> stalling_open_env(const std::filesystem::path& dir,
                                                          std::string_view marker,
                                                          std::string_view stall,
                                                          std::string_view asan_options = "");

// How long a harness run of `commands` may take: the sum of its waits plus
// a generous margin for start-up, file opens and quit on a loaded machine.
std::chrono::milliseconds show_deadline(std::string_view commands);

// Waits for the child `pid` to end, for at most `limit`; its exit status
// (-signal when killed), nullopt when it still runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);

// Ends a child that overran its deadline: prints the thread backtraces of
// every qvtool among it and its descendants (gdb, when installed), then
// kills them all; the caller reaps `pid`. Returns the backtraces, for the
// failure message.
std::string end_overrun(pid_t pid);

// How long a test waits for a line the harness prints for an event: far
// longer than it takes on a machine whose every core is busy, so that only
// a line that never comes ends the wait.
inline constexpr std::chrono::seconds kEventLimit{30};

// qvtool show with a pipe on each side, driven line by line; every output
// line is kept with the time it was read. Its input closes at the end, and
// a harness that does not end then is reported and killed.
class ShowProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `env`: NAME=VALUE entries added to this process's environment;
  // `wrapper`: shell words the harness's command line is put after (a
  // faketime run).
  ShowProcess(const std::string& qvtool, const std::filesystem::path& project,
              const std::filesystem::path& data_home, const std::vector<std::string>& options,
              const std::vector<std::string>& env = {}, const std::string& wrapper = {});
  ~ShowProcess();
  ShowProcess(const ShowProcess&) = delete;
  ShowProcess& operator=(const ShowProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& line);

  // Waits until `nth` lines hold `text`; the time the nth was read.
  std::optional<Clock::time_point> wait_for(const std::string& text,
                                            std::chrono::milliseconds limit = kEventLimit,
                                            std::size_t nth = 1);
  // Lines read so far that hold `text`.
  std::size_t count(const std::string& text);

  // The frames the device `key` ("Virtual-virtual:show") has rendered, asked
  // with "frames"; nullopt when it is not open or there was no answer.
  std::optional<std::uint64_t> rendered(const std::string& key);
  // Asks until the device has rendered `frames` frames: a wait for sound to
  // be played that a slow render lengthens instead of cutting short.
  bool wait_rendered(const std::string& key, std::uint64_t frames,
                     std::chrono::milliseconds limit = kEventLimit);
  // Waits until the device has rendered `frames` more frames than now.
  bool play_for(const std::string& key, std::uint64_t frames,
                std::chrono::milliseconds limit = kEventLimit);

  // Asks for the state and waits until it is printed, so every line the
  // commands before it made is in.
  std::string settled_output();
  // The lines read so far.
  std::string printed();

  // Sends "quit" and closes the input; the exit status once the harness
  // ended, nullopt when it still runs after `limit`.
  std::optional<int> quit(std::chrono::milliseconds limit);

 private:
  void read_lines();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  bool ended_ = false;
};

// Variables that make the harness a client of the private server.
std::vector<std::string> pulse_client_vars(const test::PulseServer& server);

// A null sink renders ahead in blocks of up to 2 s while only the monitor
// listens, and plays a new stream only once that block has passed; the
// output's frame clock stands still until then, after the stream's first
// buffer. True once the clock of the output `key` ("PulseAudio-pulse:qv_show")
// has moved on at least 150 ms in each of two 200 ms spans in a row: the sink
// plays the show's stream.
bool sink_plays(ShowProcess& show, const std::string& key);

// The recording of a null sink's monitor (parec --raw, stereo float).
std::vector<float> recorded_stereo(const std::filesystem::path& recording);

// The loopback port of the harness's plug-in bridge listener, started with
// "--bridge-port 0" so that the system picks a free one (a port picked by
// the test and handed over could be taken by another socket before the
// harness binds it); nullopt when it never logged one.
std::optional<std::uint16_t> bridge_listener_port(ShowProcess& show);

// Skips when qvtool is not built; gives a scratch folder.
class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Saves `project` into the scratch folder and runs the harness on it with
  // `commands` on standard input (`env` is put before the command: variables
  // or a wrapper such as faketime; `args` after its own). Returns what it
  // printed; the capture of "virtual:show" is wav_path(). A run that
  // outlives show_deadline(commands) fails the test with its backtraces
  // and is killed.
  std::string show(const model::Project& project, const std::string& commands,
                   const std::string& env = "", const std::string& args = "");

  // Saves `project` into the scratch folder and starts the harness on it,
  // its Virtual captures in out/ (`options` after its own, `env` and
  // `wrapper` as ShowProcess takes them). Returns once the harness reads
  // its commands; null, with the test failed, when it never did.
  std::unique_ptr<ShowProcess> start(const model::Project& project,
                                     const std::vector<std::string>& options = {},
                                     const std::vector<std::string>& env = {},
                                     const std::string& wrapper = {});
  // Quits a harness from start(); what it printed. Its exit status is
  // exit_status(); one still running a minute after quit fails the test
  // with its backtraces and is killed.
  std::string finish(ShowProcess& show);

  std::filesystem::path wav_path() const { return dir_ / "out" / "show.wav"; }

  // show()'s `env` (start()'s `wrapper`) for a run under faketime with `when` (its arguments, as
  // shell words) that fakes only the wall clock, so the harness's timers
  // keep running (faketime.h).
  std::string faketime(const std::string& when);

  // Runs the shell command `command` with `input` on its standard input and
  // returns what it printed. Past `deadline` the test fails with the thread
  // backtraces of each qvtool below it (end_overrun), and all are killed.
  std::string run_until(const std::string& command, const std::string& input,
                        std::chrono::milliseconds deadline);

  // The exit status of the last show() or run_until(); -1 when it was
  // killed.
  int exit_status() const { return status_; }

  // The capture as interleaved stereo samples, decoded by ffmpeg.
  std::vector<float> captured_stereo() const;

  dsp::testing::TempDir dir_;
  std::string qvtool_;

 private:
  int status_ = -1;
};

}  // namespace qv::show::testing
