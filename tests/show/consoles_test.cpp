// `qvtool show` with consoles and OSC receivers on loopback: a control track's
// datagram leaves its offset after GO (read back by liblo's oscdump too), a
// Wing's GPIO button and an SQ's MIDI Machine Control play start the
// selected cue, and an SQ control track goes out on the console's own
// connection. The harness is driven line by line, so the time of GO is known.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../control/peers.h"
#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "project/project_file.h"
#include "show/fixture.h"

extern char** environ;

namespace qv::show {
namespace {

using namespace std::chrono_literals;
using control::testing::Bytes;
using control::testing::OscDump;
using control::testing::TcpPeer;
using control::testing::UdpPeer;
using control::testing::wait_until;
using Clock = std::chrono::steady_clock;

// An OSC message with one int argument, written out by hand.
Bytes osc_int(const std::string& address, std::int32_t value) {
  Bytes bytes(address.begin(), address.end());
  do bytes.push_back(0);
  while (bytes.size() % 4 != 0);
  for (char c : {',', 'i', '\0', '\0'}) bytes.push_back(static_cast<std::uint8_t>(c));
  const auto u = static_cast<std::uint32_t>(value);
  for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
  return bytes;
}

// qvtool show with a pipe on each side; every output line is kept with the
// time it was read.
class ShowProcess {
 public:
  ShowProcess(const std::string& qvtool, const std::filesystem::path& project,
              const std::filesystem::path& data_home, const std::vector<std::string>& options) {
    // A harness that died must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {qvtool, "show", project.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string()};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (::posix_spawn(&pid_, qvtool.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
  }

  ~ShowProcess() {
    if (stdin_ >= 0) ::close(stdin_);  // end of input: the harness quits
    if (pid_ > 0) {
      bool ended = wait_until(
          [&] {
            int status = 0;
            return ::waitpid(pid_, &status, WNOHANG) == pid_;
          },
          20s);
      if (!ended) {
        ADD_FAILURE() << "qvtool show still ran 20 s after its input closed: killed\n"
                      << testing::end_overrun(pid_);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool running() const { return pid_ > 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Waits for a line holding `text`; the time it was read.
  std::optional<Clock::time_point> wait_for(const std::string& text,
                                            std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& [at, line] : lines_) {
        if (line.find(text) != std::string::npos) found = at;
      }
      return found.has_value() || ended_;
    });
    return found;
  }

  // Asks for the state and waits until it is printed, so every line the
  // commands before it made is in.
  std::string settled_output() {
    const auto states = [&] {
      return std::count_if(lines_.begin(), lines_.end(), [](const auto& line) {
        return line.second.find("\"event\":\"state\"") != std::string::npos;
      });
    };
    std::unique_lock lock(mutex_);
    const auto before = states();
    lock.unlock();
    send("state");
    lock.lock();
    changed_.wait_for(lock, 10s, [&] { return states() > before || ended_; });
    std::string all;
    for (const auto& [at, line] : lines_) all += line + "\n";
    return all;
  }

 private:
  void read_lines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        lines_.emplace_back(Clock::now(), pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  bool ended_ = false;
};

model::Track control_track(std::string id, std::string device, model::Command command,
                           model::Duration delay = {}) {
  model::Track track;
  track.name = id;
  track.id = std::move(id);
  track.trigger = model::Trigger::WithPreviousWithDelay;
  track.delay = delay;
  track.kind = model::ControlTrack{std::move(device), std::move(command)};
  return track;
}

model::Cue cue(std::string id, std::vector<model::Track> tracks) {
  model::Cue c;
  c.name = id;
  c.id = std::move(id);
  c.tracks = std::move(tracks);
  return c;
}

model::ControlDevice osc_receiver(std::string id, std::uint16_t port) {
  return {std::move(id), "OSC", model::OscConfig{"127.0.0.1", std::to_string(port)}};
}

class ShowConsoles : public testing::ShowTest {
 protected:
  // Saves the project and starts the harness on it; returns once it reads
  // its commands.
  std::unique_ptr<ShowProcess> start(const model::Project& project,
                                     const std::vector<std::string>& options = {}) {
    const auto file = dir_ / "consoles.qvproject";
    EXPECT_TRUE(project::save_project(project, file));
    auto show = std::make_unique<ShowProcess>(qvtool_, file, dir_.path(), options);
    show->send("state");
    // A loaded machine may take a while to start an ASan build.
    if (!show->running() || !show->wait_for("\"event\":\"state\"", 60s)) {
      ADD_FAILURE() << "the harness never answered";
      return nullptr;
    }
    return show;
  }
};

TEST_F(ShowConsoles, ControlTrackDatagramLeavesItsOffsetAfterGo) {
  UdpPeer peer;
  OscDump dump;
  model::Project project;
  project.control_devices = {osc_receiver("peer", peer.port()), osc_receiver("dump", dump.port())};
  const model::Duration offset(1, 0);
  project.cues = {
      cue("cue", {control_track("timed", "peer", model::Resolume{"/cue/go 5"}, offset),
                  control_track("read", "dump", model::Resolume{"/cue/go 5"}, offset)})};
  auto show = start(project);
  ASSERT_TRUE(show);

  const auto go_at = Clock::now();
  show->send("go 0");
  // The harness prints this once play has started the cue's tracks.
  const auto scheduled_at = show->wait_for("cue playback scheduled");
  ASSERT_TRUE(scheduled_at) << show->settled_output();
  ASSERT_TRUE(wait_until([&] { return !peer.received().empty(); }, 10s)) << show->settled_output();
  const auto datagram = peer.received().front();
  EXPECT_EQ(datagram.bytes, osc_int("/cue/go", 5));
  // Never early; late only by what a loaded machine may add.
  EXPECT_GE(datagram.at - go_at, 1000ms - 5ms);
  EXPECT_LE(datagram.at - *scheduled_at, 1000ms + 500ms);
  ASSERT_TRUE(wait_until([&] { return !dump.lines().empty(); }));
  EXPECT_EQ(dump.lines().front(), "/cue/go i 5");
  EXPECT_EQ(peer.received().size(), 1u);
}

TEST_F(ShowConsoles, WingGpioPressPlaysTheSelectedCue) {
  UdpPeer wing;
  UdpPeer played;  // each cue's control track names its cue here
  model::BehringerConfig config;
  config.ip = "127.0.0.1";
  config.osc_transport = true;
  model::Project project;
  project.control_devices = {{"wing", "Wing", config}, osc_receiver("played", played.port())};
  for (const char* id : {"c0", "c1"}) {
    project.cues.push_back(
        cue(id, {control_track("t", "played", model::Resolume{std::string("/played/") + id}),
                 control_track("w", "wing", model::Behringer{"/ch/1/mix/fader 0.75"})}));
  }
  auto show = start(project, {"--wing-port", std::to_string(wing.port())});
  ASSERT_TRUE(show);
  show->send("select 1");

  const Bytes subscribe = {'/', '*', 'S', 0, ',', 0, 0, 0};
  ASSERT_TRUE(wait_until([&] { return !wing.received().empty(); }, 10s)) << show->settled_output();
  const auto first = wing.received().front();
  EXPECT_EQ(first.bytes, subscribe);

  // A release does nothing but log; the press plays the selected cue once.
  wing.send_to(first.from_port, osc_int("/$ctl/gpio/1/gpstate", 0));
  wing.send_to(first.from_port, osc_int("/$ctl/gpio/1/gpstate", 1));
  ASSERT_TRUE(wait_until([&] { return !played.received().empty(); }, 10s))
      << show->settled_output();
  std::this_thread::sleep_for(300ms);  // room for a wrong second play
  ASSERT_EQ(played.received().size(), 1u);
  EXPECT_EQ(played.received()[0].bytes,
            (Bytes{'/', 'p', 'l', 'a', 'y', 'e', 'd', '/', 'c', '1', 0, 0, ',', 0, 0, 0}));
  // The cue's Wing command leaves on the console's own socket.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& d : wing.received()) {
      if (d.bytes != subscribe) return true;
    }
    return false;
  }));
  Bytes fader = {'/', 'c', 'h', '/', '1', '/', 'm', 'i', 'x',  '/',  'f', 'a',
                 'd', 'e', 'r', 0,   ',', 'f', 0,   0,   0x3F, 0x40, 0,   0};
  for (const auto& d : wing.received()) {
    if (d.bytes == subscribe) continue;
    EXPECT_EQ(d.bytes, fader);
    EXPECT_EQ(d.from_port, first.from_port);
  }

  const std::string output = show->settled_output();
  EXPECT_NE(output.find("Wing: sending OSC to 127.0.0.1:" + std::to_string(wing.port())),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Wing: received /$ctl/gpio/1/gpstate Some(0.0)"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Wing: received /$ctl/gpio/1/gpstate Some(1.0)"), std::string::npos)
      << output;
  EXPECT_NE(output.find(R"({"accepted":true,"action":"go","event":"transport"})"),
            std::string::npos)
      << output;
}

TEST_F(ShowConsoles, SqPlayStartsTheSelectedCueWhoseMidiGoesOutOnTheSameConnection) {
  TcpPeer sq;
  model::Project project;
  project.control_devices = {{"sq", "SQ", model::AllenHeathSQConfig{"127.0.0.1", true}}};
  project.cues = {cue("c0", {control_track("midi", "sq", model::AllenHeath{"0xB0 0x00 0x7F"})})};
  auto show = start(project, {"--sq-port", std::to_string(sq.port())});
  ASSERT_TRUE(show);

  // The harness prints what was logged when it answers a command, so ask
  // until the connection's line is in.
  const std::string connected = "SQ: connected to 127.0.0.1:" + std::to_string(sq.port());
  ASSERT_TRUE(
      wait_until([&] { return show->settled_output().find(connected) != std::string::npos; }, 20s))
      << show->settled_output();
  ASSERT_TRUE(wait_until([&] { return !sq.connections().empty(); }));
  ASSERT_TRUE(sq.send({0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}));
  ASSERT_TRUE(wait_until([&] { return sq.connections().back().data.size() >= 3; }, 10s))
      << show->settled_output();
  EXPECT_EQ(sq.connections().back().data, std::string("\xB0\x00\x7F", 3));
  EXPECT_EQ(sq.connections().size(), 1u);
}

}  // namespace
}  // namespace qv::show
