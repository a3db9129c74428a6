// The playback tick inside `qvtool show` on the Virtual host: a looping cue
// is heard again after its end, each pass rising from silence, and not at
// all once deleted, the state line carries elapsed and
// remaining times while a cue plays, and a faked wall clock starts an
// auto-start cue without stopping the harness's timers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "project/project_file.h"
#include "real_component.h"
#include "show/fixture.h"

namespace qv::show {
namespace {

using dsp::testing::shell_quote;

constexpr std::uint32_t kClickRateHz = 48000;

class ShowTick : public testing::ShowTest {
 protected:
  void SetUp() override {
    testing::ShowTest::SetUp();
    if (IsSkipped()) return;
    // Half a second with one click at frame 1000.
    ASSERT_TRUE(dsp::testing::make_audio(
        dir_ / "click.wav", "aevalsrc='if(eq(n,1000),0.5,0)':s=48000:d=0.5", "-c:a pcm_f32le"));
    ASSERT_TRUE(dsp::testing::make_audio(dir_ / "long.wav", "anullsrc=r=48000:cl=mono:d=3",
                                         "-c:a pcm_f32le"));
  }

  static model::Track file_track(const std::filesystem::path& file, std::uint64_t frames) {
    return testing::file_track(file.stem().string(), file, 1, frames);
  }

  static model::Project project_with(model::Cue cue) { return testing::virtual_show({cue}); }

  // The left channel of the capture.
  std::vector<float> captured_left() const {
    const std::vector<float> stereo = captured_stereo();
    std::vector<float> left(stereo.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
    return left;
  }

  static std::size_t clicks(const std::vector<float>& left) {
    std::size_t n = 0;
    for (float s : left) n += std::abs(s) > 0.05f ? 1 : 0;
    return n;
  }
};

TEST_F(ShowTick, LoopingCueIsHeardAgainAfterItEnds) {
  model::Cue cue;
  cue.id = "loop";
  cue.loop = true;
  cue.tracks = {file_track(dir_ / "click.wav", kClickRateHz / 2)};
  auto show = start(project_with(cue));
  ASSERT_TRUE(show);
  show->send("go 0");
  // Each pass hands the next one over as it begins: the third hand-over
  // comes once the second pass, click and all, has played.
  EXPECT_TRUE(show->wait_for("next loop pass scheduled", testing::kEventLimit, 3))
      << show->printed();
  show->send("stop-all");
  EXPECT_TRUE(show->wait_for(R"({"cue":"loop","event":"cue_ended"})")) << show->printed();
  const std::string printed = finish(*show);
  const std::vector<float> left = captured_left();

  EXPECT_GE(clicks(left), 2u) << printed;
}

// Every pass starts on the file's first frame, which is at full level here,
// and rises from silence along the start ramp: frame k of a pass is
// √(k/256) of the level, the GO's pass and each next one alike.
TEST_F(ShowTick, EveryPassOfALoopingCueRisesAlongTheStartRamp) {
  constexpr float kLevel = 0.5f;
  ASSERT_TRUE(
      dsp::testing::make_audio(dir_ / "level.wav", "aevalsrc=0.5:s=48000:d=0.5", "-c:a pcm_f32le"));
  model::Cue cue;
  cue.id = "loop";
  cue.loop = true;
  cue.tracks = {file_track(dir_ / "level.wav", kClickRateHz / 2)};
  auto show = start(project_with(cue));
  ASSERT_TRUE(show);
  show->send("go 0");
  // The third hand-over comes as the third pass begins; half of that pass
  // more and three passes are in the capture.
  ASSERT_TRUE(show->wait_for("next loop pass scheduled", testing::kEventLimit, 3))
      << show->printed();
  EXPECT_TRUE(show->play_for(testing::kVirtualMain, kClickRateHz / 4)) << show->printed();
  const std::string printed = finish(*show);
  const std::vector<float> left = captured_left();

  // A pass begins on a silent frame followed by sound: the pass before ends
  // on the last frame of its closing fade, which is quiet but not silent.
  std::size_t rises = 0;
  for (std::size_t s = 0; s + 256 < left.size(); ++s) {
    if (left[s] != 0.0f || left[s + 1] == 0.0f) continue;
    ++rises;
    for (std::size_t k = 0; k <= 256; ++k) {
      const float ramp = std::sqrt(static_cast<float>(k) / 256.0f);
      ASSERT_NEAR(left[s + k], kLevel * ramp, 1e-6f) << "pass " << rises << ", frame " << k << "\n"
                                                     << printed;
    }
  }
  EXPECT_GE(rises, 3u) << printed;
}

TEST_F(ShowTick, DeletingALoopingCueWhileItPlaysSilencesItsNextPassToo) {
  // Three seconds with one click at frame 1000: the next pass is handed over
  // about a second in, to start at 3 s, well before the delete.
  ASSERT_TRUE(dsp::testing::make_audio(
      dir_ / "late.wav", "aevalsrc='if(eq(n,1000),0.5,0)':s=48000:d=3", "-c:a pcm_f32le"));
  model::Cue cue;
  cue.id = "loop";
  cue.loop = true;
  cue.tracks = {file_track(dir_ / "late.wav", 3 * kClickRateHz)};
  auto show = start(project_with(cue));
  ASSERT_TRUE(show);
  show->send("go 0");
  ASSERT_TRUE(show->wait_for("next loop pass scheduled")) << show->printed();
  show->send("delete 0");
  ASSERT_TRUE(show->wait_for(R"({"cue":"loop","event":"cue_ended"})")) << show->printed();
  // The next pass was due 3 s after the first began, and the delete came
  // at least a second in: 2.5 s more of the device's audio hold its click
  // if it was played.
  EXPECT_TRUE(show->play_for(testing::kVirtualMain, 5 * kClickRateHz / 2)) << show->printed();
  show->send("state");
  const std::string printed = finish(*show);

  EXPECT_NE(printed.find(R"({"cues":[],"event":"state"})"), std::string::npos) << printed;
  EXPECT_EQ(clicks(captured_left()), 1u) << printed;
}

TEST_F(ShowTick, StateCarriesElapsedAndRemainingWhileACuePlays) {
  model::Cue cue;
  cue.id = "long";
  cue.tracks = {file_track(dir_ / "long.wav", 3 * kClickRateHz)};
  auto show = start(project_with(cue));
  ASSERT_TRUE(show);
  // 1.6 s of the device's audio after the GO: more than a second of the cue
  // has played, and it still plays.
  const auto go_at = show->rendered(testing::kVirtualMain);
  ASSERT_TRUE(go_at) << show->printed();
  show->send("go 0");
  EXPECT_TRUE(show->wait_rendered(testing::kVirtualMain, *go_at + 8 * kClickRateHz / 5))
      << show->printed();
  show->send("state");
  const std::string printed = finish(*show);

  const auto at = printed.find("\"event\":\"state\"");
  ASSERT_NE(at, std::string::npos) << printed;
  const auto line_start = printed.rfind('\n', at) + 1;  // npos + 1 is 0 for the first line
  const std::string state = printed.substr(line_start, printed.find('\n', at) - line_start);
  std::smatch elapsed;
  std::smatch remaining;
  ASSERT_TRUE(std::regex_search(state, elapsed, std::regex("\"elapsed_s\":(\\d+)"))) << state;
  ASSERT_TRUE(std::regex_search(state, remaining, std::regex("\"remaining_s\":(\\d+)"))) << state;
  // Whole seconds of a 3 s cue: at least one second gone, the rest to go.
  EXPECT_GE(std::stoi(elapsed[1]), 1) << state;
  EXPECT_EQ(std::stoi(elapsed[1]) + std::stoi(remaining[1]), 3) << state;
}

// The whole path from the wall clock: the show is started by faketime at a
// local (UTC) time of day and is never told GO; the cue's window is
// 22:00–02:00. Only the wall clock is faked; the steady clock drives the
// audio and the waits.
TEST_F(ShowTick, AutoStartCueStartsOnlyInsideItsWindowWithoutGo) {
  QV_REQUIRE_REAL(std::system("command -v faketime >/dev/null 2>&1") == 0, "no faketime");
  model::Cue cue;
  cue.id = "night";
  cue.autoplay = true;
  cue.starttime = model::Duration(22 * 3600, 0);
  cue.endtime = model::Duration(2 * 3600, 0);
  cue.tracks = {file_track(dir_ / "click.wav", kClickRateHz / 2)};
  for (const auto& [time, starts] :
       {std::pair{"2026-12-13 23:30:00", true}, std::pair{"2026-12-14 03:00:00", false}}) {
    SCOPED_TRACE(time);
    auto show = start(project_with(cue), {}, {"TZ=UTC"}, faketime(shell_quote(std::string(time))));
    ASSERT_TRUE(show);
    if (starts) {
      EXPECT_TRUE(show->wait_for(R"({"cue":"night","event":"cue_ended"})")) << show->printed();
    } else {
      // Two seconds of the device's audio: many ticks, none of which may
      // start it.
      EXPECT_TRUE(show->play_for(testing::kVirtualMain, 2 * kClickRateHz)) << show->printed();
    }
    const std::string printed = finish(*show);
    EXPECT_EQ(exit_status(), 0) << printed;
    EXPECT_EQ(printed.find("cue playback scheduled") != std::string::npos, starts) << printed;
    const std::vector<float> left = captured_left();
    EXPECT_EQ(clicks(left), starts ? 1u : 0u) << printed;
  }
}

// The harness's own timers while only the wall clock is faked, a day back
// and a day ahead of the real one (so the real date does not matter): each
// "wait 0" is a timer already due when it is armed, and the show must still
// reach its state line and quit.
TEST_F(ShowTick, TimersFireWhileTheWallClockIsFakedADayAway) {
  QV_REQUIRE_REAL(std::system("command -v faketime >/dev/null 2>&1") == 0, "no faketime");
  for (const std::string offset : {"-1d", "+1d"}) {
    SCOPED_TRACE(offset);
    const std::string printed =
        show(testing::virtual_show({}), "wait 0\nwait 0\nwait 0\nwait 1\nstate\nquit\n",
             faketime("-f " + offset));
    EXPECT_EQ(exit_status(), 0) << printed;
    EXPECT_NE(printed.find(R"({"cues":[],"event":"state"})"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace qv::show
