// A private PulseAudio server for tests: its own runtime and home folders in a
// temp dir, a unix socket only, null sinks as asked, stopped by the destructor.
// Never touches the machine's own sound server.
//
//   PulseServer server({"sink_name=out rate=48000 format=float32le channels=2"});
//   QV_REQUIRE_PULSE(server);  // fails under CI, skips elsewhere
//   Hosts hosts({.pulse_server = server.address()});
//   server.pactl({"unload-module", "module-null-sink"});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "real_component.h"

// Ends the test when the private server did not start: a failure under CI,
// a skip with the reason elsewhere.
#define QV_REQUIRE_PULSE(server)      \
  QV_REQUIRE_REAL((server).started(), \
                  "no private PulseAudio server could start: " << (server).why())

namespace qv::test {

// A child process with an environment of our choosing.
class Child {
 public:
  Child() = default;
  // stdout goes to `out_file`, stderr to `err_file`.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& out_file, const std::filesystem::path& err_file);
  ~Child();
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False once the process has ended (reaping it).
  bool alive();
  // Sends SIGTERM and waits; returns the exit status (or -signal).
  int stop();
  // Waits for a normal end; returns the exit status.
  int wait();
  // Waits for the end for at most `limit`: the exit status (or -signal),
  // nullopt while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

// Waits until the file at `path` holds at least `bytes`, for at most
// `limit`; false if it never did. A recording's own length is the clock for
// "the sink's last blocks reached the monitor": parec lags on a loaded
// machine, so a wall-clock sleep would cut the recording short.
bool wait_for_file_size(const std::filesystem::path& path, std::uintmax_t bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));
// The bytes of `seconds` of 48 kHz stereo float32le audio (parec --raw).
constexpr std::uintmax_t stereo_f32_bytes(double seconds) {
  return static_cast<std::uintmax_t>(seconds * 48000) * 2 * sizeof(float);
}

class PulseServer {
 public:
  // Each entry is one module-null-sink argument string.
  explicit PulseServer(const std::vector<std::string>& null_sinks);
  ~PulseServer();

  bool started() const { return started_; }
  std::string why() const { return why_; }
  std::string address() const { return "unix:" + (dir_ / "runtime" / "native").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs a pulse client tool (pactl, parec…) against this server.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  int pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;
  // Starts a client tool in the background, its stdout going to `out_file`
  // (stderr to `out_file` + ".err").
  Child spawn(const std::vector<std::string>& argv, const std::filesystem::path& out_file) const;
  // Records the monitor of `sink` into `file` (parec --raw: 48 kHz stereo
  // float32le) until the returned child is stopped. Returns once the first
  // samples are in the file, none when nothing came within `limit`. A null
  // sink that no one listened to renders up to 2 s ahead at a time: a
  // recorder that joins gets nothing, and what plays on the sink is heard
  // that much later, until the sink's clock reaches what it rendered; from
  // then on it renders in the recorder's 10 ms steps.
  std::optional<Child> record_monitor(
      const std::string& sink, const std::filesystem::path& file,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // How often the server found a playback stream's queue empty while it
  // played: its own account, from its debug log, of what each stream's
  // underflow callback is told. Counts since the last start.
  std::size_t underruns() const;
  // Stops the server (as a crash or restart would), keeping the folders.
  void stop();
  // Starts it again with the same sinks.
  bool restart();
  // The server's process, which a test may hold stopped (SIGSTOP) as a
  // starved machine would.
  pid_t pid() const { return server_.pid(); }

 private:
  bool start();
  std::vector<std::string> env() const;

  std::filesystem::path dir_;
  std::vector<std::string> null_sinks_;
  Child server_;
  bool started_ = false;
  std::string why_;
};

}  // namespace qv::test
