// A private PulseAudio server for tests: its own runtime and home folders in a
// temp dir, a unix socket only, null sinks as asked, stopped by the destructor.
// Never touches the machine's own sound server.
//
//   PulseServer server({"sink_name=out rate=48000 format=float32le channels=2"});
//   if (!server.started()) GTEST_SKIP() << server.why();
//   Hosts hosts({.pulse_server = server.address()});
//   server.pactl({"unload-module", "module-null-sink"});
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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
  // False once the process has ended (reaping it).
  bool alive();
  // Sends SIGTERM and waits; returns the exit status (or -signal).
  int stop();
  // Waits for a normal end; returns the exit status.
  int wait();

 private:
  pid_t pid_ = -1;
};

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
  // Stops the server (as a crash or restart would), keeping the folders.
  void stop();
  // Starts it again with the same sinks.
  bool restart();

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
