/*
 * Runs `qvtool show` as a child process for end-to-end tests and turns what it prints and records
 * into values a test can check. There are two routes: run_until() gives a shell a complete input
 * file and reads the output file once the child has ended, while ShowProcess talks to a live child
 * over pipes. In ShowProcess a reader thread stamps each line into lines_ under mutex_, and the
 * waiting methods sleep on changed_ until their line is in or ended_ is set. Both routes reap
 * through wait_exit(), and an overrun goes through end_overrun() for backtraces and the kill.
 */
#include "show/fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "faketime.h"
#include "project/project_file.h"

namespace qv::show::testing {

using dsp::testing::shell_quote;
using namespace std::chrono_literals;

namespace {

// Start-up under the sanitizers, opens, GO and quit on a machine whose
// every core is busy take seconds; a hang takes forever.
constexpr std::chrono::milliseconds kDeadlineMargin = 60s;
// The longest wait the harness accepts; it refuses longer ones.
constexpr std::uint64_t kLongestWaitMs = 3'600'000;

// Gives an empty string when the file cannot be opened, so a process that ends while its /proc
// entry is being read looks like an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `root` and every process below it, parents first.
std::vector<pid_t> process_tree(pid_t root) {
  // Keyed by parent: a stat file names only the parent, so one pass over /proc collects the links
  // and the walk below follows them downwards.
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const std::string stat = read_file(entry.path() / "stat");
    // The last ')' ends the name: "12 (a) b) S 1" leaves " S 1", which is state S and parent 1.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) children.emplace(parent, pid);
  }
  std::vector<pid_t> tree{root};
  // Goes by index because push_back() may move the vector's storage. Appending children behind
  // their parent is also what puts parents first.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace

// "wait 500", "quit" and "wait 1500" on three lines give 2000 ms plus the margin, 62 s in all.
std::chrono::milliseconds show_deadline(std::string_view commands) {
  std::chrono::milliseconds waits{0};
  std::istringstream lines{std::string(commands)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("wait ")) continue;
    std::uint64_t ms = 0;
    const auto [end, ec] = std::from_chars(line.data() + 5, line.data() + line.size(), ms);
    // The number must fill the rest of the line: "wait 12x" adds nothing, nor does a wait the
    // harness would refuse.
    if (ec == std::errc{} && end == line.data() + line.size() && ms <= kLongestWaitMs) {
      waits += std::chrono::milliseconds(ms);
    }
  }
  return waits + kDeadlineMargin;
}

// Polls every 10 ms, since waitpid() has no time limit of its own. The child is looked at before
// the clock, so even a limit of zero notices one that has already ended. Success reaps the child,
// after which its pid must not be waited for again.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // Exit status 3 gives 3; death by SIGKILL, signal 9, gives -9.
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (got < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string end_overrun(pid_t pid) {
  // Taken before anything is killed: the children of a dead process get another parent and could
  // no longer be found from `pid`.
  const std::vector<pid_t> tree = process_tree(pid);
  std::string traces;
  const bool gdb = std::system("command -v gdb >/dev/null 2>&1") == 0;
  for (pid_t p : tree) {
    std::string name = read_file("/proc/" + std::to_string(p) + "/comm");
    // The kernel ends comm with a newline, which would make the comparison below fail.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name != "qvtool") continue;
    traces += "--- qvtool, process " + std::to_string(p) + "\n";
    traces += gdb ? dsp::testing::capture("timeout 120 gdb -nx -batch -p " + std::to_string(p) +
                                          " -ex 'thread apply all bt' 2>&1 </dev/null")
                  : "gdb is not installed: no backtraces\n";
  }
  for (pid_t p : tree) ::kill(p, SIGKILL);
  return traces;
}

ShowProcess::ShowProcess(const std::string& qvtool, const std::filesystem::path& project,
                         const std::filesystem::path& data_home,
                         const std::vector<std::string>& options,
                         const std::vector<std::string>& env, const std::string& wrapper) {
  // A harness that died must fail the test, not end it with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  // Close-on-exec keeps the pipe ends out of the child except for the copies dup2 makes as 0 and
  // 1. If the child inherited the write end of its own input, it would never see that input end.
  // Returning here leaves pid_ at -1, so running() is false, and no reader is started.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // With a wrapper W the child is /bin/sh -c 'W "$0" "$@"' qvtool show project ...: qvtool becomes
  // $0 and the rest $@, so paths with spaces need no quoting, while W itself is parsed by the
  // shell.
  std::vector<std::string> args = {qvtool, "show", project.string()};
  args.insert(args.end(), options.begin(), options.end());
  // The shell's exit status is the harness's.
  if (!wrapper.empty()) args.insert(args.begin(), {"/bin/sh", "-c", wrapper + R"( "$0" "$@")"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The given variables replace those of this process with the same name.
  std::vector<std::string> env_text = env;
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  // Compares up to and including the '=', so a given "HOME=/x" replaces HOME but not HOMEDIR. Each
  // given entry therefore needs its '='.
  const auto named = [&](std::string_view entry) {
    return std::ranges::any_of(env_text, [&](const std::string& given) {
      return entry.starts_with(given.substr(0, given.find('=') + 1));
    });
  };
  for (char** e = environ; *e; ++e) {
    if (!named(*e)) env_text.emplace_back(*e);
  }
  // Pointers are taken only once env_text is complete; a later push_back() could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn() returns an error number, and pid_ may then hold anything, so it is set back for
  // running().
  if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // With this process's copy of the output's write end closed above, read_lines() gets end of file
  // once the child and whatever inherited the pipe are gone.
  stdin_ = in[1];
  stdout_ = out[0];
  // Started last, because the thread reads stdout_ as soon as it runs.
  reader_ = std::thread([this] { read_lines(); });
}

// The order matters: closing the input lets the child quit, its end closes the output pipe, that
// ends read_lines(), and only then can the thread be joined.
ShowProcess::~ShowProcess() {
  if (stdin_ >= 0) ::close(stdin_);  // end of input: the harness quits
  if (pid_ > 0 && !reaped_ && !wait_exit(pid_, 20s)) {
    ADD_FAILURE() << "qvtool show still ran 20 s after its input closed: killed\n"
                  << end_overrun(pid_);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  // Only after the join, as the reader uses this descriptor until it returns.
  if (stdout_ >= 0) ::close(stdout_);
}

void ShowProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  // A failed assertion returns from send() alone; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::optional<ShowProcess::Clock::time_point> ShowProcess::wait_for(const std::string& text,
                                                                    std::chrono::milliseconds limit,
                                                                    std::size_t nth) {
  std::unique_lock lock(mutex_);
  std::optional<Clock::time_point> found;
  // Counts from the first line at every wake-up, so lines read before the call count too. A line
  // holding `text` twice counts once.
  changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& [at, line] : lines_) {
      if (line.find(text) != std::string::npos && ++seen == nth) {
        found = at;
        break;
      }
    }
    // Once the output has ended no further line can come, so waiting out the limit would be
    // pointless.
    return found.has_value() || ended_;
  });
  return found;
}

std::size_t ShowProcess::count(const std::string& text) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      lines_, [&](const auto& line) { return line.second.find(text) != std::string::npos; }));
}

std::optional<std::uint64_t> ShowProcess::rendered(const std::string& key) {
  constexpr std::string_view kEvent = R"("event":"frames")";
  const std::string field = "\"" + key + "\":";
  // Answers carry no number, so they are told apart by position: with 4 already read, the fifth is
  // the one to this request. Two callers asking at once could take each other's answer.
  const std::size_t before = count(std::string(kEvent));
  send("frames");
  if (!wait_for(std::string(kEvent), kEventLimit, before + 1)) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::size_t seen = 0;
  for (const auto& [at, line] : lines_) {
    // `seen` grows only on lines with the event, because || stops at the first true test.
    if (line.find(kEvent) == std::string::npos || ++seen <= before) continue;
    const auto where = line.find(field);
    if (where == std::string::npos) return std::nullopt;
    std::uint64_t frames = 0;
    // Parses straight after the colon, so `"key":4800,` gives 4800.
    const char* first = line.data() + where + field.size();
    if (std::from_chars(first, line.data() + line.size(), frames).ec != std::errc{})
      return std::nullopt;
    return frames;
  }
  return std::nullopt;
}

// No answer counts as 0 frames. Each question may itself wait up to kEventLimit, so the call can
// last longer than `limit`.
bool ShowProcess::wait_rendered(const std::string& key, std::uint64_t frames,
                                std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (rendered(key).value_or(0) >= frames) return true;
    if (Clock::now() >= end) return false;
    {
      // Held in its own block so that it is released before the sleep; read_lines() needs it to
      // store lines.
      std::lock_guard lock(mutex_);
      if (ended_) return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool ShowProcess::play_for(const std::string& key, std::uint64_t frames,
                           std::chrono::milliseconds limit) {
  const std::optional<std::uint64_t> now = rendered(key);
  // With 48000 frames rendered now and 24000 asked for, this waits until the device reaches 72000.
  return now && wait_rendered(key, *now + frames, limit);
}

std::string ShowProcess::settled_output() {
  // Reads lines_ without locking, so it may run only with mutex_ held, as it is inside the wait
  // below.
  const auto states = [&] {
    return std::count_if(lines_.begin(), lines_.end(), [](const auto& line) {
      return line.second.find("\"event\":\"state\"") != std::string::npos;
    });
  };
  std::unique_lock lock(mutex_);
  const auto before = states();
  // The write can block while the child is itself blocked on a full output pipe. The reader must
  // be able to take the lock and drain it.
  lock.unlock();
  send("state");
  lock.lock();
  changed_.wait_for(lock, 10s, [&] { return states() > before || ended_; });
  // printed() locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
  lock.unlock();
  return printed();
}

std::string ShowProcess::printed() {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& [at, line] : lines_) all += line + "\n";
  return all;
}

std::optional<std::uint16_t> bridge_listener_port(ShowProcess& show) {
  constexpr std::string_view kListening = R"("message":"listening for VST Bridge instances")";
  constexpr std::string_view kPort = R"("port":")";
  if (!show.wait_for(std::string(kListening))) return std::nullopt;
  const std::string printed = show.printed();
  const std::size_t found = printed.find(kListening);
  // Cuts out the one line, so that a port in another line is not picked up. In "a\nXYZ\n" the
  // newline before is at 1 and the one after at 5, giving 3 characters from 2. On the first line
  // npos + 1 wraps to 0, which keeps the length right.
  const std::size_t start = printed.rfind('\n', found);
  const std::string line = printed.substr(start == std::string::npos ? 0 : start + 1,
                                          printed.find('\n', found) - (start + 1));
  const std::size_t at = line.find(kPort);
  if (at == std::string::npos) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] =
      std::from_chars(line.data() + at + kPort.size(), line.data() + line.size(), port);
  // The port is printed as a quoted string, so the digits must run up to the closing quote. A
  // number above 65535 fails in from_chars().
  if (ec != std::errc{} || *end != '"' || port == 0) return std::nullopt;
  return port;
}

std::optional<int> ShowProcess::quit(std::chrono::milliseconds limit) {
  send("quit");
  ::close(stdin_);
  // Keeps the destructor from closing the descriptor again, by when the number may belong to
  // another file.
  stdin_ = -1;
  const std::optional<int> status = pid_ > 0 ? wait_exit(pid_, limit) : std::nullopt;
  // Stays false after a timeout, which leaves the reaping to the destructor.
  reaped_ = status.has_value();
  // Its last lines may still be in the pipe.
  std::unique_lock lock(mutex_);
  if (reaped_) changed_.wait_for(lock, 10s, [&] { return ended_; });
  return status;
}

void ShowProcess::read_lines() {
  // Holds an unfinished line between reads: after "ab\ncd" the line "ab" is stored and "cd" waits
  // for its newline.
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Taken after the blocking read, never across it, or waiting tests could not look at lines_
    // while the child is silent.
    std::lock_guard lock(mutex_);
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      lines_.emplace_back(Clock::now(), pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Set under the lock, so a waiter between its test and its sleep cannot miss the change.
  ended_ = true;
  changed_.notify_all();
}

namespace {

// The interposed open(), open64(), openat() and openat64(): the marker test
// goes between the two halves.
constexpr std::string_view kStallingOpenHead = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>
static int forward(const char* name, int dir, const char* path, int flags, va_list ap) {
  int mode = (flags & 0100) || (flags & 020000000) ? va_arg(ap, int) : 0;
)";
// RTLD_NEXT finds the definition after this library's own; calling open() by name would come
// straight back here. A `dir` of -1 marks the functions without a directory argument, and AT_FDCWD
// is a different value.
constexpr std::string_view kStallingOpenTail = R"(
  if (dir == -1) return ((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name))(path, flags, mode);
  return ((int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, name))(dir, path, flags, mode);
}
#define OPEN(name) int name(const char* p, int f, ...) { va_list ap; va_start(ap, f); \
  int r = forward(#name, -1, p, f, ap); va_end(ap); return r; }
#define OPENAT(name) int name(int d, const char* p, int f, ...) { va_list ap; va_start(ap, f); \
  int r = forward(#name, d, p, f, ap); va_end(ap); return r; }
OPEN(open) OPEN(open64) OPENAT(openat) OPENAT(openat64)
)";

}  // namespace

std::optional<std::vector<std::string>> preload_env(const std::filesystem::path& dir,
                                                    std::string_view name, std::string_view source,
                                                    std::string_view asan_options) {
  const auto source_file = dir / (std::string(name) + ".c");
  const auto library = dir / (std::string(name) + ".so");
  // The temporary stream is closed at the end of this statement, so cc finds the whole source on
  // disk.
  std::ofstream(source_file) << source;
  if (!dsp::testing::run("cc -shared -fPIC -o " + shell_quote(library) + " " +
                         shell_quote(source_file) + " -ldl")) {
    return std::nullopt;
  }
  // The preloaded library is not AddressSanitizer's runtime, which wants to
  // come first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // These entries replace inherited ones of the same name, hence the copy of the current
  // ASAN_OPTIONS. `asan_options` is joined on as it is, so it has to begin with its own ':'.
  return std::vector<std::string>{"LD_PRELOAD=" + library.string(),
                                  "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                      ":verify_asan_link_order=0" + std::string(asan_options)};
}

std::optional<std::vector<std::string>> stalling_open_env(const std::filesystem::path& dir,
                                                          std::string_view marker,
                                                          std::string_view stall,
                                                          std::string_view asan_options) {
  std::ostringstream source;
  // The marker lands inside a C string literal, so it must hold no quote or backslash. The `if`
  // has no braces and governs just the first statement of `stall`; several need braces of their
  // own.
  source << kStallingOpenHead << "  if (strstr(path, \"" << marker << "\") != NULL) " << stall
         << kStallingOpenTail;
  return preload_env(dir, "open_preload", source.str(), asan_options);
}

std::vector<std::string> pulse_client_vars(const test::PulseServer& server) {
  const auto pulse = server.dir();
  return {"HOME=" + (pulse / "home").string(), "XDG_RUNTIME_DIR=" + (pulse / "runtime").string(),
          "PULSE_RUNTIME_PATH=" + (pulse / "runtime").string(), "PULSE_SERVER=" + server.address()};
}

bool sink_plays(ShowProcess& show, const std::string& key) {
  using Clock = std::chrono::steady_clock;
  constexpr std::uint64_t kRateHz = 48000;
  const auto end = Clock::now() + kEventLimit;
  std::optional<std::uint64_t> from = show.rendered(key);
  auto since = Clock::now();
  for (int moving = 0; from && moving < 2 && Clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    if (Clock::now() - since < 200ms) continue;
    const std::optional<std::uint64_t> now = show.rendered(key);
    if (!now) return false;
    // The bar is 48000 * 15 / 100 = 7200 frames, 150 ms of sound. One slower span sets the count
    // back to 0, so the two must be adjacent.
    moving = *now - *from >= kRateHz * 15 / 100 ? moving + 1 : 0;
    from = now;
    since = Clock::now();
    if (moving == 2) return true;
  }
  return false;
}

std::vector<float> recorded_stereo(const std::filesystem::path& recording) {
  std::ifstream in(recording, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // Whole floats only: 10 bytes give 2 samples and the last 2 bytes are dropped.
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

model::Output virtual_main_output() {
  model::Output main;
  // file_track() routes to this id, and type and device together make up kVirtualMain, so the
  // three must change together.
  main.id = "main";
  main.name = "Main";
  main.type = "Virtual";
  main.device = "virtual:show";
  return main;
}

model::Project virtual_show(std::vector<model::Cue> cues) {
  model::Project project;
  project.outputs = {virtual_main_output()};
  project.cues = std::move(cues);
  return project;
}

model::Track file_track(std::string id, const std::filesystem::path& file, std::uint32_t channels,
                        std::uint64_t frames) {
  model::AudioTrack audio;
  audio.path = file.string();
  audio.output = "main";
  // Filled in by hand rather than read from the file, so the caller's channels and frames have to
  // match it. At 48 kHz, 96000 frames are 2 s.
  model::AudioSourceInfo info;
  info.channels = channels;
  info.samplerate = 48000;
  info.frames = frames;
  info.codec = "pcm_f32le";
  audio.sourceinfo = info;
  model::Track track;
  // Copied before the next line moves `id` away.
  track.name = id;
  track.id = std::move(id);
  track.kind = std::move(audio);
  return track;
}

void ShowTest::SetUp() {
#ifndef QV_QVTOOL
  GTEST_SKIP() << "qvtool is not built in this configuration";
#else
  qvtool_ = QV_QVTOOL;
#endif
}

// `env` and `args` go into the shell line unquoted, so they may hold several words. `env` stands
// right before qvtool, which lets it end in a wrapper command that then receives the harness's
// command line.
std::string ShowTest::show(const model::Project& project, const std::string& commands,
                           const std::string& env, const std::string& args) {
  const auto file = dir_ / "show.qvproject";
  EXPECT_TRUE(project::save_project(project, file));
  std::filesystem::create_directories(dir_ / "out");
  // The status of the shell is its last command's: the harness's.
  return run_until("XDG_DATA_HOME=" + shell_quote(dir_.path()) + " " + env + " " +
                       shell_quote(qvtool_) + " show " + shell_quote(file) + " --wav-dir " +
                       shell_quote(dir_ / "out") + " " + args,
                   commands, show_deadline(commands));
}

std::unique_ptr<ShowProcess> ShowTest::start(const model::Project& project,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& env,
                                             const std::string& wrapper) {
  const auto file = dir_ / "show.qvproject";
  EXPECT_TRUE(project::save_project(project, file));
  std::filesystem::create_directories(dir_ / "out");
  std::vector<std::string> all = {"--wav-dir", (dir_ / "out").string()};
  all.insert(all.end(), options.begin(), options.end());
  auto show = std::make_unique<ShowProcess>(qvtool_, file, dir_.path(), all, env, wrapper);
  // Start-up and the first output pass of an ASan build on a busy machine.
  if (!show->running() || !show->wait_for(R"({"event":"ready"})", 60s)) {
    ADD_FAILURE() << "the harness never read its commands\n" << show->printed();
    return nullptr;
  }
  return show;
}

std::string ShowTest::finish(ShowProcess& show) {
  const std::optional<int> status = show.quit(60s);
  status_ = status.value_or(-1);
  if (!status) {
    // end_overrun() kills without reaping; ShowProcess's destructor does that, as reaped_ is still
    // false.
    ADD_FAILURE() << "qvtool show still ran 60 s after quit: killed\n"
                  << end_overrun(show.pid()) << "--- what it printed\n"
                  << show.printed();
  }
  return show.printed();
}

std::string ShowTest::faketime(const std::string& when) {
  // When the build fails the test is marked failed, yet a usable faketime command is still
  // returned.
  const std::optional<std::string> faked = qv::test::wall_clock_faketime(when);
  EXPECT_TRUE(faked) << "cannot build the timerfd library with cc";
  // The preloaded libraries come before the sanitizer runtime.
  return "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " +
         faked.value_or("faketime " + when);
}

std::string ShowTest::run_until(const std::string& command, const std::string& input,
                                std::chrono::milliseconds deadline) {
  // Files instead of pipes: nothing here reads while the child runs, and a full pipe would block
  // it.
  const auto input_file = dir_ / "input";
  const auto printed = dir_ / "printed";
  { std::ofstream(input_file, std::ios::binary) << input; }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Stands for both a shell that never started and a run that was killed; only a normal return
  // below replaces it.
  status_ = -1;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start sh: " << std::strerror(spawned);
    return {};
  }
  if (const auto status = wait_exit(pid, deadline)) {
    status_ = *status;
    return read_file(printed);
  }
  // The output is read only after the kill and the reaping, so it includes what was written while
  // the backtraces were taken.
  const std::string traces = end_overrun(pid);
  (void)wait_exit(pid, 10s);
  const std::string text = read_file(printed);
  ADD_FAILURE() << "still running " << deadline.count()
                << " ms after its start, killed: " << command << "\n"
                << traces << "--- what it printed\n"
                << text;
  return text;
}

std::vector<float> ShowTest::captured_stereo() const {
  // ffmpeg converts to two channels of raw floats whatever the capture holds, so sample 2 * i is
  // left and 2 * i + 1 right.
  const std::string raw =
      dsp::testing::capture("ffmpeg -v error -i " + shell_quote(wav_path()) + " -f f32le -ac 2 -");
  std::vector<float> samples(raw.size() / sizeof(float));
  // No capture is an empty one (memcpy may not be given a null pointer).
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace qv::show::testing
