// `qvtool show` takes its "go" through the store's guarded GO: GOs in quick
// succession inside the minimum interval (250 ms by default) are refused and
// say so, and a GO after the interval plays again.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace qv::show
