// `qvtool show` playing into a "VST Bridge" plug-in instance: the test's own
// stand-in for the plug-in on loopback announces itself to the show's
// listener, answers the session's Open, plays at real time on its Beacons and
// keeps every Audio datagram. It speaks the datagram format from its tables
// alone (little-endian fields after "QVBR", version 1 and the type byte),
// without the program's own encoder, so the two are checked against each
// other. A cue heard through it must equal, sample for sample, the same cue
// rendered on the Virtual host; a cue with a Virtual backup must go on on
// the backup once the instance falls silent. A misbehaving instance (gone
// after its announce, a wrapped frame clock, a format change, a flood of
// made-up ids beside it) ends or restarts its session, never the show.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "output/bridge_registry.h"
#include "show/fixture.h"

// Its own namespace: the show tests build in unity batches.
namespace qv::show::bridge_plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::uint32_t kBridgeRateHz = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kBlock = 512;
constexpr const char* kInstanceId = "3b6f0d2a-1c4e-4f7a-8b9d-0e5c2a7f6d14";

// Type bytes of the datagrams this stand-in sends or reads.
enum Type : std::uint8_t {
  kAnnounce = 1,
  kOpen = 2,
  kFormat = 3,
  kBeacon = 4,
  kAudio = 5,
  kClose = 6,
  kGapReport = 9,
  kResendRequest = 11,
};

class Datagram {
 public:
  explicit Datagram(Type type) : bytes_{'Q', 'V', 'B', 'R', 1, type} {}
  template <class T>
  Datagram& put(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return *this;
  }
  Datagram& raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

template <class T>
T get(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return static_cast<T>(value);
}

// The 16 bytes of the id's text form, in its order.
std::vector<std::uint8_t> uuid_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// A plug-in instance on 127.0.0.1 that announces itself to the show's
// listener every 100 ms and, in a session, plays at real time: every 10 ms
// a Beacon whose position never passes the audio it holds (a host cannot
// play what has not arrived), so the audio it keeps is gapless.
// What a misbehaving instance does.
enum class Fault : std::uint8_t {
  none,
  vanish,         // announces until the first Open comes, then falls silent
  wrapped_clock,  // each session's first Beacon sits 100 frames below the end of the u64 range
  format_change,  // the first session gets a Format of another channel count and rate
};

class FakePlugin {
 public:
  explicit FakePlugin(std::uint16_t listener_port, Fault fault = Fault::none)
      : listener_port_(listener_port), fault_(fault) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("bind");
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    timeval wait{0, 2000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] { run(); });
  }
  ~FakePlugin() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  // Once this many frames past the first sounding one have arrived, the
  // instance stops announcing, answering and sending Beacons.
  void fall_silent_after(std::uint64_t frames) { silent_after_ = frames; }
  // After this many Beacons: one GapReport of two lost datagrams and one
  // ResendRequest for the session's first 512 frames.
  void report_after(unsigned beacons) { report_after_ = beacons; }

  // The session's audio from frame 0 up to the first frame missing.
  std::vector<float> heard() const {
    std::lock_guard lock(mutex_);
    std::vector<float> samples;
    for (auto it = audio_.find(0); it != audio_.end(); it = audio_.find(samples.size() / kChannels))
      samples.insert(samples.end(), it->second.begin(), it->second.end());
    return samples;
  }
  unsigned sessions() const { return sessions_; }

 private:
  void send(const Datagram& d, std::uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, d.bytes().data(), d.bytes().size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }

  void run() {
    const std::vector<std::uint8_t> id = uuid_bytes(kInstanceId);
    const std::string name = "Stage left";
    Clock::time_point last_announce{};
    Clock::time_point last_beacon{};
    std::vector<std::uint8_t> buffer(65536);
    while (!done_) {
      const auto now = Clock::now();
      if (!silent_ && now - last_announce >= 100ms) {
        last_announce = now;
        send(Datagram(kAnnounce)
                 .raw(id)
                 .put<std::uint64_t>(42)
                 .put<std::uint16_t>(port_)
                 .put<std::uint16_t>(kChannels)
                 .put<std::uint32_t>(kBridgeRateHz)
                 .put<std::uint8_t>(static_cast<std::uint8_t>(name.size()))
                 .raw(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())),
             listener_port_);
      }
      if (!silent_ && peer_port_ != 0 && now - last_beacon >= 10ms) {
        last_beacon = now;
        beacon(now);
      }
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 6 || std::memcmp(buffer.data(), "QVBR\x01", 5) != 0) continue;
      const std::span<const std::uint8_t> d(buffer.data(), static_cast<std::size_t>(n));
      if (d[5] == kOpen && fault_ == Fault::vanish) {
        silent_ = true;
      } else if (d[5] == kOpen && n == 14 && !silent_) {
        const auto session = get<std::uint64_t>(d, 6);
        if (session != session_) {
          std::lock_guard lock(mutex_);
          session_ = session;
          ++sessions_;
          audio_.clear();
          contiguous_ = 0;
          session_beacons_ = 0;
          started_at_ = now;
        }
        peer_port_ = ntohs(from.sin_port);
        send(Datagram(kFormat).put(session_).put(kChannels).put(kBridgeRateHz), peer_port_);
      } else if (d[5] == kAudio && n >= 26 && get<std::uint64_t>(d, 6) == session_) {
        const auto first = get<std::uint64_t>(d, 14);
        const auto channels = get<std::uint16_t>(d, 22);
        const auto frames = get<std::uint16_t>(d, 24);
        if (channels != kChannels || static_cast<std::size_t>(n) != 26u + 4u * channels * frames)
          continue;
        std::vector<float> samples(std::size_t{channels} * frames);
        std::memcpy(samples.data(), d.data() + 26, samples.size() * sizeof(float));
        keep(first, std::move(samples));
      }
    }
  }

  void keep(std::uint64_t first, std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    audio_.emplace(first, std::move(samples));  // a resent part never replaces the first
    for (auto it = audio_.find(contiguous_); it != audio_.end(); it = audio_.find(contiguous_)) {
      for (std::size_t f = 0; f < it->second.size() / kChannels && !sounding_from_; ++f)
        if (it->second[f * kChannels] != 0.0f) sounding_from_ = it->first + f;
      contiguous_ += it->second.size() / kChannels;
    }
    if (sounding_from_ && silent_after_ && contiguous_ >= *sounding_from_ + silent_after_)
      silent_ = true;
  }

  void beacon(Clock::time_point now) {
    std::uint64_t held = 0;
    {
      std::lock_guard lock(mutex_);
      held = contiguous_;
    }
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - started_at_).count() *
        kBridgeRateHz / 1'000'000);
    std::uint64_t position = std::min(elapsed, held);
    std::uint32_t fill = static_cast<std::uint32_t>(held - position);
    ++session_beacons_;
    if (fault_ == Fault::wrapped_clock && session_beacons_ == 1) {
      position = std::numeric_limits<std::uint64_t>::max() - 100;
      fill = 200;
    }
    send(Datagram(kBeacon).put(session_).put(position).put(fill).put(kBlock), peer_port_);
    if (fault_ == Fault::format_change && sessions_ == 1 && session_beacons_ == 30)
      send(Datagram(kFormat).put(session_).put<std::uint16_t>(1).put<std::uint32_t>(44100),
           peer_port_);
    if (report_after_ && sessions_ == 1 && session_beacons_ == report_after_) {
      send(Datagram(kGapReport).put(session_).put<std::uint32_t>(2), peer_port_);
      send(Datagram(kResendRequest).put(session_).put<std::uint64_t>(0).put<std::uint64_t>(512),
           peer_port_);
    }
  }

  const std::uint16_t listener_port_;
  const Fault fault_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> silent_{false};
  std::atomic<std::uint64_t> silent_after_{0};
  std::atomic<unsigned> report_after_{0};
  std::atomic<unsigned> sessions_{0};
  // The bridge thread's state, touched by run() alone.
  std::uint64_t session_ = 0;
  std::uint16_t peer_port_ = 0;
  unsigned session_beacons_ = 0;
  Clock::time_point started_at_{};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<float>> audio_;  // by first frame
  std::uint64_t contiguous_ = 0;
  std::optional<std::uint64_t> sounding_from_;
};

model::Output bridge_output(std::string backup = {}) {
  model::Output output;
  output.id = "plug";
  output.name = "Plug";
  output.type = "VST Bridge";
  output.device = kInstanceId;
  output.backup = std::move(backup);
  return output;
}

model::Project one_cue(std::vector<model::Output> outputs, model::Track track) {
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  cue.tracks = {std::move(track)};
  model::Project project;
  project.outputs = std::move(outputs);
  project.cues = {std::move(cue)};
  return project;
}

// The printed line of `event` last seen.
std::optional<json> last_event(const std::string& printed, std::string_view event) {
  std::optional<json> found;
  std::size_t at = 0;
  while (at < printed.size()) {
    const std::size_t end = std::min(printed.find('\n', at), printed.size());
    const auto line = json::parse(printed.substr(at, end - at), nullptr, false);
    if (line.is_object() && line.value("event", "") == event) found = line;
    at = end + 1;
  }
  return found;
}

std::size_t first_sounding_frame(const std::vector<float>& stereo) {
  for (std::size_t f = 0; f < stereo.size() / 2; ++f)
    if (stereo[2 * f] != 0.0f || stereo[2 * f + 1] != 0.0f) return f;
  return stereo.size() / 2;
}

// Polls `done` (what the instance got, which the test's own thread sees)
// until it holds or the event limit passes.
template <class Pred>
bool until(Pred done) {
  const auto end = Clock::now() + testing::kEventLimit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The instance got `frames` frames from the first sounding one on.
bool heard_from_sound(const FakePlugin& plugin, std::size_t frames) {
  const std::vector<float> heard = plugin.heard();
  return heard.size() / 2 >= first_sounding_frame(heard) + frames;
}

class BridgeShow : public testing::ShowTest {
 protected:
  // Starts the show with its listener on a loopback port of the system's
  // choosing, which `port` is set to (0 when none was logged); the plug-in
  // announces there.
  std::unique_ptr<testing::ShowProcess> start_listening(const model::Project& project,
                                                        std::uint16_t& port,
                                                        std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--bridge-port", "0"});
    auto show = start(project, options);
    port = show ? testing::bridge_listener_port(*show).value_or(0) : 0;
    return show;
  }

  // Asks for the state until its outputs line satisfies `done`; the last
  // one read.
  template <class Pred>
  static std::optional<json> outputs_once(testing::ShowProcess& show, Pred done) {
    const auto end = Clock::now() + testing::kEventLimit;
    std::optional<json> outputs;
    do {
      const std::size_t before = show.count(R"("event":"outputs")");
      show.send("state");
      if (!show.wait_for(R"("event":"outputs")", testing::kEventLimit, before + 1)) break;
      outputs = last_event(show.printed(), "outputs");
      if (outputs && done(*outputs)) break;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < end);
    return outputs;
  }

  // Asks for the state until the instance's output ("Plug") is reported open
  // with its rate, as the output pass that opened it writes it; whether it
  // was. (The plug-in starts once the show listens, so this pass comes after
  // the first, and a show with no other device says nothing of it before.)
  static bool bridge_ready(testing::ShowProcess& show) {
    const auto plug_open = [](const json& state) {
      for (const json& output : state.at("outputs")) {
        if (output.at("name") == "Plug")
          return !output.at("unavailable").get<bool>() && output.at("rate_hz") != 0;
      }
      return false;
    };
    const auto outputs = outputs_once(show, plug_open);
    return outputs && plug_open(*outputs);
  }

  // A run whose feeder fell behind its track played a gap instead of the
  // file's samples, and logged it: a machine whose every core is busy can
  // starve the feeder at a track's start. Such a run is played again, up to
  // kRuns times in all, so that two runs' samples can be compared.
  static constexpr int kRuns = 3;
  static bool fed_in_full(const std::string& printed) {
    return printed.find(R"("message":"audio ring underrun)") == std::string::npos;
  }

  // Plays the cue of `project` on the Virtual host to its end and 200 ms
  // beyond, again while its feeder fell behind; what the harness printed
  // (the capture is wav_path()).
  std::string play_virtual(const model::Project& project) {
    std::string printed;
    for (int attempt = 0; attempt < kRuns && (attempt == 0 || !fed_in_full(printed)); ++attempt) {
      auto show = start(project);
      if (!show) return {};
      show->send("go 0");
      EXPECT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show->printed();
      EXPECT_TRUE(show->play_for(testing::kVirtualMain, kBridgeRateHz / 5)) << show->printed();
      printed = finish(*show);
    }
    EXPECT_TRUE(fed_in_full(printed)) << "the feeder fell behind in every run\n" << printed;
    return printed;
  }
};

TEST_F(BridgeShow, ACueArrivesAtTheInstanceSampleForSampleAsTheVirtualHostRendersIt) {
  constexpr std::uint64_t kFrames = kBridgeRateHz / 2;
  const auto file = dir_ / "tones.wav";
  ASSERT_TRUE(dsp::testing::make_audio(
      file, "aevalsrc='0.5*sin(2*PI*441*t)|0.3*sin(2*PI*1003*t+1)':s=48000:d=0.5",
      "-c:a pcm_f32le"));
  model::Track track = testing::file_track("tones", file, 2, kFrames);

  auto on_bridge = track;
  std::get<model::AudioTrack>(on_bridge.kind).output = "plug";
  std::uint16_t port = 0;
  auto show = start_listening(one_cue({bridge_output()}, on_bridge), port);
  ASSERT_TRUE(show);
  ASSERT_NE(port, 0) << show->printed();
  FakePlugin plugin(port);
  plugin.report_after(50);
  // The instance counts as a device.
  ASSERT_TRUE(bridge_ready(*show)) << show->printed();
  show->send("go 0");
  EXPECT_TRUE(until([&] { return heard_from_sound(plugin, kFrames + kBridgeRateHz / 10); }))
      << show->printed();
  // The output's status is written by each reconcile pass (every 3 s): the
  // state is asked once the pass that counted the reported gaps has run.
  EXPECT_TRUE(show->wait_for(R"("message":"Audio dropouts on Plug: 2 network")"))
      << show->printed();
  show->send("state");
  const std::string printed = finish(*show);
  ASSERT_EQ(exit_status(), 0) << printed;
  const std::vector<float> bridged = plugin.heard();

  const std::string virtual_printed =
      play_virtual(testing::virtual_show({one_cue({}, track).cues[0]}));
  ASSERT_EQ(exit_status(), 0) << virtual_printed;
  const std::vector<float> rendered = captured_stereo();

  const std::size_t b = first_sounding_frame(bridged);
  const std::size_t v = first_sounding_frame(rendered);
  ASSERT_GE(bridged.size() / 2, b + kFrames + kBridgeRateHz / 10) << printed;
  ASSERT_GE(rendered.size() / 2, v + kFrames + kBridgeRateHz / 10) << virtual_printed;
  for (std::size_t f = 0; f < kFrames + kBridgeRateHz / 10; ++f) {
    ASSERT_EQ(bridged[2 * (b + f)], rendered[2 * (v + f)]) << "left, frame " << f;
    ASSERT_EQ(bridged[2 * (b + f) + 1], rendered[2 * (v + f) + 1]) << "right, frame " << f;
  }
  EXPECT_EQ(plugin.sessions(), 1u);

  // The bridge's health: its latency, the reported gaps and the resends.
  const auto outputs = last_event(printed, "outputs");
  ASSERT_TRUE(outputs) << printed;
  const json& plug = outputs->at("outputs").at(0);
  EXPECT_FALSE(plug.at("unavailable").get<bool>()) << plug;
  EXPECT_EQ(plug.at("rate_hz"), kBridgeRateHz) << plug;
  EXPECT_EQ(plug.at("format"), "32-bit float") << plug;
  EXPECT_TRUE(plug.at("bridge_status").get<std::string>().starts_with("topped up to 11 ms, "))
      << plug;
  EXPECT_EQ(plug.at("errors").at("network"), 2) << plug;
  EXPECT_EQ(plug.at("bridge_resends"), 1) << plug;
  EXPECT_EQ(plug.at("errors").at("buffer"), 0) << plug;
  EXPECT_EQ(outputs->at("bridges"), json::parse(std::string(R"([{"channels":2,"id":")") +
                                                kInstanceId + R"(","name":"Stage left"}])"))
      << *outputs;
  EXPECT_NE(printed.find(R"("message":"bridge resent lost packets")"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find(R"("resends":"1")"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("message":"Audio dropouts on Plug: 2 network")"), std::string::npos)
      << printed;
}

TEST_F(BridgeShow, ACueGoesOnOnItsVirtualBackupOnceTheInstanceFallsSilent) {
  // The left channel tells the cue's time: 0.05 + 0.05 per second.
  constexpr double kSeconds = 16;
  const auto file = dir_ / "clock.wav";
  ASSERT_TRUE(
      dsp::testing::make_audio(file, "aevalsrc='0.05+0.05*t|0.1':s=48000:d=16", "-c:a pcm_f32le"));
  model::Track track =
      testing::file_track("clock", file, 2, static_cast<std::uint64_t>(kSeconds * kBridgeRateHz));
  std::get<model::AudioTrack>(track.kind).output = "plug";

  std::uint16_t port = 0;
  auto show = start_listening(
      one_cue({bridge_output("main"), testing::virtual_main_output()}, track), port);
  ASSERT_TRUE(show);
  ASSERT_NE(port, 0) << show->printed();
  FakePlugin plugin(port);
  plugin.fall_silent_after(kBridgeRateHz);  // one second of the cue, then nothing
  ASSERT_TRUE(bridge_ready(*show)) << show->printed();
  show->send("go 0");
  // Promoted, then 100 ms of the backup for the reading below and as much
  // again.
  EXPECT_TRUE(show->wait_for("primary output died, ramping up backup track")) << show->printed();
  EXPECT_TRUE(show->play_for(testing::kVirtualMain, kBridgeRateHz / 5)) << show->printed();
  EXPECT_TRUE(show->wait_for(R"("message":"VST Bridge lost: Stage left")")) << show->printed();
  // The output pass after the loss marks the output unavailable; on a busy
  // machine it may come after the lost notice.
  const auto outputs = outputs_once(
      *show, [](const json& o) { return o.at("outputs").at(0).at("unavailable").get<bool>(); });
  const std::string printed = finish(*show);
  ASSERT_EQ(exit_status(), 0) << printed;

  // Cue time of the last frame the instance got.
  const std::vector<float> bridged = plugin.heard();
  ASSERT_GE(bridged.size() / 2, first_sounding_frame(bridged) + kBridgeRateHz) << printed;
  const double silent_at = (bridged[bridged.size() - 2] - 0.05) / 0.05;

  // The backup's twin played in standby until it was promoted, then ramped
  // up over 20 ms; read the cue time 100 ms later.
  const std::vector<float> backup = captured_stereo();
  const std::size_t heard_from = first_sounding_frame(backup);
  ASSERT_LT(heard_from + kBridgeRateHz / 10, backup.size() / 2) << "the backup never sounded\n"
                                                                << printed;
  const double promoted_at = (backup[2 * (heard_from + kBridgeRateHz / 10)] - 0.05) / 0.05 - 0.1;
  EXPECT_GT(promoted_at, silent_at) << "the backup sounded while the instance still played";
  // An instance counts as gone 5 s after its last Announce; one reconcile
  // pass (3 s) later at the most its cue plays on the backup.
  EXPECT_LT(promoted_at - silent_at, 5.0 + 3.0 + 1.0)
      << "silent at " << silent_at << " s, backup at " << promoted_at << " s";
  EXPECT_NEAR(backup[2 * (heard_from + kBridgeRateHz / 10) + 1], 0.1f, 1e-6f);

  EXPECT_NE(printed.find("primary output died, ramping up backup track"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find(R"("message":"VST Bridge lost: Stage left")"), std::string::npos)
      << printed;
  EXPECT_NE(
      printed.find(R"({"event":"notification","level":2,"message":"Audio output lost: Plug"})"),
      std::string::npos)
      << printed;
  ASSERT_TRUE(outputs) << printed;
  EXPECT_TRUE(outputs->at("outputs").at(0).at("unavailable").get<bool>()) << *outputs;
  EXPECT_EQ(outputs->at("bridges"), json::array()) << *outputs;
}

// Auto keeps the Virtual backup's twin silent while the instance plays;
// Redundant plays it too, sample for sample what the instance gets.
TEST_F(BridgeShow, AVirtualBackupIsSilentInAutoModeAndPlaysTheSameSamplesInRedundantMode) {
  constexpr std::uint64_t kFrames = kBridgeRateHz / 2;
  const auto file = dir_ / "tones.wav";
  ASSERT_TRUE(dsp::testing::make_audio(
      file, "aevalsrc='0.5*sin(2*PI*441*t)|0.3*sin(2*PI*1003*t+1)':s=48000:d=0.5",
      "-c:a pcm_f32le"));
  model::Track track = testing::file_track("tones", file, 2, kFrames);
  std::get<model::AudioTrack>(track.kind).output = "plug";
  const auto project = one_cue({bridge_output("main"), testing::virtual_main_output()}, track);

  for (const std::string mode : {"Auto", "Redundant"}) {
    SCOPED_TRACE(mode);
    std::uint16_t port = 0;
    auto show = start_listening(project, port, {"--backup-mode", mode});
    ASSERT_TRUE(show);
    ASSERT_NE(port, 0) << show->printed();
    FakePlugin plugin(port);
    ASSERT_TRUE(bridge_ready(*show)) << show->printed();
    show->send("go 0");
    EXPECT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show->printed();
    EXPECT_TRUE(until([&] { return heard_from_sound(plugin, kFrames + kBridgeRateHz / 10); }))
        << show->printed();
    EXPECT_TRUE(show->play_for(testing::kVirtualMain, kBridgeRateHz / 5)) << show->printed();
    const std::string printed = finish(*show);
    ASSERT_EQ(exit_status(), 0) << printed;
    const std::vector<float> bridged = plugin.heard();
    const std::vector<float> backup = captured_stereo();
    const std::size_t b = first_sounding_frame(bridged);
    ASSERT_GE(bridged.size() / 2, b + kFrames + kBridgeRateHz / 10) << printed;
    ASSERT_GT(backup.size() / 2, kFrames + kBridgeRateHz / 10) << printed;
    if (mode == "Auto") {
      EXPECT_EQ(first_sounding_frame(backup), backup.size() / 2) << "the standby twin was heard";
      continue;
    }
    const std::size_t v = first_sounding_frame(backup);
    ASSERT_GE(backup.size() / 2, v + kFrames + kBridgeRateHz / 10) << printed;
    for (std::size_t f = 0; f < kFrames + kBridgeRateHz / 10; ++f) {
      ASSERT_EQ(bridged[2 * (b + f)], backup[2 * (v + f)]) << "left, frame " << f;
      ASSERT_EQ(bridged[2 * (b + f) + 1], backup[2 * (v + f) + 1]) << "right, frame " << f;
    }
  }
}

// A stop's fade (the settings' 1 s) reaches the instance whole: the same
// gain, frame for frame, as the same stop on the Virtual host, then silence.
TEST_F(BridgeShow, AStopFadesTheInstancesAudioAsTheVirtualHostFadesIt) {
  constexpr std::uint64_t kFade = kBridgeRateHz;  // the settings' stop fade, 1 s
  const auto file = dir_ / "level.wav";
  // A steady level: the fade's gain alone shapes what is heard.
  ASSERT_TRUE(dsp::testing::make_audio(file, "aevalsrc='0.5|0.25':s=48000:d=4", "-c:a pcm_f32le"));
  model::Track track = testing::file_track("level", file, 2, 4 * kBridgeRateHz);
  auto on_bridge = track;
  std::get<model::AudioTrack>(on_bridge.kind).output = "plug";

  // The first frame below the steady level, once it was reached.
  const auto fade_start = [](const std::vector<float>& stereo) {
    std::size_t f = 0;
    while (f < stereo.size() / 2 && stereo[2 * f] != 0.5f) ++f;
    while (f < stereo.size() / 2 && stereo[2 * f] == 0.5f) ++f;
    return f;
  };
  constexpr std::size_t kAfter = kBridgeRateHz / 10;
  std::string printed;
  std::vector<float> bridged;
  for (int attempt = 0; attempt < kRuns && (attempt == 0 || !fed_in_full(printed)); ++attempt) {
    std::uint16_t port = 0;
    auto show = start_listening(one_cue({bridge_output()}, on_bridge), port);
    ASSERT_TRUE(show);
    ASSERT_NE(port, 0) << show->printed();
    FakePlugin plugin(port);
    ASSERT_TRUE(bridge_ready(*show)) << show->printed();
    show->send("go 0");
    // Stopped once the instance hears the steady level; what it hears can
    // run behind the show when the bridge ring dips under load, so the wait
    // is for the whole fade to arrive.
    EXPECT_TRUE(until([&] { return heard_from_sound(plugin, kBridgeRateHz / 10); }))
        << show->printed();
    show->send("stop 0");
    EXPECT_TRUE(until([&] {
      const std::vector<float> heard = plugin.heard();
      return heard.size() / 2 >= fade_start(heard) + kFade + kAfter;
    })) << show->printed();
    printed = finish(*show);
    ASSERT_EQ(exit_status(), 0) << printed;
    bridged = plugin.heard();
  }
  EXPECT_TRUE(fed_in_full(printed)) << "the feeder fell behind in every run\n" << printed;

  std::string virtual_printed;
  for (int attempt = 0; attempt < kRuns && (attempt == 0 || !fed_in_full(virtual_printed));
       ++attempt) {
    auto virtual_run = start(testing::virtual_show({one_cue({}, track).cues[0]}));
    ASSERT_TRUE(virtual_run);
    virtual_run->send("go 0");
    EXPECT_TRUE(virtual_run->wait_for(R"({"cue":"cue","event":"cue_playing"})"))
        << virtual_run->printed();
    EXPECT_TRUE(virtual_run->play_for(testing::kVirtualMain, kBridgeRateHz / 2))
        << virtual_run->printed();
    virtual_run->send("stop 0");
    EXPECT_TRUE(virtual_run->wait_for(R"({"cue":"cue","event":"cue_ended"})"))
        << virtual_run->printed();
    EXPECT_TRUE(virtual_run->play_for(testing::kVirtualMain, kFade + 2 * kAfter))
        << virtual_run->printed();
    virtual_printed = finish(*virtual_run);
    ASSERT_EQ(exit_status(), 0) << virtual_printed;
  }
  EXPECT_TRUE(fed_in_full(virtual_printed)) << "the feeder fell behind in every run\n"
                                            << virtual_printed;
  const std::vector<float> rendered = captured_stereo();

  const std::size_t b = fade_start(bridged);
  const std::size_t v = fade_start(rendered);
  ASSERT_GE(bridged.size() / 2, b + kFade + kAfter) << printed;
  ASSERT_GE(rendered.size() / 2, v + kFade + kAfter) << virtual_printed;
  for (std::size_t f = 0; f < kFade + kAfter; ++f) {
    ASSERT_EQ(bridged[2 * (b + f)], rendered[2 * (v + f)]) << "left, frame " << f;
    ASSERT_EQ(bridged[2 * (b + f) + 1], rendered[2 * (v + f) + 1]) << "right, frame " << f;
  }
  // Still heard 10 ms before the fade's end, silent from its end on.
  EXPECT_GT(bridged[2 * (b + kFade - kBridgeRateHz / 100)], 0.0f);
  for (std::size_t f = kFade; f < kFade + kAfter; ++f)
    ASSERT_EQ(bridged[2 * (b + f)], 0.0f) << "frame " << f << " after the fade began";
}

// Announces of `count` made-up instance ids to the listener, a few hundred
// at a time so that the socket buffer keeps up.
void flood(std::uint16_t listener_port, int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(listener_port);
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> id(16);
    for (int b = 0; b < 4; ++b) {
      const auto word = static_cast<std::uint32_t>(i) * 2654435761u + static_cast<std::uint32_t>(b);
      std::memcpy(id.data() + 4 * b, &word, 4);
    }
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    const Datagram d = Datagram(kAnnounce)
                           .raw(id)
                           .put<std::uint64_t>(1)
                           .put<std::uint16_t>(9)
                           .put<std::uint16_t>(2)
                           .put<std::uint32_t>(kBridgeRateHz)
                           .put<std::uint8_t>(1)
                           .put<std::uint8_t>('x');
    ::sendto(fd, d.bytes().data(), d.bytes().size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    if (i % 100 == 99) std::this_thread::sleep_for(20ms);
  }
  ::close(fd);
}

struct BadCase {
  std::string name;
  Fault fault;
  int flood_ids;                    // made-up ids announced once the session runs
  std::vector<std::string> logged;  // log lines and notices, in the printed JSON
  unsigned min_sessions;
  bool open_at_the_end;
};

class BadInstance : public BridgeShow, public ::testing::WithParamInterface<BadCase> {};

// The session ends or starts again with its log line; the show goes on
// answering and quits cleanly.
TEST_P(BadInstance, EndsOrRestartsTheSessionAndTheShowGoesOn) {
  const BadCase& c = GetParam();
  model::Project bridge_only;
  bridge_only.outputs = {bridge_output()};
  std::uint16_t port = 0;
  auto show = start_listening(bridge_only, port);
  ASSERT_TRUE(show);
  ASSERT_NE(port, 0) << show->printed();
  FakePlugin plugin(port, c.fault);
  std::thread flooding;
  if (c.flood_ids > 0) {
    flooding = std::thread([&] {
      // Once the show plays into the instance.
      const auto until = Clock::now() + 10s;
      while (plugin.sessions() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
      flood(port, c.flood_ids);
    });
  }
  for (const std::string& line : c.logged)
    EXPECT_TRUE(show->wait_for(line)) << line << "\n" << show->printed();
  EXPECT_TRUE(until([&] { return plugin.sessions() >= c.min_sessions; })) << show->printed();
  if (flooding.joinable()) {
    flooding.join();
    // A made-up id is listed until 5 s after its one Announce: the state is
    // read at once, while the flood's are, however long the audio below takes.
    const auto listed =
        outputs_once(*show, [](const json& o) { return o.at("bridges").size() > 1; });
    EXPECT_TRUE(listed) << show->printed();
    if (listed) {
      EXPECT_GT(listed->at("bridges").size(), 1u) << "the flood never reached the listener";
      EXPECT_LE(listed->at("bridges").size(), output::kMaxBridgeInstances);
    }
    // Another second of audio arrives once the flood is over.
    const std::size_t before = plugin.heard().size();
    EXPECT_TRUE(until([&] { return plugin.heard().size() >= before + 2u * kBridgeRateHz; }))
        << show->printed();
  }
  const auto outputs = outputs_once(*show, [&](const json& o) {
    return o.at("outputs").at(0).at("unavailable").get<bool>() == !c.open_at_the_end;
  });
  const std::string printed = finish(*show);
  ASSERT_EQ(exit_status(), 0) << printed;
  EXPECT_GE(plugin.sessions(), c.min_sessions) << printed;
  ASSERT_TRUE(outputs) << printed;
  EXPECT_EQ(outputs->at("outputs").at(0).at("unavailable").get<bool>(), !c.open_at_the_end)
      << *outputs;
  if (c.flood_ids > 0) {
    EXPECT_EQ(plugin.sessions(), 1u) << "the flood must not disturb a running session";
    EXPECT_GT(plugin.heard().size(), 2u * kBridgeRateHz) << "audio stopped during the flood";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInstance,
    ::testing::Values(BadCase{"AnnouncesAndVanishes",
                              Fault::vanish,
                              0,
                              {R"("message":"bridge handshake timed out")",
                               R"("message":"VST Bridge lost: Stage left")"},
                              0,
                              false},
                      BadCase{"WrapsItsFrameClock",
                              Fault::wrapped_clock,
                              0,
                              {R"("message":"bridge timeline restarted, closing session")"},
                              2,
                              true},
                      BadCase{"ChangesItsFormatMidSession",
                              Fault::format_change,
                              0,
                              {R"("message":"bridge format changed, closing session")"},
                              2,
                              true},
                      BadCase{"BesideAFloodOfMadeUpIds",
                              Fault::none,
                              1500,
                              {R"("message":"VST Bridge connected: x")"},
                              1,
                              true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv::show::bridge_plugin
