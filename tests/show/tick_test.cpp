// The playback tick inside `qvtool show` on the Virtual host: a looping cue
// is heard again after its end and not at all once deleted, the state line carries elapsed and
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
  // Generous wait: each replay is a full schedule on a possibly loaded machine.
  const std::string printed =
      show(project_with(cue), "go 0\nwait 4000\nstop-all\nwait 200\nquit\n");
  const std::vector<float> left = captured_left();

  EXPECT_GE(clicks(left), 2u) << printed;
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
  const std::string printed =
      show(project_with(cue), "go 0\nwait 1800\ndelete 0\nwait 2500\nstate\nquit\n");

  EXPECT_NE(printed.find(R"({"cues":[],"event":"state"})"), std::string::npos) << printed;
  EXPECT_EQ(clicks(captured_left()), 1u) << printed;
}

TEST_F(ShowTick, StateCarriesElapsedAndRemainingWhileACuePlays) {
  model::Cue cue;
  cue.id = "long";
  cue.tracks = {file_track(dir_ / "long.wav", 3 * kClickRateHz)};
  const std::string printed = show(project_with(cue), "go 0\nwait 1600\nstate\nquit\n");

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
    const std::string printed = show(project_with(cue), "wait 2500\nquit\n",
                                     "TZ=UTC " + faketime(shell_quote(std::string(time))));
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
