// The EQ window's path in `qvtool show` on the Virtual host: the analyser
// tap sees a −20 dBFS 1 kHz tone in its band before and after the EQ, and
// an EQ edit during playback is heard at once on the device's capture, on a
// backup output's too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "show/fixture.h"

namespace qv::show {
namespace {

constexpr std::uint32_t kToneRateHz = 48000;
constexpr std::size_t kToneBand = 54;  // 978 … 1052 Hz

class ShowEq : public testing::ShowTest {
 protected:
  model::Project tone_project() {
    const auto tone = dir_ / "tone.wav";
    const std::string wave = "0.1*sin(2*PI*1000*t)";
    EXPECT_TRUE(dsp::testing::make_audio(tone, "aevalsrc='" + wave + "|" + wave + "':s=48000:d=4",
                                         "-c:a pcm_f32le"));
    model::Cue cue;
    cue.id = "cue";
    cue.name = "Cue";
    cue.tracks = {testing::file_track("tone", tone, 2, 4 * kToneRateHz)};
    return testing::virtual_show({cue});
  }

  static std::vector<nlohmann::json> events(const std::string& printed, std::string_view event) {
    std::vector<nlohmann::json> found;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_object() && json.value("event", "") == event) found.push_back(std::move(json));
    }
    return found;
  }

  // The peak of the left channel in 10 ms windows of the capture, in dBFS.
  std::vector<double> window_peaks_db() const { return window_peaks_db(captured_stereo()); }
  static std::vector<double> window_peaks_db(const std::vector<float>& samples) {
    std::vector<double> peaks;
    constexpr std::size_t kWindow = kToneRateHz / 100;
    for (std::size_t at = 0; at + 2 * kWindow <= samples.size(); at += 2 * kWindow) {
      float peak = 0.0f;
      for (std::size_t i = 0; i < kWindow; ++i)
        peak = std::max(peak, std::abs(samples[at + 2 * i]));
      peaks.push_back(20.0 * std::log10(std::max(double{peak}, 1e-9)));
    }
    return peaks;
  }

  // Before and after an EQ edit of +12 dB at 1 kHz on `target`.
  void check_boost(const std::string& target) {
    auto show = start(tone_project());
    ASSERT_TRUE(show);
    show->send("rta " + target);
    show->send("go 0");
    ASSERT_TRUE(show->wait_for(R"({"cue":"cue","event":"cue_playing"})")) << show->printed();
    EXPECT_TRUE(show->play_for(testing::kVirtualMain, 3 * kToneRateHz / 10)) << show->printed();
    show->send("rta 30");
    show->send("eq " + target + " 1000 12");
    show->send("rta 30");
    // The boosted tone reaches the capture.
    ASSERT_TRUE(show->wait_for(R"("event":"rta")", testing::kEventLimit, 2)) << show->printed();
    EXPECT_TRUE(show->play_for(testing::kVirtualMain, 3 * kToneRateHz / 10)) << show->printed();
    const std::string printed = finish(*show);
    const auto rta = events(printed, "rta");
    ASSERT_EQ(rta.size(), 2u) << printed;
    const auto before_post = rta[0]["post"].get<std::vector<double>>();
    const auto before_pre = rta[0]["pre"].get<std::vector<double>>();
    const auto after_post = rta[1]["post"].get<std::vector<double>>();
    const auto after_pre = rta[1]["pre"].get<std::vector<double>>();
    ASSERT_EQ(before_post.size(), 96u);
    const auto loudest = std::max_element(before_post.begin(), before_post.end());
    EXPECT_EQ(static_cast<std::size_t>(loudest - before_post.begin()), kToneBand) << printed;
    // A −20 dBFS sine reads −20 dB, less at most the window's scalloping.
    EXPECT_NEAR(before_post[kToneBand], -20.0, 1.5);
    EXPECT_NEAR(before_post[kToneBand], before_pre[kToneBand], 0.1);
    EXPECT_NEAR(after_post[kToneBand] - after_pre[kToneBand], 12.0, 0.5) << printed;

    // The capture: −20 dBFS, then within a moment 12 dB louder.
    const auto peaks = window_peaks_db();
    ASSERT_GT(peaks.size(), 100u);
    const auto first_loud =
        std::find_if(peaks.begin(), peaks.end(), [](double p) { return p > -30; });
    ASSERT_NE(first_loud, peaks.end());
    const auto boosted = std::find_if(first_loud, peaks.end(), [](double p) { return p > -14; });
    ASSERT_NE(boosted, peaks.end()) << "the capture never got louder";
    EXPECT_NEAR(*(first_loud + 5), -20.0, 0.3);
    EXPECT_NEAR(*(boosted + 10), -8.0, 0.5);
    // From the last window at the old level to the first at the new one: the
    // EQ's 2048-frame crossfade, no more.
    const auto last_quiet = std::find_if(std::make_reverse_iterator(boosted), peaks.rend(),
                                         [](double p) { return p < -19.5; });
    ASSERT_NE(last_quiet, peaks.rend());
    const auto settle_windows = std::distance(last_quiet.base(), boosted);
    EXPECT_LE(settle_windows, 6) << "10 ms windows between the two levels";
  }
};

TEST_F(ShowEq, ATrackEqEditIsHeardOnItsRedundantBackupOutput) {
  auto project = tone_project();
  model::Output backup = testing::virtual_main_output();
  backup.id = "backup";
  backup.name = "Backup";
  backup.device = "virtual:backup";
  project.outputs[0].backup = backup.id;
  project.outputs.push_back(backup);
  auto show = start(project, {"--backup-mode", "Redundant"});
  ASSERT_TRUE(show);
  show->send("go 0");
  ASSERT_TRUE(show->wait_for(R"("event":"cue_playing")")) << show->printed();
  ASSERT_TRUE(show->play_for(testing::kVirtualMain, kToneRateHz * 3 / 10)) << show->printed();
  show->send("eq track 0 0 1000 12");
  ASSERT_TRUE(show->wait_for(R"("event":"eq_applied")")) << show->printed();
  ASSERT_TRUE(show->play_for(testing::kVirtualMain, kToneRateHz * 3 / 10)) << show->printed();
  const std::string printed = finish(*show);
  EXPECT_EQ(exit_status(), 0) << printed;

  // Each capture: −20 dBFS, then 12 dB louder.
  for (const char* device : {"show", "backup"}) {
    SCOPED_TRACE(device);
    const auto path = dir_ / "out" / (std::string(device) + ".wav");
    const std::string raw = dsp::testing::capture(
        "ffmpeg -v error -i " + dsp::testing::shell_quote(path) + " -f f32le -ac 2 -");
    std::vector<float> samples(raw.size() / sizeof(float));
    if (!samples.empty())
      std::memcpy(samples.data(), raw.data(), raw.size() / sizeof(float) * sizeof(float));
    const auto peaks = window_peaks_db(samples);
    const auto first_loud =
        std::find_if(peaks.begin(), peaks.end(), [](double p) { return p > -30; });
    ASSERT_GT(std::distance(first_loud, peaks.end()), 5) << "never heard\n" << printed;
    EXPECT_NEAR(*(first_loud + 5), -20.0, 0.3);
    const auto boosted = std::find_if(first_loud, peaks.end(), [](double p) { return p > -14; });
    ASSERT_GT(std::distance(boosted, peaks.end()), 10) << "the capture never got louder\n"
                                                       << printed;
    EXPECT_NEAR(*(boosted + 10), -8.0, 0.5);
  }
}

TEST_F(ShowEq, AnOutputEqEditIsSeenByTheAnalyserAndHeardAtOnce) {
  check_boost("output 0");
}

TEST_F(ShowEq, ATrackEqEditIsSeenByTheAnalyserAndHeardAtOnce) {
  check_boost("track 0 0");
}

}  // namespace
}  // namespace qv::show
