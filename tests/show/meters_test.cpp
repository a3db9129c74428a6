// The meter loop in `qvtool show` on the Virtual host: a tone's meter level
// is what sox measures on the device's WAV capture, mapped onto the 60 dB
// scale, and a tone above full scale marks its channels and is told once.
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

using dsp::testing::shell_quote;

constexpr std::uint32_t kMeterRateHz = 48000;

class ShowMeters : public testing::ShowTest {
 protected:
  // A project whose one cue plays a 2 s stereo 440 Hz tone of `amplitude`
  // on the Virtual device "show", named Main.
  model::Project tone_project(std::string_view amplitude) {
    const auto tone = dir_ / "tone.wav";
    const std::string wave = std::string(amplitude) + "*sin(2*PI*440*t)";
    EXPECT_TRUE(dsp::testing::make_audio(tone, "aevalsrc='" + wave + "|" + wave + "':s=48000:d=2",
                                         "-c:a pcm_f32le"));
    model::Cue cue;
    cue.id = "cue";
    cue.name = "Cue";
    cue.tracks = {testing::file_track("tone", tone, 2, 2 * kMeterRateHz)};
    return testing::virtual_show({cue});
  }

  // Eight readings while the 2 s tone plays: after its first 300 ms, then
  // every 100 ms of the device's audio. A shown level falls while the device
  // renders nothing, as on a machine whose cores are all busy, so the checks
  // are on the highest reading of each channel. What the harness printed.
  std::string read_meters(const model::Project& project) {
    auto show = start(project);
    if (!show) return {};
    show->send("go 0");
    EXPECT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_playing"})")) << show->printed();
    for (int reading = 0; reading < 8; ++reading) {
      EXPECT_TRUE(show->play_for(testing::kVirtualMain, (reading == 0 ? 3 : 1) * kMeterRateHz / 10))
          << show->printed();
      show->send("meters");
    }
    return finish(*show);
  }

  // The printed JSON lines of one event.
  static std::vector<nlohmann::json> events(const std::string& printed, std::string_view event) {
    std::vector<nlohmann::json> found;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_object() && json.value("event", "") == event) found.push_back(std::move(json));
    }
    return found;
  }
};

TEST_F(ShowMeters, ToneShowsTheLevelOfThePeakSoxMeasuresOnTheDevice) {
  const std::string printed = read_meters(tone_project("0.5"));
  const auto rows = events(printed, "meters");
  ASSERT_EQ(rows.size(), 8u) << printed;

  const std::string stats =
      dsp::testing::capture("sox " + shell_quote(wav_path()) + " -n stats 2>&1");
  const auto at = stats.find("Pk lev dB");
  ASSERT_NE(at, std::string::npos) << stats;
  const double peak_db = std::stod(stats.substr(at + 9));
  EXPECT_NEAR(peak_db, -6.02, 0.05) << stats;
  const double expected = (peak_db + 60.0) / 60.0;  // about 0.9

  std::vector<double> highest(2, 0.0);
  for (const auto& row : rows) {
    ASSERT_EQ(row["devices"].size(), 1u) << printed;
    const auto& device = row["devices"][0];
    EXPECT_EQ(device["device"], "virtual:show");
    EXPECT_EQ(device["name"], "Main");
    ASSERT_EQ(device["levels"].size(), 2u) << printed;
    for (std::size_t c = 0; c < 2; ++c) {
      const double level = device["levels"][c].get<double>();
      EXPECT_LE(level, expected + 0.002) << printed;
      highest[c] = std::max(highest[c], level);
    }
    for (const auto& clip : device["clips"]) EXPECT_FALSE(clip.get<bool>());
  }
  for (const double level : highest) EXPECT_NEAR(level, expected, 0.002) << printed;
  EXPECT_EQ(printed.find("Output clipping"), std::string::npos) << printed;
}

TEST_F(ShowMeters, ToneAboveFullScaleMarksItsChannelsAndIsToldOnce) {
  const std::string printed = read_meters(tone_project("1.5"));
  const auto rows = events(printed, "meters");
  ASSERT_EQ(rows.size(), 8u) << printed;
  // Full scale on both channels at least once; from the first clip on,
  // both channels stay marked (a mark lasts 1.5 s, the tone goes on).
  bool full = false;
  bool clipped = false;
  for (const auto& row : rows) {
    ASSERT_EQ(row["devices"].size(), 1u) << printed;
    const auto& device = row["devices"][0];
    ASSERT_EQ(device["levels"].size(), 2u) << printed;
    full = full || (device["levels"][0] == 1.0 && device["levels"][1] == 1.0);
    clipped = clipped || device["clips"][0].get<bool>() || device["clips"][1].get<bool>();
    if (clipped) {
      for (const auto& clip : device["clips"]) EXPECT_TRUE(clip.get<bool>()) << printed;
    }
  }
  EXPECT_TRUE(full) << printed;
  EXPECT_TRUE(clipped) << printed;

  const auto notices = events(printed, "notification");
  int clipping = 0;
  for (const auto& notice : notices) {
    if (notice["message"] != "Output clipping on Main channel 1") continue;
    ++clipping;
    EXPECT_EQ(notice["level"], 1);
  }
  EXPECT_EQ(clipping, 1) << printed;
}

}  // namespace
}  // namespace qv::show
