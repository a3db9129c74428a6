/*
 * Runs a PulseAudio server and its client tools as child processes that share one environment
 * pointing into a temp folder. The constructor makes the folders, then start() launches the server
 * and polls it with pactl until a client gets an answer. Tools write to files in that folder, and
 * run() reads the output back once the tool has ended. A Child owns one process id, and -1 means
 * there is nothing left to signal or reap. underruns() depends on start() sending debug messages
 * to the server's log file.
 */
#include "platform/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::test {

namespace {

// The pointers refer to the strings in `v`, so `v` must outlive the result and stay unchanged. The
// closing null marks the end of the array for posix_spawnp.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-pulse-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so `pattern` is the real path afterwards.
  // An empty path tells the constructor that it failed.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

bool wait_for_file_size(const std::filesystem::path& path, std::uintmax_t bytes,
                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code error;
    // With the error_code overload a file that does not exist yet counts as too short instead of
    // throwing.
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size >= bytes) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The redirections are opened in the child, and O_TRUNC empties what an earlier run left. A failed
// spawn does not throw: pid_ stays -1, so callers check running().
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended and reaped before its id is overwritten; otherwise nothing
    // could stop it any more.
    if (running()) stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (running()) stop();
}

bool Child::alive() {
  if (!running()) return false;
  int status = 0;
  // waitpid gives 0 while the child runs. Once it is reaped the system may reuse the id, so pid_
  // is cleared and no later signal can hit another process.
  if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return running();
}

int Child::stop() {
  if (!running()) return -1;
  kill(pid_, SIGTERM);
  return wait();
}

int Child::wait() {
  if (!running()) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // An exit with status 3 gives 3; an end by SIGTERM, signal 15, gives -15.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running()) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    // Nonzero is either the reaped child or a waitpid error, and both end the wait. On a timeout
    // pid_ is kept, so the child can still be waited for or stopped.
    if (got != 0) {
      pid_ = -1;
      if (got > 0 && WIFEXITED(status)) return WEXITSTATUS(status);
      return got > 0 && WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

PulseServer::PulseServer(const std::vector<std::string>& null_sinks)
    : dir_(make_temp_dir()), null_sinks_(null_sinks) {
  if (dir_.empty()) {
    why_ = "no temp dir";
    return;
  }
  std::filesystem::create_directories(dir_ / "runtime");
  std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_ / "home");
  started_ = start();
}

PulseServer::~PulseServer() {
  // The server goes first, so it is no longer using the folder while that is removed.
  stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// This is the child's whole environment: nothing is inherited from the test process. PULSE_SERVER
// leads the client tools to this server's socket.
std::vector<std::string> PulseServer::env() const {
  std::vector<std::string> env{
      "HOME=" + (dir_ / "home").string(),
      "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
      "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
      "PULSE_SERVER=" + address(),
      "PATH=/usr/bin:/bin",
  };
  return env;
}

bool PulseServer::start() {
  // At the debug level the server logs each underrun of a stream. Audio
  // comes over the socket, not in shared memory: a monitor recorder holding
  // a block a player shared with the server made the server abort when that
  // player left ("memblock_replace_import: n_imported > 0", after "Cannot
  // send block reference with non-registered memfd ID").
  std::vector<std::string> argv{"pulseaudio",
                                "-n",
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--system=false",
                                "--use-pid-file=false",
                                "--disable-shm=yes",
                                "--disallow-module-loading=false",
                                "--log-target=stderr",
                                "--log-level=debug",
                                "--load=module-native-protocol-unix auth-anonymous=1"};
  for (const std::string& sink : null_sinks_) argv.push_back("--load=module-null-sink " + sink);
  server_ = Child(argv, env(), dir_ / "server.out", dir_ / "server.log");
  if (!server_.running()) {
    why_ = "pulseaudio could not be started";
    return false;
  }
  // Ready once a client gets an answer.
  for (int i = 0; i < 400 && server_.alive(); ++i) {  // up to 20 s on a loaded machine
    // The socket file is checked first, which saves launching pactl too early; only pactl's exit
    // status 0 proves the server answers. A server that exits ends the loop through alive().
    if (std::filesystem::exists(dir_ / "runtime" / "native") && pactl({"info"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream log(dir_ / "server.log");
  std::stringstream text;
  text << log.rdbuf();
  why_ = "pulseaudio did not answer: " + text.str();
  server_.stop();
  return false;
}

std::optional<Child> PulseServer::record_monitor(const std::string& sink,
                                                 const std::filesystem::path& file,
                                                 std::chrono::milliseconds limit) const {
  Child parec = spawn({"parec", "--device=" + sink + ".monitor", "--format=float32le",
                       "--rate=48000", "--channels=2", "--raw", "--latency-msec=10"},
                      file);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size > 0) return parec;
    // Returning nullopt destroys `parec`, which stops a recorder that is still running.
    if (!parec.alive() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Each call reads the log from its beginning, so the result is a running total; subtract an
// earlier count to measure a span.
std::size_t PulseServer::underruns() const {
  std::ifstream log(dir_ / "server.log");
  std::size_t count = 0;
  // "Implicit underrun of 'output'": found empty at a read; "Actual
  // underrun": the sink itself asked.
  for (std::string line; std::getline(log, line);)
    if (line.find(" underrun of '") != std::string::npos) ++count;
  return count;
}

void PulseServer::stop() {
  server_.stop();
  std::error_code ignored;
  // A leftover socket file would pass the existence check in start() before the new server has
  // made its own.
  std::filesystem::remove(dir_ / "runtime" / "native", ignored);
}

// The folder stays the same, so address() still holds for clients, while the log is truncated and
// underruns() begins again at zero.
bool PulseServer::restart() {
  stop();
  started_ = start();
  return started_;
}

int PulseServer::run(const std::vector<std::string>& argv, std::string* output) const {
  const auto out_file = dir_ / "client.out";
  int status;
  {
    // wait() reaps the tool before the file is read, so its output is complete. Every run reuses
    // the same two files, so calls must not overlap.
    Child child(argv, env(), out_file, dir_ / "client.err");
    if (!child.running()) return -1;
    status = child.wait();
  }
  if (output != nullptr) {
    std::ifstream in(out_file);
    std::stringstream text;
    text << in.rdbuf();
    *output = text.str();
  }
  return status;
}

int PulseServer::pactl(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, output);
}

// The caller owns the process: dropping the returned Child stops it.
Child PulseServer::spawn(const std::vector<std::string>& argv,
                         const std::filesystem::path& out_file) const {
  return Child(argv, env(), out_file, out_file.string() + ".err");
}

}  // namespace qv::test
