// `qvtool show` takes its "go" through the store's guarded GO: GOs in quick
// succession inside the minimum interval (250 ms by default) are refused and
// say so, and a GO after the interval plays again. A track never analysed
// plays once a relink message has had its file analysed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "real_component.h"
#include "show/fixture.h"

namespace qv::show {
namespace {

using nlohmann::json;

// What each "go" answered, in order: "played" or "refused".
std::vector<std::string> go_outcomes(const std::string& printed) {
  std::vector<std::string> outcomes;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    if (event.value("event", "") == "go_refused") outcomes.push_back("refused");
    if (event.value("event", "") == "log" &&
        event.value("message", "") == "cue playback scheduled") {
      outcomes.push_back("played");
    }
  }
  return outcomes;
}

class ShowGo : public testing::ShowTest {};

TEST_F(ShowGo, GosInsideTheIntervalAreRefusedAndLaterOnesPlay) {
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  // The four quick GOs are read at once, as keys are, so they lie well
  // inside the interval unless the machine stalls: the first plays and at
  // least one must be refused (the first's own line may come after the
  // refusals). The last comes after the interval for sure.
  const std::string printed =
      show(testing::virtual_show({cue}), "go 0\ngo 0\ngo 0\ngo 0\nwait 400\ngo 0\nquit\n");
  const auto outcomes = go_outcomes(printed);
  ASSERT_EQ(outcomes.size(), 5u) << printed;
  EXPECT_GE(std::ranges::count(outcomes, "played"), 2) << printed;
  EXPECT_EQ(outcomes.back(), "played") << printed;
  EXPECT_GE(std::ranges::count(outcomes, "refused"), 1) << printed;
  EXPECT_NE(printed.find("{\"event\":\"go_refused\",\"index\":0}"), std::string::npos) << printed;
}

TEST_F(ShowGo, AGoPastTheLastCueIsRefusedWithoutUsingTheInterval) {
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  // The GO at once after the refused one still plays: the refusal left the
  // guard's clock alone.
  const std::string printed = show(testing::virtual_show({cue}), "go 1\ngo 0\nquit\n");
  const auto outcomes = go_outcomes(printed);
  ASSERT_EQ(outcomes, (std::vector<std::string>{"refused", "played"})) << printed;
  EXPECT_NE(printed.find(R"({"event":"go_refused","index":1,"reason":"no cue at this index"})"),
            std::string::npos)
      << printed;
}

// The window takes the next key while a GO still opens its files; so does
// the harness: a second GO read then is inside the guard's interval of the
// first and refused, however long the first takes to prepare.
TEST_F(ShowGo, ASecondGoReadWhileTheFirstStillPreparesIsRefused) {
  // Each open of the first cue's file takes 600 ms, as on a sleeping disk.
  const auto slow_open = testing::stalling_open_env(dir_.path(), "slow", "usleep(600000);");
  QV_REQUIRE_REAL(slow_open, "cannot build the slow open() with cc");
  const auto tone = dir_.path() / "tone.wav";
  ASSERT_TRUE(dsp::testing::make_audio(tone, "sine=f=440:r=48000:d=1", "-ac 2 -c:a pcm_f32le"));
  std::filesystem::copy_file(tone, dir_.path() / "slow.wav");
  model::Cue slow;
  slow.id = "first";
  slow.name = "first";
  slow.tracks.push_back(testing::file_track("slow", dir_.path() / "slow.wav", 2, 48000));
  model::Cue second;
  second.id = "second";
  second.name = "second";
  second.tracks.push_back(testing::file_track("tone", tone, 2, 48000));
  auto show = start(testing::virtual_show({slow, second}), {}, *slow_open);
  ASSERT_TRUE(show);
  show->send("go 0");
  show->send("go 1");
  EXPECT_TRUE(show->wait_for(R"({"event":"go_refused","index":1})")) << show->printed();
  EXPECT_TRUE(show->wait_for(R"({"cue":"first","event":"cue_playing"})")) << show->printed();
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;
  EXPECT_EQ(printed.find(R"({"cue":"second","event":"cue_playing"})"), std::string::npos)
      << printed;
}

// "select" is the window's selection: an index past the list selects its
// last cue.
TEST_F(ShowGo, SelectPastTheListSelectsTheLastCue) {
  model::Cue first;
  first.id = "first";
  first.name = "first";
  model::Cue last = first;
  last.id = "last";
  const std::string printed =
      show(testing::virtual_show({first, last}), "select 99\nselect 18446744073709551615\nquit\n");
  EXPECT_EQ(go_outcomes(printed).size(), 0u) << printed;
  std::istringstream lines(printed);
  std::vector<int> selected;
  for (std::string line; std::getline(lines, line);) {
    const json event = json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "selected")
      selected.push_back(event.value("index", -1));
  }
  EXPECT_EQ(selected, (std::vector<int>{1, 1})) << printed;
}

// A project whose track lacks its file's facts (never analysed) plays
// nothing of it. The relink message, sent as a file button or the
// missing-file search sends it, goes through the session's engine messages,
// which analyse the file: the next GO is heard on the device.
TEST_F(ShowGo, ATrackWithoutFileFactsPlaysOnceARelinkHadItAnalysed) {
  const auto tone = dir_.path() / "tone.wav";
  ASSERT_TRUE(dsp::testing::make_audio(tone, "sine=f=440:r=48000:d=1", "-ac 2 -c:a pcm_f32le"));
  model::Track track = testing::file_track("t", tone, 2, 48000);
  track.audio()->sourceinfo.reset();
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  cue.tracks.push_back(std::move(track));
  auto show = start(testing::virtual_show({cue}));
  ASSERT_TRUE(show);
  // The wait keeps the second GO outside the guard's interval.
  show->send("go 0");
  show->send("wait 300");
  ASSERT_TRUE(show->wait_for("audio track skipped")) << show->printed();
  show->send("relink 0 0 " + tone.string());
  show->send("relink 0 1 " + tone.string());
  ASSERT_TRUE(show->wait_for(R"({"event":"analysed","tracks":1})")) << show->printed();
  const std::size_t scheduled = show->count("cue playback scheduled");
  show->send("go 0");
  ASSERT_TRUE(show->wait_for("cue playback scheduled", testing::kEventLimit, scheduled + 1))
      << show->printed();
  EXPECT_TRUE(show->play_for(testing::kVirtualMain, 48000 / 2)) << show->printed();
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;
  std::size_t skipped = 0;
  for (std::size_t at = printed.find("audio track skipped"); at != std::string::npos;
       at = printed.find("audio track skipped", at + 1)) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 1u) << printed;  // the first GO only
  EXPECT_NE(printed.find(R"("message":"no such track to relink")"), std::string::npos) << printed;
  float peak = 0.0f;
  for (float sample : captured_stereo()) peak = std::max(peak, std::abs(sample));
  EXPECT_GT(peak, 0.02f) << printed;
}

}  // namespace
}  // namespace qv::show
