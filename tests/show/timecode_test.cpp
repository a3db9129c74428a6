// `qvtool show` following Art-Net timecode and carrying out go tracks. The
// timecode runs inside a network namespace each test makes for itself
// (`unshare -n`, or `unshare -rn` when not root; loopback only), where a small Python sender plays
// the part of a lighting desk; nothing reaches a real network. LTC made by
// libltc reaches the show through a private PulseAudio null sink's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "platform/pulse_server.h"
#include "real_component.h"
#include "show/fixture.h"
#include "timecode/ltc_signal.h"

namespace qv::show {
namespace {

using dsp::testing::shell_quote;
using model::Duration;
using nlohmann::json;
using timecode::testing::libltc_signal;
using namespace std::chrono_literals;

constexpr std::uint32_t kLtcRateHz = 8000;
constexpr int kFps = 25;

// Sends ArtTimeCode packets at 25 fps to 127.0.0.1:6454, one per frame in
// real time, once something listens on that port: argv holds "first:count"
// runs, played one after the other, so a run that starts elsewhere is a
// locate.
constexpr const char* kSender = R"(
import socket, sys, time
def listening():
    with open('/proc/net/udp') as table:
        return any(line.split()[1].endswith(':1936') for line in list(table)[1:])
deadline = time.monotonic() + 60
while not listening():
    if time.monotonic() > deadline:
        sys.exit('nothing listens on 6454')
    time.sleep(0.02)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
frames = []
for run in sys.argv[1:]:
    first, count = (int(x) for x in run.split(':'))
    frames += range(first, first + count)
start = time.monotonic()
for i, f in enumerate(frames):
    delay = start + i / 25 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    s, ff = divmod(f, 25)
    m, s = divmod(s, 60)
    h, m = divmod(m, 60)
    packet = b'Art-Net\0' + bytes([0x00, 0x97, 0, 14, 0, 0, ff, s, m, h, 1])
    sock.sendto(packet, ('127.0.0.1', 6454))
)";

model::Cue audio_cue(std::string id, const std::filesystem::path& file, std::uint64_t seconds) {
  model::AudioTrack audio;
  audio.path = file.string();
  audio.output = "main";
  model::AudioSourceInfo info;
  info.channels = 1;
  info.samplerate = kLtcRateHz;
  info.frames = seconds * kLtcRateHz;
  info.codec = "pcm_s16le";
  audio.sourceinfo = info;
  model::Track track;
  track.id = id + "-audio";
  track.name = track.id;
  track.kind = std::move(audio);
  model::Cue cue;
  cue.id = std::move(id);
  cue.name = cue.id;
  cue.tracks = {std::move(track)};
  return cue;
}

model::Cue bound(model::Cue cue, std::uint64_t trigger_s) {
  cue.tctriggersource = "desk";
  cue.tctriggertime = Duration::from_seconds(trigger_s);
  return cue;
}

class ShowTimecode : public testing::ShowTest {
 protected:
  void SetUp() override {
    testing::ShowTest::SetUp();
    if (IsSkipped()) return;
    for (const std::uint64_t seconds : {10, 30}) {
      ASSERT_TRUE(dsp::testing::make_audio(dir_ / (std::to_string(seconds) + "s.wav"),
                                           "sine=f=440:r=8000:d=" + std::to_string(seconds),
                                           "-c:a pcm_s16le"));
    }
    std::ofstream(dir_ / "sender.py") << kSender;
  }

  model::Project project_with(std::vector<model::Cue> cues) const {
    model::Project project = testing::virtual_show(std::move(cues));
    model::TimecodeSource desk;
    desk.id = "desk";
    desk.name = "Desk";
    desk.kind = model::TimecodeKind::Input;
    desk.host = "Art-Net";
    desk.fps = model::FrameRate::Fps25;
    desk.freewheel = Duration::from_seconds(1);
    project.timecode_sources = {desk};
    return project;
  }

  // The show inside a network namespace of its own, where the sender plays
  // `runs` once the show listens.
  std::unique_ptr<testing::ShowProcess> start_with_timecode(const model::Project& project,
                                                            const std::string& runs) {
    const std::string inside = "ip link set lo up || exit 1; /usr/bin/python3 " +
                               shell_quote(dir_ / "sender.py") + " " + runs +
                               R"( </dev/null >/dev/null & exec "$0" "$@")";
    return start(project, {}, {}, test::unshare_network() + " sh -c " + shell_quote(inside));
  }

  static std::vector<json> events(const std::string& printed, std::string_view kind) {
    std::vector<json> found;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("event", "") == kind) found.push_back(std::move(j));
    }
    return found;
  }

  // The fields of each log line with this message.
  static std::vector<json> logged(const std::string& printed, std::string_view message) {
    std::vector<json> found;
    for (json& line : events(printed, "log"))
      if (line["message"] == message) found.push_back(std::move(line["fields"]));
    return found;
  }

  static bool namespaces_work() {
    return dsp::testing::run(test::unshare_network() + " sh -c 'ip link set lo up' 2>/dev/null");
  }
};

TEST_F(ShowTimecode, RunningTimecodeStartsTheCueOnItsTriggerFrameAndItsEndStopsIt) {
  QV_REQUIRE_REAL(namespaces_work(), "no network namespace can be made here");
  // The desk runs 00:00:06:00 .. 00:00:12:00 and then goes quiet.
  auto show =
      start_with_timecode(project_with({bound(audio_cue("at-10s", dir_ / "10s.wav", 10), 10),
                                        bound(audio_cue("at-20s", dir_ / "10s.wav", 10), 20),
                                        audio_cue("unbound", dir_ / "10s.wav", 10)}),
                          "150:150");
  ASSERT_TRUE(show);
  // The sender waits for the show to listen and plays for six seconds; the
  // stop comes a freewheel later.
  EXPECT_TRUE(show->wait_for(R"("event":"timecode_stop")", 60s)) << show->printed();
  EXPECT_TRUE(show->wait_for(R"({"cue":"at-10s","event":"cue_ended"})")) << show->printed();
  show->send("state");
  const std::string printed = finish(*show);

  // Packets held up on a loaded machine may read as a locate inside the cue
  // and restart it; the first start is the crossing, and nothing else starts.
  const auto starts = events(printed, "timecode_start");
  ASSERT_FALSE(starts.empty()) << printed;
  for (const json& start : starts) EXPECT_EQ(start["cue"], "at-10s") << printed;
  EXPECT_EQ(starts[0]["fraction"], 0.0) << "ran through the trigger, so from the beginning";
  ASSERT_TRUE(starts[0]["source_frame"].is_number()) << printed;
  const int frame = starts[0]["source_frame"];
  EXPECT_GE(frame, 10 * kFps);
  // A pass every 10 ms sees the crossing at once; half a second is left for
  // a busy machine.
  EXPECT_LE(frame, 10 * kFps + kFps / 2);

  // Still playing when the desk's clock ran out: the follower stops what it
  // started, with the settings' stop fade.
  const auto stops = events(printed, "timecode_stop");
  ASSERT_EQ(stops.size(), 1u) << printed;
  EXPECT_EQ(stops[0]["cue"], "at-10s");
  const auto stopping = logged(printed, "stopping cue");
  ASSERT_FALSE(stopping.empty()) << printed;
  EXPECT_EQ(stopping.back()["fade_ms"], "1000");
  const auto state = events(printed, "state");
  ASSERT_EQ(state.size(), 1u) << printed;
  EXPECT_TRUE(state[0]["cues"].empty()) << printed;
}

TEST_F(ShowTimecode, LocateIntoACueChasesItFromTheMatchingPoint) {
  QV_REQUIRE_REAL(namespaces_work(), "no network namespace can be made here");
  // 00:00:00:00 for three seconds, then a locate to 00:00:12:00 that runs
  // for three more.
  auto show = start_with_timecode(
      project_with({bound(audio_cue("chase", dir_ / "30s.wav", 30), 10)}), "0:75 300:75");
  ASSERT_TRUE(show);
  EXPECT_TRUE(show->wait_for(R"("event":"timecode_start")", 60s)) << show->printed();
  EXPECT_TRUE(show->wait_for("cue playback scheduled")) << show->printed();
  const std::string printed = finish(*show);

  const auto starts = events(printed, "timecode_start");
  ASSERT_FALSE(starts.empty()) << printed;
  EXPECT_EQ(starts[0]["cue"], "chase");
  ASSERT_TRUE(starts[0]["source_frame"].is_number()) << printed;
  const int frame = starts[0]["source_frame"];
  EXPECT_GE(frame, 12 * kFps);
  EXPECT_LE(frame, 12 * kFps + kFps / 2);
  // 2 s into a 30 s cue, plus the frames the desk moved on before the pass.
  const double fraction = starts[0]["fraction"];
  EXPECT_NEAR(fraction, (frame - 10.0 * kFps) / kFps / 30.0, 1e-9);
  // The scheduler played it from there.
  const auto scheduled = logged(printed, "cue playback scheduled");
  ASSERT_FALSE(scheduled.empty()) << printed;
  EXPECT_NEAR(std::stod(scheduled[0]["position"].get<std::string>()), fraction, 1e-9);
}

TEST_F(ShowTimecode, GoTrackPlaysItsTargetFromTheStartOverride) {
  model::GoTrack go;
  go.mode = model::GoMode::PlayCue;
  go.target = "target";
  go.startoverride = Duration::from_seconds(5);
  model::Track go_track;
  go_track.id = "go";
  go_track.name = "go";
  go_track.kind = go;
  model::Cue trigger;
  trigger.id = "trigger";
  trigger.name = "trigger";
  trigger.tracks = {go_track};
  auto project = project_with({trigger, audio_cue("target", dir_ / "10s.wav", 10)});
  project.timecode_sources.clear();  // nothing listens on the host's network
  auto show = start(project);
  ASSERT_TRUE(show);
  show->send("go 0");
  // The trigger cue's, then its target's.
  EXPECT_TRUE(show->wait_for("cue playback scheduled", testing::kEventLimit, 2)) << show->printed();
  show->send("state");
  const std::string printed = finish(*show);

  // Half way into the 10 s cue.
  std::vector<json> scheduled;
  for (json& fields : logged(printed, "cue playback scheduled"))
    if (fields["cue"] == "target") scheduled.push_back(std::move(fields));
  ASSERT_EQ(scheduled.size(), 1u) << printed;
  EXPECT_EQ(scheduled[0]["position"], "0.5");
}

TEST_F(ShowTimecode, LtcHeardFromANullSinkStartsItsCueOnceAndItsFreewheelStopsIt) {
  test::PulseServer server({"sink_name=qv_ltc rate=48000 format=float32le channels=1"});
  QV_REQUIRE_PULSE(server);
  // 00:00:08:00 .. 00:00:11:24; the cue is bound to 00:00:10:00 and lasts
  // longer than the signal and its freewheel.
  constexpr std::int64_t kFirst = 8 * kFps;
  constexpr std::int64_t kCount = 4 * kFps;
  constexpr std::int64_t kTrigger = 10 * kFps;
  constexpr auto kFreewheel = 2s;
  const auto ltc = dir_ / "ltc.raw";
  {
    const std::vector<float> signal = libltc_signal(kFirst, kCount);
    std::ofstream(ltc, std::ios::binary)
        .write(reinterpret_cast<const char*>(signal.data()),
               static_cast<std::streamsize>(signal.size() * sizeof(float)));
  }
  model::Project project =
      testing::virtual_show({bound(audio_cue("at-10s", dir_ / "30s.wav", 30), 10)});
  model::TimecodeSource desk;
  desk.id = "desk";
  desk.name = "Desk LTC";
  desk.kind = model::TimecodeKind::Input;
  desk.host = "PulseAudio";
  desk.device = "pulse:qv_ltc.monitor";
  desk.fps = model::FrameRate::Fps25;
  desk.freewheel = Duration::from_seconds(2);
  project.timecode_sources = {desk};
  const auto pulse = server.dir();
  auto show = start(
      project, {},
      {"HOME=" + (pulse / "home").string(), "XDG_RUNTIME_DIR=" + (pulse / "runtime").string(),
       "PULSE_RUNTIME_PATH=" + (pulse / "runtime").string(), "PULSE_SERVER=" + server.address()});
  ASSERT_TRUE(show);
  ASSERT_TRUE(show->wait_for("ltc input started")) << show->printed();

  test::Child player = server.spawn({"paplay", "--device=qv_ltc", "--raw", "--format=float32le",
                                     "--rate=48000", "--channels=1", ltc.string()},
                                    dir_ / "paplay.out");
  ASSERT_TRUE(player.running());
  const auto started = show->wait_for(R"("event":"timecode_start")");
  ASSERT_TRUE(started) << show->printed();
  const auto stopped = show->wait_for(R"("event":"timecode_stop")");
  ASSERT_TRUE(stopped) << show->printed();
  EXPECT_EQ(player.wait_for(30s), 0);
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;

  const auto starts = events(printed, "timecode_start");
  ASSERT_EQ(starts.size(), 1u) << printed;
  EXPECT_EQ(starts[0]["cue"], "at-10s");
  EXPECT_EQ(starts[0]["fraction"], 0.0) << "ran through the trigger, so from the beginning";
  ASSERT_TRUE(starts[0]["source_frame"].is_number()) << printed;
  const std::int64_t frame = starts[0]["source_frame"];
  EXPECT_LE(std::llabs(frame - kTrigger), 2) << printed;
  const auto stops = events(printed, "timecode_stop");
  ASSERT_EQ(stops.size(), 1u) << printed;
  EXPECT_EQ(stops[0]["cue"], "at-10s");
  EXPECT_FALSE(logged(printed, "cue playback scheduled").empty()) << printed;

  // The end of the last frame on the show's own timeline: the start line
  // was printed while the clock read `frame`, and LTC runs in real time.
  const auto last_frame_ended = *started + (kFirst + kCount - frame) * 40ms;
  const auto freewheeled =
      std::chrono::duration_cast<std::chrono::milliseconds>(*stopped - last_frame_ended);
  EXPECT_NEAR(freewheeled.count(), std::chrono::milliseconds(kFreewheel).count(), 200) << printed;
}

}  // namespace
}  // namespace qv::show
