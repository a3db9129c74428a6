// `qvtool show` takes its "go" through the store's guarded GO: GOs in quick
// succession inside the minimum interval (250 ms by default) are refused and
// say so, and a GO after the interval plays again. A track never analysed
// plays once a relink message has had its file analysed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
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
  // An empty cue plays at once, so the four quick GOs lie well inside the
  // interval unless the machine stalls; at least one must be refused. The
  // last comes after it for sure.
  const std::string printed =
      show(testing::virtual_show({cue}), "go 0\ngo 0\ngo 0\ngo 0\nwait 400\ngo 0\nquit\n");
  const auto outcomes = go_outcomes(printed);
  ASSERT_EQ(outcomes.size(), 5u) << printed;
  EXPECT_EQ(outcomes.front(), "played") << printed;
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
