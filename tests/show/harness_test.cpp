// `qvtool show` end to end on the Virtual host: a project with two cues is
// played from standard-input commands, the device's WAV capture is decoded
// by ffmpeg, and the clicks in it must sit exactly where the cues put them.
// With --bridge-port it listens for plug-in bridge instances on loopback.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "model/track_gain_shape.h"
#include "output/bridge_registry.h"
#include "platform/pulse_server.h"
#include "project/project_file.h"
#include "proto/bridge_proto.h"
#include "real_component.h"
#include "show/fixture.h"
#include "timecode/ltc_encoder.h"
#include "timecode/ltc_signal.h"

namespace qv::show {
namespace {

using namespace std::chrono_literals;
using testing::pulse_client_vars;
using testing::recorded_stereo;
using testing::sink_plays;

constexpr std::uint32_t kRateHz = 48000;
constexpr std::uint64_t kClickFrame = 1000;  // inside each half-second file
constexpr std::uint64_t kMarkerFrame = 2000;
// The key of the output on the private server's sink "qv_show".
constexpr const char* kPulseMain = "PulseAudio-pulse:qv_show";
// And of the second sink "qv_two" where a test has one.
constexpr const char* kPulseTwo = "PulseAudio-pulse:qv_two";

model::Track click_track(std::string id, const std::filesystem::path& file, model::Trigger trigger,
                         model::Duration delay) {
  model::Track track = testing::file_track(std::move(id), file, 1, kRateHz / 2);
  track.trigger = trigger;
  track.delay = delay;
  return track;
}

class ShowHarness : public testing::ShowTest {
 protected:
  void SetUp() override {
    testing::ShowTest::SetUp();
    if (IsSkipped()) return;
    for (const auto& [name, frame, value, seconds] :
         {std::tuple{"click.wav", kClickFrame, "0.5", "0.5"},
          {"inverted.wav", kClickFrame, "-0.5", "0.5"},
          {"marker.wav", kMarkerFrame, "0.25", "0.5"},
          {"long.wav", kClickFrame, "0.5", "10"}}) {
      ASSERT_TRUE(dsp::testing::make_audio(
          dir_ / name,
          "aevalsrc='if(eq(n," + std::to_string(frame) + ")," + value + ",0)':s=48000:d=" + seconds,
          "-c:a pcm_f32le"));
    }
  }

  model::Project project_with(std::vector<model::Track> tracks) {
    model::Cue cue;
    cue.id = "cue";
    cue.name = "Cue";
    cue.tracks = std::move(tracks);
    return testing::virtual_show({cue});
  }

  // The output's buffer dropouts as a fresh status pass counted them.
  static std::uint32_t buffer_dropouts(testing::ShowProcess& show) {
    const std::size_t before = show.count(R"("event":"outputs")");
    show.send("state");
    EXPECT_TRUE(show.wait_for(R"("event":"outputs")", testing::kEventLimit, before + 1));
    std::uint32_t count = 0;
    std::istringstream lines(show.printed());
    for (std::string line; std::getline(lines, line);) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_object() && json.value("event", "") == "outputs")
        count = json["outputs"][0]["errors"]["buffer"].get<std::uint32_t>();
    }
    return count;
  }

  // Frames of the left channel louder than `threshold`.
  static std::vector<std::size_t> loud_frames(const std::vector<float>& samples,
                                              float threshold = 0.05f) {
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
      if (std::abs(samples[i]) > threshold) frames.push_back(i / 2);
    }
    return frames;
  }
};

// `stress-ng --cpu <cores>` for at most `seconds`, stopped with the object.
class CpuLoad {
 public:
  explicit CpuLoad(int seconds) {
    // The cores this test may run on, as `nproc` counts them: under taskset
    // the machine's whole count would put several workers on each core.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    const std::string cores = std::to_string(std::max(1, usable));
    const std::string limit = std::to_string(seconds) + "s";
    const char* argv[] = {"stress-ng", "--quiet",     "--cpu", cores.c_str(),
                          "--timeout", limit.c_str(), nullptr};
    if (posix_spawnp(&pid_, "stress-ng", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0) {
      pid_ = 0;
    }
    std::this_thread::sleep_for(300ms);  // its workers are busy before the show starts
  }
  ~CpuLoad() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;
  bool running() const { return pid_ != 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = 0;
};

class ShowHarnessFrames : public ShowHarness, public ::testing::WithParamInterface<bool> {};

TEST_P(ShowHarnessFrames, TracksOfOneCueStartOnTheirPlannedFrames) {
  std::optional<CpuLoad> load;
  if (GetParam()) {
    load.emplace(60);
    QV_REQUIRE_REAL(load->running(), "stress-ng does not run");
  }
  // Each cue has a marker click of 0.25 at frame 2000 of its file, started
  // with its other tracks: the click (0.5 at frame 1000) must sound exactly
  // 1000 frames before the marker, alone and inverted alone, and must cancel
  // to silence beside its inverted copy. The last cue has a second click
  // 1.5 s after the first.
  const auto marker = [&] {
    return click_track("marker", dir_ / "marker.wav", model::Trigger::WithPreviousWithDelay, {});
  };
  const auto with = [](std::string id, std::vector<model::Track> tracks) {
    model::Cue cue;
    cue.id = id;
    cue.name = std::move(id);
    cue.tracks = std::move(tracks);
    return cue;
  };
  const model::Trigger after = model::Trigger::AfterPreviousWithDelay;
  const model::Trigger with_previous = model::Trigger::WithPreviousWithDelay;
  const auto project = testing::virtual_show(
      {with("click", {click_track("click", dir_ / "click.wav", after, {}), marker()}),
       with("inverted", {click_track("inverted", dir_ / "inverted.wav", after, {}), marker()}),
       with("pair", {click_track("click", dir_ / "click.wav", after, {}),
                     click_track("inverted", dir_ / "inverted.wav", with_previous, {}), marker()}),
       with("delayed", {click_track("first", dir_ / "click.wav", after, {}),
                        click_track("second", dir_ / "click.wav", with_previous,
                                    model::Duration(1, 500'000'000))})});
  // Each cue goes once the one before it has ended, so their samples come
  // in cue order.
  auto show = start(project);
  ASSERT_TRUE(show);
  for (std::size_t i = 0; i < project.cues.size(); ++i) {
    show->send("go " + std::to_string(i));
    if (i + 1 == project.cues.size()) show->send("state");
    EXPECT_TRUE(show->wait_for(R"({"cue":")" + project.cues[i].id + R"(","event":"cue_ended"})"))
        << show->printed();
  }
  const std::string printed = finish(*show);
  const std::vector<float> samples = captured_stereo();
  EXPECT_NE(printed.find("\"kind\":\"audio\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("cue playback scheduled"), std::string::npos) << printed;

  std::vector<std::pair<std::size_t, float>> loud;  // every sample above 1e-6, left channel
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    if (std::abs(samples[i]) > 1e-6f) loud.emplace_back(i / 2, samples[i]);
  }
  const std::vector<float> values = {0.5f, 0.25f, -0.5f, 0.25f, 0.25f, 0.5f, 0.5f};
  ASSERT_EQ(loud.size(), values.size()) << printed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_NEAR(loud[i].second, values[i], 1e-3f)
        << "loud sample " << i << " at frame " << loud[i].first;
  }
  EXPECT_EQ(loud[1].first - loud[0].first, 1000u) << "the click alone";
  EXPECT_EQ(loud[3].first - loud[2].first, 1000u) << "the inverted click alone";
  EXPECT_EQ(loud[6].first - loud[5].first, 72000u) << "the delayed click";
}

INSTANTIATE_TEST_SUITE_P(ShowHarness, ShowHarnessFrames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AllCoresBusy" : "Quiet"; });

TEST_F(ShowHarness, ALoopingCuesNextPassStartsOnTheFrameAfterItsLast) {
  // The half-second file has its click at frame 1000: passes that follow
  // each other without a gap put the clicks exactly one file length apart.
  auto project = project_with(
      {click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {})});
  project.cues[0].loop = true;
  auto show = start(project);
  ASSERT_TRUE(show);
  show->send("go 0");
  // Each pass hands the next one over as it begins: the fifth hand-over
  // comes once four passes have played.
  EXPECT_TRUE(show->wait_for("next loop pass scheduled", testing::kEventLimit, 5))
      << show->printed();
  const std::string printed = finish(*show);
  const std::vector<float> samples = captured_stereo();
  const auto heard = loud_frames(samples, 1e-6f);
  ASSERT_GE(heard.size(), 4u) << printed;
  for (std::size_t i = 1; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i] - heard[i - 1], kRateHz / 2) << "before pass " << i << "\n" << printed;
    EXPECT_NEAR(samples[2 * heard[i]], 0.5f, 1e-3f) << "pass " << i;
  }
}

// A show another build wrote, with checksum texts that do not read and
// command families and types this build names otherwise, opens and plays
// every track.
TEST_F(ShowHarness, AShowWithUnreadableChecksumsAndForeignCommandsOpensAndPlays) {
  const auto after = model::Trigger::AfterPreviousWithDelay;
  const auto control = [](std::string id, model::Command command) {
    model::Track track;
    track.id = id;
    track.name = std::move(id);
    track.trigger = model::Trigger::WithPreviousWithDelay;
    track.kind = model::ControlTrack{.device = {}, .command = std::move(command)};
    return track;
  };
  const auto project = project_with({
      click_track("a", dir_ / "click.wav", after, {}),
      click_track("b", dir_ / "click.wav", after, {}),
      click_track("c", dir_ / "click.wav", after, {}),
      control("osc", model::Resolume{"/go"}),
      control("chamsys", model::Resolume{"/x"}),
      control("desk", model::GrandMa{model::GrandMaCustom{"Go Exec 1"}}),
  });
  std::string text = project::project_to_xml(project);
  const auto replace_first = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  for (const char* checksum : {"-BEEF", "", "1BEEF0000"}) {
    replace_first(R"(checksum="00000000")", "checksum=\"" + std::string(checksum) + "\"");
  }
  replace_first(R"(cmd_family="Resolume")", R"(cmd_family="Osc")");
  replace_first(R"(cmd_family="Resolume")", R"(cmd_family="ChamSys")");
  replace_first(R"(cmd_type="Custom" cmd_value="Go Exec 1")",
                R"(cmd_type="custom" cmd_value="Go Exec 1")");
  const auto file = dir_ / "foreign.qvproject";
  std::ofstream(file) << text;
  std::filesystem::create_directories(dir_ / "out");

  testing::ShowProcess show(qvtool_, file, dir_.path(), {"--wav-dir", (dir_ / "out").string()});
  ASSERT_TRUE(show.wait_for(R"({"event":"ready"})", 60s)) << show.printed();
  show.send("go 0");
  EXPECT_TRUE(show.wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show.printed();
  const std::string printed = finish(show);
  EXPECT_EQ(exit_status(), 0) << printed;
  const auto heard = loud_frames(captured_stereo(), 1e-6f);
  ASSERT_EQ(heard.size(), 3u) << printed;
  EXPECT_EQ(heard[1] - heard[0], kRateHz / 2);
  EXPECT_EQ(heard[2] - heard[1], kRateHz / 2);
}

struct LateLoop {
  const char* name;
  int hold_ms;  // how long the GO's hand-over is held after its frame base was placed
};

class ShowHarnessLateLoop : public ShowHarness, public ::testing::WithParamInterface<LateLoop> {};

TEST_P(ShowHarnessLateLoop, EverySeamOfALoopWhoseFirstPassStartedLateIsExact) {
  // The GO's tracks reach the render routine after their frame base, every
  // time: the first pass moves whole, and every later pass must move with
  // it, so the clicks stay exactly one file length apart.
  auto project = project_with(
      {click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {})});
  project.cues[0].loop = true;
  auto show = start(project, {"--hold-go-handover", std::to_string(GetParam().hold_ms)});
  ASSERT_TRUE(show);
  show->send("go 0");
  EXPECT_TRUE(show->wait_for("next loop pass scheduled", testing::kEventLimit, 5))
      << show->printed();
  const std::string printed = finish(*show);
  EXPECT_NE(printed.find("track started late"), std::string::npos) << printed;
  const std::vector<float> samples = captured_stereo();
  const auto heard = loud_frames(samples, 1e-6f);
  ASSERT_GE(heard.size(), 4u) << printed;
  for (std::size_t i = 1; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i] - heard[i - 1], kRateHz / 2) << "before pass " << i << "\n" << printed;
    EXPECT_NEAR(samples[2 * heard[i]], 0.5f, 1e-3f) << "pass " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ShowHarness, ShowHarnessLateLoop,
                         ::testing::Values(LateLoop{"SomeBlocksLate", 40},
                                           LateLoop{"OverASecondLate", 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShowHarness, ALoopShorterThanABlockNeverOverlapsItselfAndSaysItsSeamsCameLate) {
  // 200 frames with a click in the middle: no next pass can be handed over
  // before such a pass has ended, so its seams cannot be kept; each pass
  // must still play whole, after the one before, and the log must say of
  // every seam that came late why: its pass started late, or the cue was
  // played again.
  ASSERT_TRUE(dsp::testing::make_audio(
      dir_ / "short.wav", "aevalsrc='if(eq(n,100),0.5,0)':s=48000:d=0.0041667", "-c:a pcm_f32le"));
  auto project = project_with({testing::file_track("short", dir_ / "short.wav", 1, 200)});
  project.cues[0].loop = true;
  auto show = start(project);
  ASSERT_TRUE(show);
  show->send("go 0");
  // Some ten passes, handed over as next passes or played again.
  EXPECT_TRUE(show->play_for(testing::kVirtualMain, kRateHz / 2)) << show->printed();
  const std::string stopping = R"("message":"stopping cue")";
  const std::string raced = "stop raced cue scheduling";
  const std::size_t stopping_before = show->count(stopping);
  const std::size_t raced_before = show->count(raced);
  show->send("stop 0");
  // The stop ends the playing pass, or meets a pass being played again
  // before it starts and drops it: either way nothing plays after it. Its
  // log line, not a cue_ended event, tells the first: a pass played again
  // and stopped between two of the harness's looks at the playing cues is
  // never printed as playing, so it is never printed as ended either.
  bool stopped = false;
  for (const auto end = std::chrono::steady_clock::now() + testing::kEventLimit;
       !stopped && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
    stopped = show->count(stopping) > stopping_before || show->count(raced) > raced_before;
  }
  EXPECT_TRUE(stopped) << show->printed();
  // The feeder tells a late start on its next pass over the track, at most
  // 20 ms after it ended.
  show->send("wait 300");
  const std::string printed = finish(*show);
  const auto heard = loud_frames(captured_stereo(), 1e-6f);
  ASSERT_GE(heard.size(), 3u) << printed;
  std::size_t late_seams = 0;
  for (std::size_t i = 1; i < heard.size(); ++i) {
    EXPECT_GE(heard[i] - heard[i - 1], 200u) << "before pass " << i << "\n" << printed;
    if (heard[i] - heard[i - 1] != 200) ++late_seams;
  }
  const std::size_t said = show->count("track started late") +
                           show->count("looping cue played again: its next pass was not ready");
  EXPECT_GE(said, late_seams) << printed;
}

TEST_F(ShowHarness, QuitWhileAControlTrackStillWaitsEndsCleanly) {
  // The control track is due in an hour: at quit its task still waits on the
  // worker threads. It is cancelled and freed, so the harness ends with
  // status 0 (under AddressSanitizer a task left behind fails it as a leak).
  model::Track later;
  later.id = "later";
  later.name = "later";
  later.kind = model::ControlTrack{};
  later.trigger = model::Trigger::WithPreviousWithDelay;
  later.delay = model::Duration::from_seconds(3600);
  const auto project = project_with(
      {click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {}),
       later});
  // A GO returns once the cue is registered.
  const std::string printed = show(project, "go 0\nstate\nquit\n");

  EXPECT_NE(printed.find(R"("id":"later","kind":"task")"), std::string::npos) << printed;
  EXPECT_EQ(exit_status(), 0) << printed;
}

TEST_F(ShowHarness, QuitWhileALoopingCuesNextPassWaitsEndsCleanly) {
  // The next pass of the looping cue is handed over at once; its control
  // track waits for its time beyond the quit and must be cancelled and
  // freed with the others.
  model::Track later;
  later.id = "later";
  later.name = "later";
  later.kind = model::ControlTrack{};
  later.trigger = model::Trigger::WithPreviousWithDelay;
  later.delay = model::Duration(0, 400'000'000);
  auto project = project_with(
      {click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {}),
       later});
  project.cues[0].loop = true;
  auto show = start(project);
  ASSERT_TRUE(show);
  show->send("go 0");
  EXPECT_TRUE(show->wait_for("next loop pass scheduled")) << show->printed();
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;
}

TEST_F(ShowHarness, FileOpensThatNeverReturnCostOnlyTheirOwnTracks) {
  // An open of any path holding "stalled" never returns, as an open on a
  // stalled network share does (O_NONBLOCK does not help there either). The
  // leak scan at exit is the sanitizer's, not the harness's quit, and takes
  // seconds on a loaded machine; quitting with tasks still waiting is
  // checked for leaks by the tests above.
  const auto stalling_open =
      testing::stalling_open_env(dir_.path(), "stalled", "for (;;) pause();", ":detect_leaks=0");
  QV_REQUIRE_REAL(stalling_open, "cannot build the stalling open() with cc");
  // A cue of more tracks whose files never open than the preparation pool
  // has threads, then a cue that must still play; quit must not wait for
  // the stuck opens.
  model::Cue stalled;
  stalled.id = "stalled";
  stalled.name = "stalled";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "stalled" + std::to_string(i);
    std::filesystem::copy_file(dir_ / "click.wav", dir_ / (name + ".wav"));
    stalled.tracks.push_back(
        click_track(name, dir_ / (name + ".wav"), model::Trigger::WithPreviousWithDelay, {}));
  }
  model::Cue playing;
  playing.id = "click";
  playing.name = "click";
  playing.tracks = {
      click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {})};
  const auto file = dir_ / "show.qvproject";  // no "stalled" in its path
  ASSERT_TRUE(project::save_project(testing::virtual_show({stalled, playing}), file));
  std::filesystem::create_directories(dir_ / "out");
  testing::ShowProcess show(qvtool_, file, dir_.path(), {"--wav-dir", (dir_ / "out").string()},
                            *stalling_open);
  // Ready once the start has given up waiting for the first cue to be
  // prepared.
  ASSERT_TRUE(show.wait_for("\"event\":\"ready\"", 60s)) << show.printed();
  // The stuck opens are given up after the open timeout (10 s), the second
  // cue's open at the latest when those queued before it are.
  // The second GO comes after the guard's interval of the first, which is
  // still opening its files then.
  show.send("go 0");
  std::this_thread::sleep_for(400ms);
  show.send("go 1");
  ASSERT_TRUE(show.wait_for(R"({"cue":"click","event":"cue_ended"})", 60s)) << show.printed();
  show.send("state");
  ASSERT_TRUE(show.wait_for("\"event\":\"state\"", 60s)) << show.printed();

  // Quit gives up the opens still stuck instead of waiting for them.
  const auto asked = std::chrono::steady_clock::now();
  const std::optional<int> status = show.quit(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "still running 60 s after quit\n" << show.printed();
  EXPECT_EQ(*status, 0) << show.printed();
  EXPECT_LE(took, 2s) << show.printed();
  EXPECT_EQ(loud_frames(captured_stereo()).size(), 1u) << "the second cue's click is missing\n"
                                                       << show.printed();
}

// A file stuck in its open for a while (a hung share) holds its cue's ready
// track no longer than a GO gives a file to open: the ready one starts on
// time, and the stuck one joins at its place once it opens, skipping what
// it missed (here its click).
TEST_F(ShowHarness, AReadyTrackStartsWithoutWaitingForItsCuesFileStuckInItsOpen) {
  const auto stalling_open = testing::stalling_open_env(dir_.path(), "stalled", "sleep(5);");
  QV_REQUIRE_REAL(stalling_open, "cannot build the stalling open() with cc");
  // Long enough to be still playing when it joins.
  std::filesystem::copy_file(dir_ / "long.wav", dir_ / "stalled.wav");
  model::Track stalled = testing::file_track("stalled", dir_ / "stalled.wav", 1, 10 * kRateHz);
  stalled.trigger = model::Trigger::WithPreviousWithDelay;
  auto show = start(project_with({click_track("click", dir_ / "click.wav",
                                              model::Trigger::AfterPreviousWithDelay, {}),
                                  stalled}),
                    {}, *stalling_open);
  ASSERT_TRUE(show);
  show->send("go 0");
  // Told by the feeder once the render routine has taken the late track in.
  ASSERT_TRUE(show->wait_for(R"("track":"stalled"},"level":"warn","message":"track started late")"))
      << show->printed();
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;
  std::smatch setup;
  ASSERT_TRUE(std::regex_search(printed, setup, std::regex(R"re("setup_ms":"([0-9]+)")re")))
      << printed;
  EXPECT_LT(std::stoul(setup[1].str()), 2000u) << "the GO waited for the stuck file\n" << printed;
  EXPECT_NE(printed.find("late track joined its cue"), std::string::npos) << printed;
  EXPECT_EQ(loud_frames(captured_stereo()).size(), 1u) << printed;
}

TEST_F(ShowHarness, ProjectWithoutAvailableOutputsPlaysNothingAndSaysSo) {
  auto project = project_with(
      {click_track("first", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {})});
  project.outputs[0].type = "NoSuchHost";
  const std::string printed = show(project, "go 0\nstate\nquit\n");
  EXPECT_NE(printed.find("\"event\":\"output_unavailable\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"event\":\"no_outputs\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("audio track skipped: no source_info / output unavailable"),
            std::string::npos)
      << printed;
}

TEST_F(ShowHarness, HostileCommandLinesAreAnsweredAndTheShowGoesOn) {
  // A line that is not UTF-8 once ended the show silently with status 0, and
  // a wait of the largest count overflowed the clock.
  const std::string printed = show(testing::virtual_show({}),
                                   "\xff\xfe go \xc0\xaf\n"
                                   "wait 9223372036854775807\n"
                                   "wait 3600001\n"
                                   "bogus \xe2\x82\n"
                                   "state\n"
                                   "quit\n");
  EXPECT_NE(printed.find(R"({"event":"error","message":"line is not UTF-8"})"), std::string::npos)
      << printed;
  for (const std::string line : {"wait 9223372036854775807", "wait 3600001"}) {
    EXPECT_NE(printed.find(R"({"event":"error","line":")" + line +
                           R"(","message":"wait longer than 3600000 ms"})"),
              std::string::npos)
        << printed;
  }
  EXPECT_NE(printed.find(R"({"cues":[],"event":"state"})"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("VST Bridge"), std::string::npos) << "no --bridge-port, no listener";
  EXPECT_EQ(exit_status(), 0) << printed;
}

TEST_F(ShowHarness, APlugInBridgeAnnouncedOnTheBridgePortIsNoticed) {
  proto::Announce announce;
  announce.instance_id = *output::parse_instance_id("5f0c6a2e-8d1b-4c3a-9e7f-2b6d4a1c0e93");
  announce.token = 1;
  announce.port = 9;  // never sent to: the show opens no bridge output here
  announce.channels = 2;
  announce.sample_rate = 48000;
  announce.name = "Stage left";
  std::vector<std::uint8_t> datagram;
  proto::encode(announce, datagram);

  // The listener on a free loopback port of the system's choosing, which
  // it logs.
  auto show = start(testing::virtual_show({}), {"--bridge-port", "0"});
  ASSERT_TRUE(show);
  const std::optional<std::uint16_t> port = testing::bridge_listener_port(*show);
  ASSERT_TRUE(port) << show->printed();
  std::atomic<bool> done{false};
  // Announces every 100 ms, as an instance does, while the show runs.
  std::thread instance([&] {
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint to(boost::asio::ip::address_v4::loopback(), *port);
    while (!done) {
      boost::system::error_code ignored;
      socket.send_to(boost::asio::buffer(datagram), to, 0, ignored);
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(show->wait_for(
      R"({"event":"notification","level":0,"message":"VST Bridge connected: Stage left"})"))
      << show->printed();
  const std::string printed = finish(*show);
  done = true;
  instance.join();
  EXPECT_EQ(exit_status(), 0) << printed;
}

TEST_F(ShowHarness, VirtualDeviceCapturesStayInsideTheWavFolder) {
  for (const std::string uid : {"../escape", "a/../../b", ".."}) {
    SCOPED_TRACE(uid);
    auto project = testing::virtual_show({});
    project.outputs[0].device = "virtual:" + uid;
    std::filesystem::remove_all(dir_ / "out");
    const std::string printed = show(project, "wait 50\nquit\n");
    EXPECT_EQ(exit_status(), 0) << printed;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".wav" && name != "click.wav" && name != "inverted.wav" &&
          name != "marker.wav" && name != "long.wav") {
        written.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
      }
    }
    std::string expected = uid;
    std::ranges::replace(expected, '/', '_');
    EXPECT_EQ(written, std::vector<std::string>{"out/" + expected + ".wav"}) << printed;
  }
}

// Runs through a private PulseAudio server with the null sink "qv_show": a
// suite of its own, so that ctest runs it beside the other harness tests
// when it has two real-time lanes.
class ShowHarnessPulse : public ShowHarness {
 protected:
  void SetUp() override {
    ShowHarness::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_.emplace(
        std::vector<std::string>{"sink_name=qv_show rate=48000 format=float32le channels=2"});
    QV_REQUIRE_PULSE(*server_);
  }

  // project_with's project, its output on the sink.
  model::Project sink_project_with(std::vector<model::Track> tracks) {
    model::Project project = project_with(std::move(tracks));
    project.outputs[0].type = "PulseAudio";
    project.outputs[0].device = "pulse:qv_show";
    return project;
  }

  // start(), the harness a client of the server.
  std::unique_ptr<testing::ShowProcess> start_on_sink(
      const model::Project& project, const std::vector<std::string>& options = {}) {
    return start(project, options, pulse_client_vars(*server_));
  }

  // What a run left: the monitor's recording (interleaved stereo), what the
  // harness printed and the underruns the server logged since the sink
  // began playing the run's stream.
  struct SinkRun {
    std::vector<float> samples;
    std::string printed;
    std::size_t underruns = 0;
  };

  // Plays `project` on the sink until a run is right, at most three times.
  // Each run records the monitor, starts the harness with `options`, waits
  // until the sink plays its stream, has `drive` send the commands (it may
  // read the run's recording, at the path it is given, as it grows), quits
  // and hands what it left to `check`, which says in `wrong` what is wrong.
  // A loaded machine may starve the sound server, which then runs the
  // stream dry: a wrong run is played again only when the server logged an
  // underrun; one without fails at once.
  void play_until_right(const model::Project& project, const std::vector<std::string>& options,
                        const std::function<void(testing::ShowProcess&,
                                                 const std::filesystem::path& recording)>& drive,
                        const std::function<void(const SinkRun&, std::string& wrong)>& check) {
    std::vector<std::string> dry_runs;
    for (std::size_t attempt = 0; attempt < 3 && dry_runs.size() == attempt; ++attempt) {
      const auto recording = dir_ / ("monitor-" + std::to_string(attempt) + ".raw");
      auto parec = server_->record_monitor("qv_show", recording);
      ASSERT_TRUE(parec) << "the monitor delivered nothing";
      auto show = start_on_sink(project, options);
      ASSERT_TRUE(show);
      EXPECT_TRUE(sink_plays(*show, kPulseMain)) << show->printed();
      const std::size_t underruns_before = server_->underruns();
      drive(*show, recording);
      SinkRun run;
      run.printed = finish(*show);
      ASSERT_EQ(exit_status(), 0) << run.printed;
      // The sink's last blocks reach the monitor: 300 ms of its own time.
      EXPECT_TRUE(test::wait_for_file_size(
          recording, std::filesystem::file_size(recording) + test::stereo_f32_bytes(0.3)));
      parec->stop();
      run.samples = recorded_stereo(recording);
      run.underruns = server_->underruns() - underruns_before;
      std::string wrong;
      check(run, wrong);
      if (HasFatalFailure()) return;
      if (wrong.empty()) continue;
      const std::string said = wrong + ", " + std::to_string(run.underruns) +
                               " underruns in the server's log\n" + run.printed;
      ASSERT_GT(run.underruns, 0u) << said;
      dry_runs.push_back(said);
    }
    ASSERT_LT(dry_runs.size(), 3u) << "the server ran the stream dry in every attempt\n"
                                   << dry_runs[0];
  }

  std::optional<test::PulseServer> server_;
};

TEST_F(ShowHarnessPulse, ACueWhoseSoundServerRestartedIsNotLeftPlayingInSilence) {
  ASSERT_TRUE(
      dsp::testing::make_audio(dir_ / "long.wav", "sine=f=440:r=48000:d=30", "-c:a pcm_f32le"));
  auto show = start_on_sink(
      sink_project_with({testing::file_track("long", dir_ / "long.wav", 1, 30 * kRateHz)}));
  ASSERT_TRUE(show);
  show->send("go 0");
  ASSERT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_playing"})")) << show->printed();
  show->send("state");
  // The server goes while the cue plays, its stream on the sink, and comes
  // back; the output reopens.
  EXPECT_TRUE(show->play_for(kPulseMain, kRateHz / 2)) << show->printed();
  std::string streams;
  server_->pactl({"list", "short", "sink-inputs"}, &streams);
  EXPECT_FALSE(streams.empty()) << show->printed();
  server_->restart();
  EXPECT_TRUE(show->wait_for("Audio output lost: its playing tracks stopped")) << show->printed();
  // Its cue ends on the tick after its track was stopped (on a busy machine
  // that tick can come after the output has reopened).
  EXPECT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show->printed();
  // Until the reopened output is in a state line.
  const std::string reopened = R"("id":"main","name":"Main","rate_hz":48000,"unavailable":false)";
  const auto end = std::chrono::steady_clock::now() + testing::kEventLimit;
  while (std::chrono::steady_clock::now() < end) {
    const std::string printed = show->settled_output();
    if (printed.find(reopened, printed.rfind(R"({"cues":)")) != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;
  // Playing before; afterwards, with the output open again, no longer
  // reported playing, and said so.
  const auto first = printed.find(R"({"cues":[{)");
  ASSERT_NE(first, std::string::npos) << printed;
  const auto last = printed.rfind(R"({"cues":)");
  ASSERT_GT(last, first) << printed;
  EXPECT_EQ(printed.compare(last, 11, R"({"cues":[],)"), 0) << printed.substr(last, 300);
  EXPECT_NE(printed.find(reopened, last), std::string::npos) << printed.substr(last);
  EXPECT_NE(printed.find("Audio output lost: its playing tracks stopped"), std::string::npos)
      << printed;
}

TEST_F(ShowHarnessPulse, ThroughAPulseAudioNullSinkIsHeardFromItsMonitor) {
  // The second cue's click and its inverted copy cancel; only its marker
  // may be heard.
  auto project = sink_project_with(
      {click_track("first", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {}),
       click_track("second", dir_ / "click.wav", model::Trigger::WithPreviousWithDelay,
                   model::Duration(1, 500'000'000))});
  model::Cue pair;
  pair.id = "pair";
  pair.name = "pair";
  pair.tracks = {
      click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {}),
      click_track("inverted", dir_ / "inverted.wav", model::Trigger::WithPreviousWithDelay, {}),
      click_track("marker", dir_ / "marker.wav", model::Trigger::WithPreviousWithDelay, {})};
  project.cues.push_back(pair);

  // The cues go one after the other; what was rendered reaches the sink
  // before the stream closes.
  const auto drive = [&](testing::ShowProcess& show, const std::filesystem::path&) {
    for (std::size_t i = 0; i < project.cues.size(); ++i) {
      show.send("go " + std::to_string(i));
      EXPECT_TRUE(show.wait_for(R"({"cue":")" + project.cues[i].id + R"(","event":"cue_ended"})"))
          << show.printed();
    }
    EXPECT_TRUE(show.play_for(kPulseMain, kRateHz / 2)) << show.printed();
  };
  // A dropped block of the monitor path shifts what follows (the Virtual
  // host test checks the exact spacing): the clicks must be heard about
  // 1.5 s apart, then only the marker, nothing above 1e-6 besides.
  const auto check = [](const SinkRun& run, std::string& wrong) {
    const auto loud = loud_frames(run.samples);
    const auto heard = loud_frames(run.samples, 1e-6f);
    const long apart = loud.size() == 3 ? static_cast<long>(loud[1] - loud[0]) : 0;
    const bool marker = heard.size() == 3 && std::abs(run.samples[2 * heard[2]] - 0.25f) < 1e-3f;
    if (loud.size() != 3 || !marker ||
        std::abs(apart - static_cast<long>(3 * kRateHz / 2)) > 2048) {
      wrong = std::to_string(loud.size()) + " clicks heard, " + std::to_string(heard.size()) +
              " samples above 1e-6, the first two " + std::to_string(apart) + " frames apart";
    }
  };
  play_until_right(project, {}, drive, check);
}

// Two outputs on two null sinks sound nothing for longer than the quiet
// interval: their streams keep running (the server never holds them
// corked), and the tracks of a GO then are heard as soon after it as those
// of a GO while the outputs play: the clicks of a GO after the quiet and of
// one a second later lie on each sink as far apart as the GOs were sent,
// within a GO's jitter on a busy machine, and as far on both. A GO right
// after the start comes before them. Through a private PulseAudio server of
// its own with two null sinks.
class ShowHarnessTwoSinks : public ShowHarness {
 protected:
  // Sink inputs the server holds corked.
  static std::size_t corked(const test::PulseServer& server) {
    std::string inputs;
    server.pactl({"list", "sink-inputs"}, &inputs);
    std::size_t count = 0;
    for (auto at = inputs.find("Corked: yes"); at != std::string::npos;
         at = inputs.find("Corked: yes", at + 1))
      ++count;
    return count;
  }

  // The project's output "main" on the sink "qv_show" and a second, "two",
  // on "qv_two".
  static void on_two_sinks(model::Project& project) {
    project.outputs[0].type = "PulseAudio";
    project.outputs[0].device = "pulse:qv_show";
    model::Output second = project.outputs[0];
    second.id = "two";
    second.name = "Two";
    second.device = "pulse:qv_two";
    project.outputs.push_back(second);
  }

  // A track playing the whole of `file` on `output`.
  static model::Track track_on(std::string id, const std::filesystem::path& file,
                               std::uint64_t frames, std::string output, model::Trigger trigger) {
    model::Track track = testing::file_track(std::move(id), file, 1, frames);
    track.trigger = trigger;
    track.audio()->output = std::move(output);
    return track;
  }

  static model::Cue cue_of(std::string id, std::vector<model::Track> tracks) {
    model::Cue c;
    c.id = id;
    c.name = std::move(id);
    c.tracks = std::move(tracks);
    return c;
  }

  // The dropouts each of the two outputs' devices has counted that may have
  // cut sound.
  static std::array<std::uint32_t, 2> heard_dropouts(testing::ShowProcess& show) {
    const std::size_t before = show.count(R"("event":"outputs")");
    show.send("state");
    EXPECT_TRUE(show.wait_for(R"("event":"outputs")", testing::kEventLimit, before + 1));
    std::array<std::uint32_t, 2> counts{};
    std::istringstream lines(show.printed());
    for (std::string line; std::getline(lines, line);) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      if (!json.is_object() || json.value("event", "") != "outputs") continue;
      const auto& outputs = json["outputs"];
      for (std::size_t k = 0; k < 2 && k < outputs.size(); ++k) {
        const auto errors = outputs[k].value("device_errors", nlohmann::json::object());
        counts[k] =
            errors.value("buffer", 0u) - errors.value("unheard", 0u) + errors.value("disk", 0u);
      }
    }
    return counts;
  }
};

TEST_F(ShowHarnessTwoSinks, AGoAfterItsOutputsWereQuietIsHeardOnTimeOnBoth) {
  test::PulseServer server({"sink_name=qv_show rate=48000 format=float32le channels=2",
                            "sink_name=qv_two rate=48000 format=float32le channels=2"});
  QV_REQUIRE_PULSE(server);
  const model::Trigger after = model::Trigger::AfterPreviousWithDelay;
  model::Track two =
      click_track("two", dir_ / "click.wav", model::Trigger::WithPreviousWithDelay, {});
  two.audio()->output = "two";
  auto project = project_with({click_track("one", dir_ / "click.wav", after, {}), two});
  on_two_sinks(project);
  constexpr std::int64_t kNear = kRateHz * 30 / 1000;
  constexpr std::int64_t kTogether = kRateHz * 30 / 1000;

  // A server starved for longer than a GO's lead drops the frames the GO
  // wrote too late (its click with them) and the show counts a dropout on
  // that output: such an attempt says nothing of the GO's timing and is tried
  // again, up to kAttempts in all. A miss the show counted nothing for is a
  // timing miss: a starved harness can make one GO late, so it passes if any
  // attempt is on time before the third such miss.
  constexpr std::size_t kAttempts = 6;
  std::vector<std::string> misses;
  std::vector<std::string> cut;
  bool timed = false;
  for (std::size_t attempt = 0; attempt < kAttempts && misses.size() < 3; ++attempt) {
    const std::string run = std::to_string(attempt);
    const std::filesystem::path recordings[] = {dir_ / ("one-" + run + ".raw"),
                                                dir_ / ("two-" + run + ".raw")};
    auto parec_one = server.record_monitor("qv_show", recordings[0]);
    auto parec_two = server.record_monitor("qv_two", recordings[1]);
    ASSERT_TRUE(parec_one && parec_two) << "a monitor delivered nothing";
    auto show = start(project, {"--quiet-after", "800"}, pulse_client_vars(server));
    ASSERT_TRUE(show);
    ASSERT_TRUE(sink_plays(*show, kPulseMain) && sink_plays(*show, kPulseTwo)) << show->printed();
    // The process's first GO, not measured here (the bench rows time it): in
    // the sanitized build it alone pays for first-time work on the GO's path
    // (each new allocation site recorded, fresh pages touched), a few
    // milliseconds that a busy machine stretched to 40 ms.
    show->send("go 0");
    ASSERT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show->printed();
    // Well past the quiet interval, counted from the click's end.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(corked(server), 0u) << show->printed();
    const auto first = std::chrono::steady_clock::now();
    show->send("go 0");
    ASSERT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})", testing::kEventLimit, 2))
        << show->printed();
    // Silent since the click's file ended, well within the quiet interval.
    std::this_thread::sleep_until(first + 1s);
    const auto again = std::chrono::steady_clock::now();
    show->send("go 0");
    ASSERT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})", testing::kEventLimit, 3))
        << show->printed();
    const auto dropouts = heard_dropouts(*show);
    const std::string printed = finish(*show);
    ASSERT_EQ(exit_status(), 0) << printed;
    for (const auto& recording : recordings) {
      EXPECT_TRUE(test::wait_for_file_size(
          recording, std::filesystem::file_size(recording) + test::stereo_f32_bytes(0.3)));
    }
    parec_one->stop();
    parec_two->stop();

    const auto sent = std::chrono::duration_cast<std::chrono::microseconds>(again - first).count() *
                      std::int64_t{kRateHz} / 1'000'000;
    std::int64_t apart[2] = {0, 0};
    std::string said;
    for (std::size_t k = 0; k < 2; ++k) {
      const auto samples = recorded_stereo(recordings[k]);
      const auto loud = loud_frames(samples);
      if (loud.size() == 3) apart[k] = static_cast<std::int64_t>(loud[2] - loud[1]);
      said += "sink " + std::to_string(k) + ": " + std::to_string(loud.size()) + " clicks, " +
              std::to_string(apart[k]) + " frames apart (at";
      for (const auto frame : loud) said += " " + std::to_string(frame);
      said += " of " + std::to_string(samples.size() / 2) + " recorded); ";
    }
    said += "the GOs " + std::to_string(sent) + " frames apart; dropouts counted " +
            std::to_string(dropouts[0]) + " and " + std::to_string(dropouts[1]) + "\n" + printed;
    timed = std::abs(apart[0] - sent) <= kNear && std::abs(apart[1] - sent) <= kNear &&
            std::abs(apart[0] - apart[1]) <= kTogether;
    if (timed) break;
    (dropouts[0] + dropouts[1] > 0 ? cut : misses).push_back(said);
  }
  ASSERT_TRUE(timed) << (misses.empty() ? "sound cut in every attempt\n" + cut[0]
                                        : "late in " + std::to_string(misses.size()) +
                                              " attempts with no dropout counted\n" + misses[0]);
}

// One GO's burst as one recording holds it: its sounding frames (left channel
// not zero) from the first to the last, with no silence of 100 ms or more
// inside.
struct Burst {
  std::size_t start = 0;  // its first sounding frame in the recording
  std::size_t span = 0;   // frames from the first sounding one to the last
  std::size_t heard = 0;  // sounding frames among them
  std::size_t turn = 0;   // frames from its start to its first sign change
  bool whole(std::size_t frames, std::size_t turn_at) const {
    return span == frames && heard == frames && turn == turn_at;
  }
};

std::vector<Burst> bursts_in(const std::vector<float>& samples) {
  constexpr std::size_t kApart = kRateHz / 10;
  std::vector<Burst> bursts;
  std::size_t last = 0;
  bool positive = false;
  for (std::size_t f = 0; f < samples.size() / 2; ++f) {
    const float v = samples[2 * f];
    if (v == 0.0f) continue;
    if (bursts.empty() || f - last >= kApart) {
      bursts.push_back({f, 0, 0, 0});
      positive = v > 0.0f;
    }
    Burst& burst = bursts.back();
    if (burst.turn == 0 && (v > 0.0f) != positive) burst.turn = f - burst.start;
    burst.span = f - burst.start + 1;
    ++burst.heard;
    last = f;
  }
  return bursts;
}

// Every GO's burst is heard whole on each output it plays on: a 0.3 s square
// of 100 Hz (its sign turns every 240 frames, none of its samples is zero)
// sounding from the file's second frame (the first is the start ramp's
// silent one), its first sign change where the file has it, and no frame
// missing after. The GOs come 0 to 65 ms around the moment an
// output has sounded nothing for its quiet interval, a cue on both outputs
// among them, and then in a storm of six 260 ms apart alternating outputs,
// while stress-ng keeps every core busy. A burst may lack frames only where
// its output counted a dropout while it sounded (the server ran the stream
// dry), which the show tells: one that lacks frames unheard of fails at
// once; a run with counted ones is played again, up to three times. The
// show runs on 1024-frame blocks: at 512 a stream queues as little as 21 ms
// beyond its sink, and beside a full test run every attempt ran dry
// somewhere; a GO still renders queued silence again at 1024.
TEST_F(ShowHarnessTwoSinks, EveryBurstOfAGoAroundTheQuietIntervalIsHeardWholeWithAllCoresBusy) {
  constexpr std::size_t kBurst = kRateHz * 3 / 10;
  constexpr std::size_t kTurn = 240;
  constexpr auto kQuietAfter = 800ms;
  test::PulseServer server({"sink_name=qv_show rate=48000 format=float32le channels=2",
                            "sink_name=qv_two rate=48000 format=float32le channels=2"});
  QV_REQUIRE_PULSE(server);
  ASSERT_TRUE(dsp::testing::make_audio(dir_ / "square.wav",
                                       "aevalsrc='if(lt(mod(n,480),240),0.5,-0.5)':s=48000:d=0.3",
                                       "-c:a pcm_f32le"));
  const auto square = [&](std::string id, std::string output, model::Trigger trigger) {
    return track_on(std::move(id), dir_ / "square.wav", kBurst, std::move(output), trigger);
  };
  const auto cue = &cue_of;
  const model::Trigger after = model::Trigger::AfterPreviousWithDelay;
  const model::Trigger with = model::Trigger::WithPreviousWithDelay;
  // The storm's GOs go to cues of their own: a GO on a cue still playing
  // stops it.
  std::vector<model::Cue> cues{
      cue("both", {square("b1", "main", after), square("b2", "two", with)}),
      cue("one", {square("o", "main", after)}), cue("two", {square("t", "two", after)})};
  for (int storm = 0; storm < 6; ++storm) {
    const std::string id = "storm" + std::to_string(storm);
    cues.push_back(cue(id, {square(id, storm % 2 == 0 ? "main" : "two", after)}));
  }
  auto project = testing::virtual_show(std::move(cues));
  on_two_sinks(project);

  std::vector<std::string> counted_runs;
  for (std::size_t attempt = 0; attempt < 3 && counted_runs.size() == attempt; ++attempt) {
    const std::string run = std::to_string(attempt);
    const std::filesystem::path recordings[] = {dir_ / ("bursts-one-" + run + ".raw"),
                                                dir_ / ("bursts-two-" + run + ".raw")};
    auto parec_one = server.record_monitor("qv_show", recordings[0]);
    auto parec_two = server.record_monitor("qv_two", recordings[1]);
    ASSERT_TRUE(parec_one && parec_two) << "a monitor delivered nothing";
    CpuLoad load(45);
    QV_REQUIRE_REAL(load.running(), "stress-ng does not run");
    auto show = start(
        project, {"--quiet-after", std::to_string(kQuietAfter.count()), "--buffer-size", "1024"},
        pulse_client_vars(server));
    ASSERT_TRUE(show);
    ASSERT_TRUE(sink_plays(*show, kPulseMain) && sink_plays(*show, kPulseTwo)) << show->printed();

    // Of each GO on each output, the dropouts it counted from before the GO
    // until its burst had ended (the storm's GOs share theirs).
    std::vector<std::uint32_t> counted[2];
    // Of each GO on each output: its phase and its cue's index.
    std::vector<std::pair<std::size_t, std::size_t>> phase_of[2];
    std::vector<std::array<std::uint32_t, 2>> phases{heard_dropouts(*show)};
    const auto go = [&](std::size_t index) {
      show->send("go " + std::to_string(index));
      const bool on_main = index == 0 || index == 1 || (index >= 3 && index % 2 == 1);
      const bool on_two = index == 0 || index == 2 || (index >= 3 && index % 2 == 0);
      if (on_main) phase_of[0].emplace_back(phases.size(), index);
      if (on_two) phase_of[1].emplace_back(phases.size(), index);
    };
    // An output goes quiet once it has sounded nothing for the interval after
    // all it queued was heard: a burst's end, about 30 ms of queue, then the
    // interval. The GOs step across that moment, 5 ms further each time.
    // Each GO's dropouts are read once its cue has ended and the server has
    // had time to tell of an underrun: a busy machine can take a GO hundreds
    // of milliseconds late, and its losses would be put to the next GO.
    std::size_t ended = 0;
    const auto read_phase = [&](std::chrono::steady_clock::time_point gone) {
      ++ended;
      const auto limit = gone + 1000ms;
      while (show->count(R"("event":"cue_ended")") < ended &&
             std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_until(
          std::max(gone + 450ms, std::chrono::steady_clock::now() + 150ms));
      phases.push_back(heard_dropouts(*show));
    };
    auto last = std::chrono::steady_clock::now();
    go(0);
    for (int step = 0; step <= 13; ++step) {
      read_phase(last);
      std::this_thread::sleep_until(last + 300ms + 30ms + kQuietAfter + step * 5ms);
      last = std::chrono::steady_clock::now();
      go(step % 3);
    }
    read_phase(last);
    std::this_thread::sleep_until(last + 300ms + 30ms + kQuietAfter);
    for (int storm = 0; storm < 6; ++storm) {
      const auto at = std::chrono::steady_clock::now();
      go(3 + storm);
      std::this_thread::sleep_until(at + 260ms);
    }
    // Every burst has been heard once every cue that played has ended. The
    // GO guard refuses a GO within 250 ms of the one before: a storm's GO
    // the show took late can make it refuse the next.
    const auto end = std::chrono::steady_clock::now() + testing::kEventLimit;
    while (show->count(R"("event":"cue_ended")") < show->count(R"("event":"cue_playing")") &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(200ms);
    phases.push_back(heard_dropouts(*show));
    for (std::size_t k = 0; k < 2; ++k) {
      for (const auto& [p, index] : phase_of[k]) {
        const std::string storm = "storm" + std::to_string(index - 3);
        if (index >= 3 && show->count(R"({"cue":")" + storm + R"(","event":"cue_playing"})") == 0)
          continue;
        counted[k].push_back(phases[p][k] - phases[p - 1][k]);
      }
    }
    const std::string printed = finish(*show);
    ASSERT_EQ(exit_status(), 0) << printed;
    for (const auto& recording : recordings) {
      EXPECT_TRUE(test::wait_for_file_size(
          recording, std::filesystem::file_size(recording) + test::stereo_f32_bytes(0.5)));
    }
    parec_one->stop();
    parec_two->stop();
    const std::string underruns =
        std::to_string(server.underruns()) + " underruns in the server's log";

    std::string unheard_of;
    std::string told;
    for (std::size_t k = 0; k < 2; ++k) {
      const auto bursts = bursts_in(recorded_stereo(recordings[k]));
      const std::string sink = "sink " + std::to_string(k);
      if (bursts.size() != counted[k].size()) {
        // A hole of 100 ms or more splits a burst, one lost whole leaves none.
        std::string heard;
        for (const Burst& b : bursts)
          heard += std::to_string(b.start) + "+" + std::to_string(b.span) + " ";
        const std::uint32_t all = std::accumulate(counted[k].begin(), counted[k].end(), 0u);
        (all > 0 ? told : unheard_of) += sink + ": " + std::to_string(bursts.size()) +
                                         " bursts heard for " + std::to_string(counted[k].size()) +
                                         " GOs (" + heard + "), " + std::to_string(all) +
                                         " dropouts counted; ";
        continue;
      }
      for (std::size_t i = 0; i < bursts.size(); ++i) {
        const Burst& b = bursts[i];
        if (b.whole(kBurst - 1, kTurn - 1)) continue;
        (counted[k][i] > 0 ? told : unheard_of) +=
            sink + " burst " + std::to_string(i) + ": " + std::to_string(b.heard) + " of " +
            std::to_string(b.span) + " frames heard, first turn after " + std::to_string(b.turn) +
            ", " + std::to_string(counted[k][i]) + " dropouts counted; ";
      }
    }
    ASSERT_TRUE(unheard_of.empty())
        << "frames lost uncounted: " << unheard_of << told << underruns << "\n"
        << printed;
    if (told.empty()) break;
    counted_runs.push_back(told + underruns);
    std::cout << "attempt " << attempt << " lost frames it counted: " << counted_runs.back()
              << std::endl;
  }
  ASSERT_LT(counted_runs.size(), 3u)
      << "a stream lost frames in every attempt: " << counted_runs[0];
}

// One cue plays a track on each of two outputs, whose sinks the server
// remaps onto the left and right channel of one null sink, so that one
// recording holds both on one timeline. While it plays, the stream of the
// second stops writing for a bounded time (a preloaded pa_stream_write
// sleeps once): the server runs it dry, plays on and drops what came too
// late. Each track writes its frame index (exact in f32), so every frame
// heard tells where it was planned: after the gap both outputs play every
// frame on its place, the second as far from the first as before, and the
// one underrun is counted once, on its own output, and told. So too when
// the gap lasts over a second, and when a sink comes and goes meanwhile
// (the program reads the devices again while the stream is dry).
struct StallCase {
  const char* name;
  int stall_ms;
  bool device_change;
};

class ShowHarnessStalledOutput : public ShowHarness,
                                 public ::testing::WithParamInterface<StallCase> {};

TEST_P(ShowHarnessStalledOutput, AfterOneOutputRanDryBothStayInStepAndItIsCountedOnce) {
  constexpr std::uint32_t kBlock = 512;  // the harness's device buffer
  constexpr std::uint64_t kFrames = 3 * kRateHz;
  constexpr float kScale = 1 << 18;  // frame n is written as (n + 1) / 2^18
  const int kStallMs = GetParam().stall_ms;
  test::PulseServer server({"sink_name=qv_mix rate=48000 format=float32le channels=2"});
  QV_REQUIRE_PULSE(server);
  for (const auto& [sink, channel] :
       {std::pair{"qv_one", "front-left"}, {"qv_two", "front-right"}}) {
    ASSERT_EQ(server.pactl({"load-module", "module-remap-sink", std::string("sink_name=") + sink,
                            "master=qv_mix", "channels=1", "channel_map=mono",
                            std::string("master_channel_map=") + channel, "remix=no"}),
              0);
  }
  ASSERT_TRUE(dsp::testing::make_audio(dir_ / "index.wav", "aevalsrc='(n+1)/262144':s=48000:d=3",
                                       "-c:a pcm_f32le"));
  const auto marker = dir_ / "stall-now";
  const std::string source = "#define MARKER \"" + marker.string() + "\"\n#define STALL_US " +
                             std::to_string(kStallMs * 1000) + "\n" + R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>
typedef struct pa_stream pa_stream;
const char* pa_stream_get_device_name(const pa_stream* s);
int pa_stream_write(pa_stream* s, const void* data, size_t bytes, void (*free_cb)(void*),
                    int64_t offset, int seek) {
  static int stalled;
  if (!stalled && access(MARKER, F_OK) == 0) {
    const char* sink = pa_stream_get_device_name(s);
    if (sink != NULL && strcmp(sink, "qv_two") == 0) {
      stalled = 1;
      usleep(STALL_US);
    }
  }
  return ((int (*)(pa_stream*, const void*, size_t, void (*)(void*), int64_t, int))dlsym(
      RTLD_NEXT, "pa_stream_write"))(s, data, bytes, free_cb, offset, seek);
}
)";
  auto env = testing::preload_env(dir_.path(), "write_preload", source);
  ASSERT_TRUE(env) << "cc could not build the preloaded pa_stream_write";
  for (std::string& variable : pulse_client_vars(server)) env->push_back(std::move(variable));

  model::Track one = testing::file_track("one", dir_ / "index.wav", 1, kFrames);
  model::Track two = testing::file_track("two", dir_ / "index.wav", 1, kFrames);
  one.trigger = model::Trigger::AfterPreviousWithDelay;
  two.trigger = model::Trigger::WithPreviousWithDelay;
  two.audio()->output = "two";
  auto project = project_with({one, two});
  project.outputs[0].type = "PulseAudio";
  project.outputs[0].device = "pulse:qv_one";
  model::Output second = project.outputs[0];
  second.id = "two";
  second.name = "Two";
  second.device = "pulse:qv_two";
  project.outputs.push_back(second);

  const auto recording = dir_ / "monitor.raw";
  auto parec = server.record_monitor("qv_mix", recording);
  ASSERT_TRUE(parec) << "the monitor delivered nothing";
  auto show = start(project, {"--buffer-size", std::to_string(kBlock)}, *env);
  ASSERT_TRUE(show);
  ASSERT_TRUE(sink_plays(*show, "PulseAudio-pulse:qv_one")) << show->printed();
  ASSERT_TRUE(sink_plays(*show, "PulseAudio-pulse:qv_two")) << show->printed();
  show->send("go 0");
  ASSERT_TRUE(show->wait_for(R"("event":"cue_playing")")) << show->printed();
  ASSERT_TRUE(show->play_for("PulseAudio-pulse:qv_one", kRateHz / 2)) << show->printed();
  std::ofstream(marker).put('\n');
  if (GetParam().device_change) {
    std::string module;
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=qv_new"}, &module), 0);
    EXPECT_TRUE(show->wait_for(R"("id":"pulse:qv_new")")) << show->printed();
    ASSERT_EQ(server.pactl({"unload-module", module.substr(0, module.find('\n'))}), 0);
  }
  ASSERT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_ended"})")) << show->printed();

  // Counted once the status pass has caught up with the server's log, and
  // told; each output counts only its own. The show's two streams are the
  // server's only ones, and a busy machine may have run them dry before.
  const auto errors = [&] {
    const std::size_t before = show->count(R"("event":"outputs")");
    show->send("state");
    EXPECT_TRUE(show->wait_for(R"("event":"outputs")", testing::kEventLimit, before + 1));
    std::pair<std::uint32_t, std::uint32_t> buffer{0, 0};
    std::istringstream lines(show->printed());
    for (std::string line; std::getline(lines, line);) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      if (!json.is_object() || json.value("event", "") != "outputs") continue;
      buffer = {json["outputs"][0]["errors"]["buffer"].get<std::uint32_t>(),
                json["outputs"][1]["errors"]["buffer"].get<std::uint32_t>()};
    }
    return buffer;
  };
  std::size_t seen = 0;
  std::pair<std::uint32_t, std::uint32_t> counted;
  for (const auto end = std::chrono::steady_clock::now() + testing::kEventLimit;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms)) {
    seen = server.underruns();
    counted = errors();
    if (counted.first + counted.second == seen && counted.second >= 1) break;
  }
  EXPECT_GE(counted.second, 1u) << "the stopped writer's output counted no dropout";
  // The server's log can hold an underrun it never told the program: while
  // a sink comes and goes (8 lines, 7 told, one run in three), and on a
  // machine loaded enough to run both streams dry dozens of times (55 lines,
  // 54 told). The program must never count more than the server saw, but
  // for the GO's rewrite of each output's queue: a server starved that long
  // can take a rewrite after its sink played on, which the output counts
  // and the server's log never shows (counted 56, the server saw 55).
  constexpr std::size_t kRewrites = 2;
  EXPECT_LE(counted.first + counted.second, seen + kRewrites)
      << "counted " << counted.first << " + " << counted.second << ", the server saw " << seen;
  EXPECT_TRUE(show->wait_for("Audio dropouts on Two: ")) << show->printed();
  const std::string printed = finish(*show);
  ASSERT_EQ(exit_status(), 0) << printed;
  EXPECT_TRUE(test::wait_for_file_size(
      recording, std::filesystem::file_size(recording) + test::stereo_f32_bytes(0.3)));
  parec->stop();

  // Each frame heard, on each channel: its place in the recording less its
  // index. In step means one place throughout, the gap's lost frames aside.
  struct Heard {
    std::int64_t first_place = 0, last_place = 0, lowest = INT64_MAX, highest = INT64_MIN;
    std::uint64_t frames = 0, longest_gap = 0;
  };
  const std::vector<float> got = recorded_stereo(recording);
  Heard heard[2];
  for (std::size_t channel : {0u, 1u}) {
    Heard& h = heard[channel];
    std::int64_t previous = -1;
    std::optional<std::size_t> onset;
    for (std::size_t r = 0; r < got.size() / 2; ++r) {
      const float v = got[2 * r + channel];
      if (v == 0.0f) continue;
      // The start ramp scales the track's first frames.
      if (!onset) onset = r;
      if (r - *onset < model::kStartRampFrames) continue;
      const auto frame = static_cast<std::int64_t>(std::lround(v * kScale)) - 1;
      // The track's end fades out what it last played: frames heard only
      // ever go on.
      if (frame <= previous) continue;
      ASSERT_EQ(static_cast<float>(frame + 1) / kScale, v)
          << "channel " << channel << ", recorded frame " << r << " is no frame of the file";
      const std::int64_t place = static_cast<std::int64_t>(r) - frame;
      if (h.frames == 0) h.first_place = place;
      h.last_place = place;
      h.lowest = std::min(h.lowest, place);
      h.highest = std::max(h.highest, place);
      if (previous >= 0 && frame > previous + 1)
        h.longest_gap = std::max<std::uint64_t>(h.longest_gap, frame - previous - 1);
      previous = frame;
      ++h.frames;
    }
  }
  const std::string said =
      "one: places " + std::to_string(heard[0].lowest) + ".." + std::to_string(heard[0].highest) +
      ", " + std::to_string(heard[0].frames) + " frames heard; two: places " +
      std::to_string(heard[1].lowest) + ".." + std::to_string(heard[1].highest) + ", " +
      std::to_string(heard[1].frames) + " frames heard, " + std::to_string(heard[1].longest_gap) +
      " lost in its longest gap\n" + printed;
  // Enough heard on each side of the gap to judge where it sat. The second
  // loses the stall itself, and a busy machine has run both dry a third of a
  // second more before: a quarter of the file is the least that still tells.
  ASSERT_GT(heard[0].frames, kFrames / 4) << said;
  ASSERT_GT(heard[1].frames, kFrames / 4) << said;
  EXPECT_GE(heard[1].longest_gap, kRateHz * kStallMs / 2000) << "no gap was heard\n" << said;
  for (const Heard& h : heard) EXPECT_LE(h.highest - h.lowest, std::int64_t{kBlock}) << said;
  const std::int64_t apart_before = heard[1].first_place - heard[0].first_place;
  const std::int64_t apart_after = heard[1].last_place - heard[0].last_place;
  EXPECT_LE(std::abs(apart_after - apart_before), std::int64_t{kBlock})
      << "the outputs were " << apart_before << " frames apart before the gap, " << apart_after
      << " after\n"
      << said;
}

INSTANTIATE_TEST_SUITE_P(ShowHarness, ShowHarnessStalledOutput,
                         ::testing::Values(StallCase{"MidCue", 300, false},
                                           StallCase{"OverASecond", 1200, false},
                                           StallCase{"DuringADeviceChange", 800, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShowHarnessPulse, EverySeamOfALoopWhoseFirstPassStartedLateIsExactThroughANullSink) {
  auto project = sink_project_with(
      {click_track("click", dir_ / "click.wav", model::Trigger::AfterPreviousWithDelay, {})});
  project.cues[0].loop = true;

  // The GO's hand-over is held past its frame base: the first pass moves
  // whole, and the passes after it must move with it.
  const auto drive = [](testing::ShowProcess& show, const std::filesystem::path&) {
    show.send("go 0");
    EXPECT_TRUE(show.wait_for("next loop pass scheduled", testing::kEventLimit, 5))
        << show.printed();
  };
  const auto check = [](const SinkRun& run, std::string& wrong) {
    EXPECT_NE(run.printed.find("track started late"), std::string::npos) << run.printed;
    const auto heard = loud_frames(run.samples, 1e-6f);
    if (heard.size() < 4) wrong = std::to_string(heard.size()) + " clicks heard";
    for (std::size_t i = 1; wrong.empty() && i < heard.size(); ++i) {
      const float at = run.samples[2 * heard[i]];
      if (heard[i] - heard[i - 1] != kRateHz / 2 || std::abs(at - 0.5f) > 1e-3f)
        wrong = "pass " + std::to_string(i) + " heard " + std::to_string(heard[i] - heard[i - 1]) +
                " frames after the one before, at " + std::to_string(at);
    }
  };
  play_until_right(project, {"--hold-go-handover", "40"}, drive, check);
}

TEST_F(ShowHarnessPulse, TheNullPairCancelsThroughAPulseAudioNullSinkWithAllCoresBusy) {
  // The sound server and the recorder are starved too: on a busy machine
  // the monitor runs far behind, so the load outlasts any such run.
  CpuLoad load(180);
  QV_REQUIRE_REAL(load.running(), "stress-ng does not run");
  // The click with its marker, then the click, its inverted copy and the
  // marker: the first proves the stream loud, the second must leave only
  // its marker above 1e-6.
  const model::Trigger after = model::Trigger::AfterPreviousWithDelay;
  const model::Trigger with_previous = model::Trigger::WithPreviousWithDelay;
  auto project = sink_project_with({click_track("click", dir_ / "click.wav", after, {}),
                                    click_track("marker", dir_ / "marker.wav", with_previous, {})});
  model::Cue pair;
  pair.id = "pair";
  pair.name = "pair";
  pair.tracks = {click_track("click", dir_ / "click.wav", after, {}),
                 click_track("inverted", dir_ / "inverted.wav", with_previous, {}),
                 click_track("marker", dir_ / "marker.wav", with_previous, {})};
  project.cues.push_back(pair);
  // Each cue goes once what the one before it played was heard; a run in
  // which the starved server ran the stream dry over a click is played again.
  const auto drive = [](testing::ShowProcess& show, const std::filesystem::path& recording) {
    // Only what the recorder added since the last look is read: rereading
    // the whole recording every 50 ms cost the starved machine more than
    // the show did.
    std::size_t read_to = 0;
    std::size_t loud = 0;
    const auto heard_by = [&](std::size_t count) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      for (;;) {
        std::ifstream in(recording, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_to));
        const std::string added{std::istreambuf_iterator<char>(in), {}};
        const std::size_t frames = added.size() / (2 * sizeof(float));
        for (std::size_t frame = 0; frame < frames; ++frame) {
          float left = 0;
          std::memcpy(&left, added.data() + frame * 2 * sizeof(float), sizeof left);
          if (std::abs(left) > 1e-6f) ++loud;
        }
        read_to += frames * 2 * sizeof(float);
        if (loud >= count) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
      }
    };
    show.send("go 0");
    if (!heard_by(2)) return;
    // The click can be heard within the GO guard's interval of its GO, which
    // drops a GO that comes that soon: a dropped one is sent again.
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (std::size_t refused = show.count(R"("event":"go_refused")");;) {
      show.send("go 1");
      show.settled_output();
      const std::size_t now_refused = show.count(R"("event":"go_refused")");
      if (now_refused == refused) break;
      refused = now_refused;
      ASSERT_LT(std::chrono::steady_clock::now(), end) << show.printed();
    }
    // The pair's clicks come before its marker in the file.
    heard_by(3);
  };
  const auto check = [](const SinkRun& run, std::string& wrong) {
    std::vector<float> heard;
    for (const std::size_t frame : loud_frames(run.samples, 1e-6f))
      heard.push_back(run.samples[2 * frame]);
    if (heard.size() != 3) {
      wrong = std::to_string(heard.size()) + " samples heard above 1e-6";
      return;
    }
    for (const auto& [value, expected] :
         {std::pair{heard[0], 0.5f}, {heard[1], 0.25f}, {heard[2], 0.25f}})
      EXPECT_NEAR(value, expected, 1e-3f) << run.printed;
  };
  play_until_right(project, {}, drive, check);
}

// A stopped process misses its device's deadlines: the Virtual host's pacer
// wakes late, a count of the periods it missed. The output's buffer counter
// grows and the operator is told. A loaded machine may have made a
// dropout of its own before; the stop must still add to the count.
struct DropoutCase {
  const char* host;
  std::uint32_t growth;  // at least, for a 500 ms stop
};

class ShowHarnessDropouts : public ShowHarness,
                            public ::testing::WithParamInterface<DropoutCase> {};

TEST_P(ShowHarnessDropouts, AStoppedWriterIsCountedAndToldAsADropout) {
  // Long enough to be playing still when the writer stops: a dropout of an
  // output with nothing to sound is not told.
  auto project = project_with({testing::file_track("long", dir_ / "long.wav", 1, 10 * kRateHz)});
  auto show = start(project);
  ASSERT_TRUE(show);
  const auto dropouts = [&] { return buffer_dropouts(*show); };
  show->send("go 0");
  ASSERT_TRUE(show->wait_for(R"("event":"cue_playing")")) << show->printed();
  const std::uint32_t before = dropouts();
  ASSERT_EQ(::kill(show->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(500ms);  // the stop itself is the fault under test
  ASSERT_EQ(::kill(show->pid(), SIGCONT), 0);

  // The status pass counts it within a few seconds.
  const auto end = std::chrono::steady_clock::now() + testing::kEventLimit;
  std::uint32_t after = dropouts();
  while (after < before + GetParam().growth && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    after = dropouts();
  }
  EXPECT_GE(after, before + GetParam().growth) << show->printed();
  EXPECT_TRUE(std::regex_search(
      show->printed(),
      std::regex(R"("level":1,"message":"Audio dropouts on Main: [0-9]+ buffer\b)")))
      << show->printed();
  finish(*show);
  EXPECT_EQ(exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(ShowHarness, ShowHarnessDropouts,
                         ::testing::Values(DropoutCase{"Virtual", 10}),
                         [](const auto& info) { return std::string(info.param.host); });

// The PulseAudio output's buffer dropouts are the sound server's own
// underflows of the show's stream, none more: none while the show idles
// unless the server ran the stream dry (a loaded machine can starve its main
// thread), which cuts no sound and is not told, and a stopped writer while a
// cue plays adds one, which the operator is told.
TEST_F(ShowHarnessPulse, ItsBufferDropoutsAreTheServersUnderflowsAndAStoppedWriterAddsOne) {
  using namespace std::chrono_literals;
  auto show = start_on_sink(
      sink_project_with({testing::file_track("long", dir_ / "long.wav", 1, 10 * kRateHz)}));
  ASSERT_TRUE(show);
  ASSERT_TRUE(sink_plays(*show, kPulseMain)) << show->printed();
  // What the show counted once it agrees with the server's log, and at
  // least `least`. A status pass runs at least every 3 s, so only a count
  // the server has kept that long is one the show must have caught up with.
  const auto agreed = [&](std::uint32_t least) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + testing::kEventLimit;
    std::uint32_t counted = 0;
    std::size_t underflows = server_->underruns();
    auto kept_since = Clock::now();
    while (Clock::now() < end) {
      counted = buffer_dropouts(*show);
      if (const std::size_t now = server_->underruns(); now != underflows) {
        underflows = now;
        kept_since = Clock::now();
      } else if (Clock::now() - kept_since > 3500ms && counted == underflows && counted >= least) {
        return counted;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << counted << " dropouts counted, " << underflows
                  << " underflows in the server's log, at least " << least << " wanted\n"
                  << show->printed();
    return counted;
  };
  const std::regex told(R"("level":1,"message":"Audio dropouts on Main: [0-9]+ buffer\b)");

  std::this_thread::sleep_for(3s);  // idle: the stream plays silence
  const std::uint32_t quiet = agreed(0);
  EXPECT_FALSE(std::regex_search(show->printed(), told)) << show->printed();

  // The stream's queue lasts 32 ms; the stop itself is the fault under test.
  show->send("go 0");
  ASSERT_TRUE(show->wait_for(R"("event":"cue_playing")")) << show->printed();
  ASSERT_EQ(::kill(show->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::kill(show->pid(), SIGCONT), 0);
  agreed(quiet + 1);
  EXPECT_TRUE(show->wait_for("Audio dropouts on Main: ")) << show->printed();
  EXPECT_TRUE(std::regex_search(show->printed(), told)) << show->printed();
  finish(*show);
  EXPECT_EQ(exit_status(), 0);
}

// A cue's LTC run source on a PulseAudio output: libltc, reading the null
// sink's monitor, hears consecutive frames from the cue's start time on.
TEST_F(ShowHarnessPulse, ACuesLtcThroughAPulseAudioNullSinkCountsOnFromTheCuesStartTime) {
  constexpr int kFps = 25;
  constexpr std::int64_t kStartFrame = 3600 * kFps;  // 01:00:00:00
  ASSERT_TRUE(
      dsp::testing::make_audio(dir_ / "quiet.wav", "aevalsrc='0':s=48000:d=4", "-c:a pcm_f32le"));
  auto project =
      sink_project_with({testing::file_track("quiet", dir_ / "quiet.wav", 1, 4 * kRateHz)});
  model::TimecodeSource ltc;
  ltc.id = "ltc";
  ltc.name = "LTC";
  ltc.fps = model::FrameRate::Fps25;
  ltc.kind = model::TimecodeKind::Output;
  ltc.output = project.outputs[0].id;
  ltc.control = model::TimecodeControl::CueTriggered;
  project.timecode_sources = {ltc};
  project.cues[0].tcrunsource = ltc.id;
  project.cues[0].tcrunstart = model::Duration::from_seconds(3600);

  // The cue plays for 2 s.
  const auto drive = [](testing::ShowProcess& show, const std::filesystem::path&) {
    show.send("go 0");
    EXPECT_TRUE(show.wait_for(R"({"cue":"cue","event":"cue_playing"})")) << show.printed();
    EXPECT_TRUE(show.play_for(kPulseMain, 2 * kRateHz)) << show.printed();
  };
  // The run counts on frame by frame. Frames may go missing only where the
  // sound server ran the stream dry: it logged an underrun, the recording
  // falls silent between the frames heard, and the frame after the gap is
  // where it would have been without it (the run goes on with the stream's
  // time; the longer the gap, the more frames it cuts). Such a run is the
  // machine's and is played again; any other gap, a repeat or a wrong first
  // frame is the show's and fails at once.
  const auto falls_silent = [](const std::vector<float>& ltc, std::int64_t from, std::int64_t to) {
    const auto end = std::min<std::int64_t>(to, static_cast<std::int64_t>(ltc.size()) - 1);
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i <= end; ++i)
      if (std::fabs(ltc[i]) < timecode::LtcEncoder::kLevel / 2) return true;
    return false;
  };
  const auto check = [&](const SinkRun& run, std::string& wrong) {
    std::vector<float> left(run.samples.size() / 2);
    for (std::size_t f = 0; f < left.size(); ++f) left[f] = run.samples[2 * f];
    const std::vector<timecode::testing::HeardFrame> heard =
        timecode::testing::libltc_heard(left, kRateHz / kFps);
    std::string frames =
        std::to_string(heard.size()) + " frames heard, counted from the start time:";
    for (const auto& frame : heard) frames += " " + std::to_string(frame.number - kStartFrame);
    const std::string said = frames + "\n" + std::to_string(run.underruns) +
                             " underruns in the server's log\n" + run.printed;
    // About 2 s of it were played before the quit.
    ASSERT_GE(heard.size(), 40u) << said;
    ASSERT_EQ(heard.front().number, kStartFrame) << said;
    for (std::size_t i = 1; i < heard.size(); ++i) {
      if (heard[i].number == heard[i - 1].number + 1) continue;
      const std::int64_t frames_apart = heard[i].number - heard[i - 1].number;
      const std::int64_t off_place = heard[i].first_sample - heard[i - 1].first_sample -
                                     frames_apart * static_cast<std::int64_t>(kRateHz / kFps);
      ASSERT_TRUE(frames_apart > 1 && run.underruns > 0 &&
                  falls_silent(left, heard[i - 1].last_sample, heard[i].first_sample) &&
                  std::abs(off_place) <= static_cast<std::int64_t>(kRateHz / kFps / 8))
          << "frame " << heard[i].number - kStartFrame << " heard after "
          << heard[i - 1].number - kStartFrame << ", " << off_place
          << " samples off its place: only the frames a stream run dry cuts may go missing\n"
          << said;
      wrong = frames;
    }
  };
  // With the default buffer of 512 frames the sink runs about 11 ms ahead,
  // which a machine whose every core is busy does not always keep up: the
  // stream underruns, the sink plays a moment of silence and that LTC frame
  // is lost. Four times the buffer is a latency such a machine keeps.
  play_until_right(project, {"--buffer-size", "2048"}, drive, check);
}

}  // namespace
}  // namespace qv::show
