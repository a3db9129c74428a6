// `qvtool show` on a private PulseAudio server whose sinks and server go
// away for a while: a sink the server's idle module would suspend, one a
// client suspends mid-cue, and the server restarting around a GO. Every track writes its frame
// index, so each frame recorded from a sink's monitor or the Virtual device's
// capture tells which frame of the file it is: the other outputs must play
// every frame once, in order, whatever happens to the one in trouble.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "platform/pulse_server.h"
#include "show/fixture.h"

namespace qv::show::outage {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRateHz = 48000;
constexpr std::uint64_t kFrames = kRateHz;  // the index file's length
constexpr float kScale = 1 << 18;           // frame n is written as (n + 1) / 2^18
constexpr const char* kSinkFormat = " rate=48000 format=float32le channels=2";
// The keys of the outputs on the sinks "qv_one" and "qv_two".
constexpr const char* kOne = "PulseAudio-pulse:qv_one";
constexpr const char* kTwo = "PulseAudio-pulse:qv_two";

// The harness's device buffer, eight times the default: a stream then
// queues 170 ms or more beyond its sink, which a machine busy with other
// tests does not run dry. What these tests check does not depend on the
// latency.
constexpr std::uint32_t kBufferFrames = 4096;
const std::vector<std::string> kLongBuffers = {"--buffer-size", std::to_string(kBufferFrames)};

// The frames of a play of the index file that are written as they are, from
// the end of the start ramp (frame 0 silent, frame k at √(k/256) of its
// value) on; the last 255 follow under the track's end fade, each below its
// own value.
constexpr std::uint64_t kRamped = 256;
constexpr std::uint64_t kExact = kFrames - 255;

// One play of the index file in a recording.
struct Play {
  std::uint64_t lost = 0;  // frames skipped inside it
  std::size_t gaps = 0;    // places where frames were skipped
};

// What a recording's left channel (interleaved stereo `samples`) holds: the
// plays of the index file, each from its first frame to the end of its fade
// in order, none doubled and no silence inside; `fault` says where a frame
// broke that, which ends the reading.
struct Heard {
  std::vector<Play> plays;
  std::string fault;
};

Heard heard(const std::vector<float>& samples) {
  Heard heard;
  std::uint64_t next = 0;  // the frame of the file due next
  bool playing = false;
  for (std::size_t r = 0; r < samples.size() / 2; ++r) {
    const float v = samples[2 * r];
    const std::string at = "recorded frame " + std::to_string(r) + ", play " +
                           std::to_string(heard.plays.size() + (playing ? 0 : 1)) + ": ";
    if (!playing && v != 0.0f) {
      // Its silent frame 0 came just before.
      heard.plays.emplace_back();
      playing = true;
      next = 1;
    }
    if (playing && next < kRamped) {
      const float want =
          std::sqrt(static_cast<float>(next) / 256.0f) * (static_cast<float>(next + 1) / kScale);
      if (std::abs(v - want) > want * 1e-5f) {
        heard.fault = at + "frame " + std::to_string(next) + " of the start ramp is not its value";
        return heard;
      }
      ++next;
      continue;
    }
    if (playing && next >= kExact) {
      // Its last frames may fade to nothing.
      if (v < 0.0f || v > static_cast<float>(next + 1) / kScale) {
        heard.fault = at + "frame " + std::to_string(next) + " of the end fade is louder than it";
        return heard;
      }
      if (++next == kFrames) playing = false;
      continue;
    }
    if (v == 0.0f) {
      if (!playing) continue;
      std::size_t end = r;
      while (end < samples.size() / 2 && samples[2 * end] == 0.0f) ++end;
      heard.fault = at + std::to_string(end - r) + " frames of silence where frame " +
                    std::to_string(next) + " was due, then " +
                    (end < samples.size() / 2
                         ? "frame " + std::to_string(std::lround(samples[2 * end] * kScale) - 1)
                         : std::string("the end"));
      return heard;
    }
    const auto frame = static_cast<std::int64_t>(std::lround(v * kScale)) - 1;
    if (frame < 0 || static_cast<float>(frame + 1) / kScale != v) {
      heard.fault = at + "no frame of the file";
      return heard;
    }
    if (frame < static_cast<std::int64_t>(next)) {
      heard.fault = at + "frame " + std::to_string(frame) + " again where frame " +
                    std::to_string(next) + " was due";
      return heard;
    } else if (frame > static_cast<std::int64_t>(next)) {
      heard.plays.back().lost += static_cast<std::uint64_t>(frame) - next;
      ++heard.plays.back().gaps;
    }
    next = static_cast<std::uint64_t>(frame) + 1;
  }
  if (playing) heard.fault = "the last play ends after frame " + std::to_string(next - 1);
  return heard;
}

std::string said(const Heard& heard) {
  std::string text = std::to_string(heard.plays.size()) + " plays heard";
  for (const Play& play : heard.plays)
    text +=
        "; " + std::to_string(play.lost) + " frames lost in " + std::to_string(play.gaps) + " gaps";
  return heard.fault.empty() ? text : text + "; then " + heard.fault;
}

// The index file, and the project's outputs as a test gives them.
class ShowPulseOutage : public testing::ShowTest {
 protected:
  void SetUp() override {
    testing::ShowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(dsp::testing::make_audio(dir_ / "index.wav", "aevalsrc='(n+1)/262144':s=48000:d=1",
                                         "-c:a pcm_f32le"));
  }

  static model::Output pulse_output(const std::string& id, const std::string& name,
                                    const std::string& sink) {
    model::Output output = testing::virtual_main_output();
    output.id = id;
    output.name = name;
    output.type = "PulseAudio";
    output.device = "pulse:" + sink;
    return output;
  }

  // A cue `id` playing the index file on each output of `outputs` at once.
  model::Cue cue_on(const std::string& id, const std::vector<std::string>& outputs) const {
    model::Cue cue;
    cue.id = id;
    cue.name = id;
    for (const std::string& output : outputs) {
      model::Track track = testing::file_track(id + "-" + output, dir_ / "index.wav", 1, kFrames);
      track.trigger = cue.tracks.empty() ? model::Trigger::AfterPreviousWithDelay
                                         : model::Trigger::WithPreviousWithDelay;
      track.audio()->output = output;
      cue.tracks.push_back(std::move(track));
    }
    return cue;
  }

  // The state of each sink as the server lists it ("RUNNING", "IDLE",
  // "SUSPENDED"), by name.
  static std::string sink_state(const test::PulseServer& server, const std::string& sink) {
    std::string sinks;
    server.pactl({"list", "short", "sinks"}, &sinks);
    std::istringstream lines(sinks);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string index, name, driver, spec, channels, rate, state;
      words >> index >> name >> driver >> spec >> channels >> rate >> state;
      if (name == sink) return state;
    }
    return {};
  }

  // Waits until the server lists `sink` in `state`.
  static bool sink_becomes(const test::PulseServer& server, const std::string& sink,
                           const std::string& state) {
    for (const auto end = std::chrono::steady_clock::now() + testing::kEventLimit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
      if (sink_state(server, sink) == state) return true;
    }
    return false;
  }

  // What one attempt found wrong (nothing when all was right), and the
  // underruns the server logged while it was recorded.
  struct Attempt {
    std::string wrong;
    std::size_t underruns = 0;
  };

  // Runs `attempt` (given its number, for its file names) until it finds
  // nothing wrong, at most three times. A loaded machine may starve the sound
  // server, which then runs a stream dry and plays silence in a track: an
  // attempt is tried again only when the server logged an underrun during
  // it; one without fails at once.
  void until_right(const std::function<Attempt(std::size_t)>& attempt) {
    std::vector<std::string> dry_runs;
    for (std::size_t n = 0; n < 3; ++n) {
      const Attempt got = attempt(n);
      if (HasFatalFailure() || got.wrong.empty()) return;
      const std::string said =
          got.wrong + "\n" + std::to_string(got.underruns) + " underruns in the server's log";
      ASSERT_GT(got.underruns, 0u) << said;
      dry_runs.push_back(said);
    }
    FAIL() << "the server ran a stream dry in every attempt\n" << dry_runs[0];
  }

  // Quits the harness once what it rendered on each output of `keys` has
  // reached the sink, and then the recorders once the sink's last blocks
  // reached them; what the harness printed.
  std::string finish_heard(testing::ShowProcess& show, const std::vector<std::string>& keys,
                           std::vector<std::pair<test::Child*, std::filesystem::path>> recorders) {
    for (const std::string& key : keys)
      EXPECT_TRUE(show.play_for(key, kRateHz / 5)) << show.printed();
    std::string printed = finish(show);
    EXPECT_EQ(exit_status(), 0) << printed;
    for (auto& [recorder, recording] : recorders) {
      EXPECT_TRUE(test::wait_for_file_size(
          recording, std::filesystem::file_size(recording) + test::stereo_f32_bytes(0.3)));
      recorder->stop();
    }
    return printed;
  }
};

// The server's idle module suspends a sink that plays no stream, but never
// one an output plays on: the output's stream runs while it sounds nothing,
// and a GO then is heard whole.
TEST_F(ShowPulseOutage, TheIdleModuleNeverSuspendsASinkAnOutputPlaysOn) {
  test::PulseServer server({std::string("sink_name=qv_one") + kSinkFormat,
                            std::string("sink_name=qv_spare") + kSinkFormat});
  QV_REQUIRE_PULSE(server);
  ASSERT_EQ(server.pactl({"load-module", "module-suspend-on-idle", "timeout=1"}), 0);
  model::Project project;
  project.outputs = {pulse_output("one", "One", "qv_one")};
  project.cues = {cue_on("cue", {"one"})};
  until_right([&](std::size_t n) {
    Attempt attempt;
    EXPECT_TRUE(sink_becomes(server, "qv_one", "SUSPENDED"));
    auto show = start(project, kLongBuffers, testing::pulse_client_vars(server));
    if (!show) return attempt;
    EXPECT_TRUE(testing::sink_plays(*show, kOne)) << show->printed();
    // Twice the module's timeout after the spare sink went: the output's
    // sink still runs, and the output's clock moves.
    EXPECT_TRUE(sink_becomes(server, "qv_spare", "SUSPENDED"));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(sink_state(server, "qv_one"), "RUNNING") << show->printed();
    EXPECT_TRUE(show->play_for(kOne, kRateHz / 5)) << show->printed();
    const auto recording = dir_ / ("one-" + std::to_string(n) + ".raw");
    auto parec = server.record_monitor("qv_one", recording);
    EXPECT_TRUE(parec) << "the monitor delivered nothing";
    if (!parec) return attempt;
    EXPECT_TRUE(testing::sink_plays(*show, kOne)) << show->printed();
    const std::size_t underruns = server.underruns();
    show->send("go 0");
    EXPECT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show->printed();
    const std::string printed = finish_heard(*show, {kOne}, {{&*parec, recording}});
    attempt.underruns = server.underruns() - underruns;
    const Heard one = heard(testing::recorded_stereo(recording));
    if (!one.fault.empty() || one.plays.size() != 1 || one.plays[0].lost != 0)
      attempt.wrong = "one: " + said(one) + "\n" + printed;
    else if (printed.find("Audio dropouts") != std::string::npos)
      attempt.wrong = "a dropout was told\n" + printed;
    return attempt;
  });
}

// A cue plays on two outputs when a client suspends the second's sink, and
// resumes it 0.3 s later. The server holds the stream meanwhile, but drops
// what the sink had already taken of it: that is told as a dropout of the
// second output. The first plays every frame, and both play a later GO
// whole. A suspension while the output sounds nothing cuts no sound and is
// not told.
TEST_F(ShowPulseOutage, ASinkSuspendedMidCueIsToldAndTheOtherOutputLosesNoFrame) {
  test::PulseServer server({std::string("sink_name=qv_one") + kSinkFormat,
                            std::string("sink_name=qv_two") + kSinkFormat});
  QV_REQUIRE_PULSE(server);
  model::Project project;
  project.outputs = {pulse_output("one", "One", "qv_one"), pulse_output("two", "Two", "qv_two")};
  project.cues = {cue_on("both", {"one", "two"})};
  until_right([&](std::size_t n) {
    Attempt attempt;
    const std::filesystem::path recordings[] = {dir_ / ("one-" + std::to_string(n) + ".raw"),
                                                dir_ / ("two-" + std::to_string(n) + ".raw")};
    auto parec_one = server.record_monitor("qv_one", recordings[0]);
    auto parec_two = server.record_monitor("qv_two", recordings[1]);
    EXPECT_TRUE(parec_one && parec_two) << "a monitor delivered nothing";
    if (!parec_one || !parec_two) return attempt;
    auto show = start(project, kLongBuffers, testing::pulse_client_vars(server));
    if (!show) return attempt;
    EXPECT_TRUE(testing::sink_plays(*show, kOne) && testing::sink_plays(*show, kTwo))
        << show->printed();
    const std::size_t underruns = server.underruns();

    EXPECT_EQ(server.pactl({"suspend-sink", "qv_two", "1"}), 0);
    EXPECT_TRUE(show->play_for(kOne, kRateHz / 5)) << show->printed();
    EXPECT_EQ(server.pactl({"suspend-sink", "qv_two", "0"}), 0);
    EXPECT_TRUE(testing::sink_plays(*show, kTwo)) << show->printed();

    show->send("go 0");
    EXPECT_TRUE(show->wait_for(R"({"cue":"both","event":"cue_playing"})")) << show->printed();
    EXPECT_TRUE(show->play_for(kOne, kRateHz * 3 / 10)) << show->printed();
    EXPECT_EQ(server.pactl({"suspend-sink", "qv_two", "1"}), 0);
    EXPECT_TRUE(show->play_for(kOne, kRateHz * 3 / 10)) << show->printed();
    EXPECT_EQ(server.pactl({"suspend-sink", "qv_two", "0"}), 0);
    EXPECT_TRUE(show->wait_for(R"({"cue":"both","event":"cue_ended"})")) << show->printed();
    EXPECT_TRUE(show->wait_for("Audio dropouts on Two: ")) << show->printed();
    show->send("go 0");
    EXPECT_TRUE(show->wait_for(R"({"cue":"both","event":"cue_ended"})", testing::kEventLimit, 2))
        << show->printed();
    const std::string printed = finish_heard(
        *show, {kOne, kTwo}, {{&*parec_one, recordings[0]}, {&*parec_two, recordings[1]}});
    attempt.underruns = server.underruns() - underruns;

    const Heard one = heard(testing::recorded_stereo(recordings[0]));
    const Heard two = heard(testing::recorded_stereo(recordings[1]));
    const auto told = printed.find("Audio dropouts on Two: 1 buffer");
    // The second loses only what its sink held when it stopped, in one
    // piece; the first loses nothing. Told once, for the suspension that
    // cut sound, and nothing else.
    const bool right = one.fault.empty() && two.fault.empty() && one.plays.size() == 2 &&
                       two.plays.size() == 2 && one.plays[0].lost + one.plays[1].lost == 0 &&
                       two.plays[0].gaps <= 1 && two.plays[0].lost <= 2 * kBufferFrames &&
                       two.plays[1].lost == 0 && told != std::string::npos &&
                       told > printed.find(R"({"cue":"both","event":"cue_playing"})") &&
                       printed.find("Audio dropouts on One") == std::string::npos &&
                       printed.find("Audio output lost") == std::string::npos;
    if (!right) attempt.wrong = "one: " + said(one) + "\ntwo: " + said(two) + "\n" + printed;
    return attempt;
  });
}

// The server goes away with a show on two outputs, one on the server and a
// Virtual one, and a GO comes before it is back: the Virtual output plays
// the cue whole, the PulseAudio one is told lost and, once the server is
// back, ready; a later GO is heard whole on both.
TEST_F(ShowPulseOutage, AGoWhileTheServerRestartsPlaysWholeOnTheOtherOutput) {
  test::PulseServer server({std::string("sink_name=qv_one") + kSinkFormat});
  QV_REQUIRE_PULSE(server);
  model::Project project;
  project.outputs = {testing::virtual_main_output(), pulse_output("one", "One", "qv_one")};
  project.cues = {cue_on("during", {"main", "one"}), cue_on("after", {"main", "one"})};
  until_right([&](std::size_t n) {
    Attempt attempt;
    auto show = start(project, kLongBuffers, testing::pulse_client_vars(server));
    if (!show) return attempt;
    EXPECT_TRUE(testing::sink_plays(*show, kOne)) << show->printed();

    server.stop();
    show->send("go 0");
    EXPECT_TRUE(show->wait_for(R"({"cue":"during","event":"cue_ended"})")) << show->printed();
    EXPECT_TRUE(show->wait_for(R"("level":2,"message":"Audio output lost: One")"))
        << show->printed();
    EXPECT_TRUE(server.restart()) << server.why();
    EXPECT_TRUE(show->wait_for(R"("level":0,"message":"Audio output ready: One")"))
        << show->printed();

    const auto recording = dir_ / ("one-" + std::to_string(n) + ".raw");
    auto parec = server.record_monitor("qv_one", recording);
    EXPECT_TRUE(parec) << "the monitor delivered nothing";
    if (!parec) return attempt;
    EXPECT_TRUE(testing::sink_plays(*show, kOne)) << show->printed();
    show->send("go 1");
    EXPECT_TRUE(show->wait_for(R"({"cue":"after","event":"cue_ended"})")) << show->printed();
    const std::string printed =
        finish_heard(*show, {testing::kVirtualMain, kOne}, {{&*parec, recording}});
    attempt.underruns = server.underruns();  // since the restart

    // The Virtual device renders on its own clock, never starved by the
    // server: both its plays are whole in every attempt.
    const Heard main = heard(captured_stereo());
    EXPECT_TRUE(main.fault.empty() && main.plays.size() == 2 && main.plays[0].lost == 0 &&
                main.plays[1].lost == 0)
        << "main: " << said(main) << "\n"
        << printed;
    const Heard one = heard(testing::recorded_stereo(recording));
    if (!one.fault.empty() || one.plays.size() != 1 || one.plays[0].lost != 0)
      attempt.wrong = "one: " + said(one) + "\n" + printed;
    return attempt;
  });
}

}  // namespace
}  // namespace qv::show::outage
