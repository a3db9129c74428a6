// The playback tick inside `qvtool show` on the Virtual host: a looping cue
// is heard again after its end, and the state line carries elapsed and
// remaining times while a cue plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
#include "project/project_file.h"

namespace qv::playback {
namespace {

using dsp::testing::shell_quote;

constexpr std::uint32_t kRateHz = 48000;

class ShowTick : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QV_QVTOOL
    GTEST_SKIP() << "qvtool is not built in this configuration";
#else
    qvtool_ = QV_QVTOOL;
#endif
    // Half a second with one click at frame 1000.
    ASSERT_TRUE(dsp::testing::make_audio(
        dir_ / "click.wav", "aevalsrc='if(eq(n,1000),0.5,0)':s=48000:d=0.5", "-c:a pcm_f32le"));
    ASSERT_TRUE(dsp::testing::make_audio(dir_ / "long.wav", "anullsrc=r=48000:cl=mono:d=3",
                                         "-c:a pcm_f32le"));
  }

  static model::Track file_track(const std::filesystem::path& file, std::uint64_t frames) {
    model::AudioTrack audio;
    audio.path = file.string();
    audio.output = "main";
    model::AudioSourceInfo info;
    info.channels = 1;
    info.samplerate = kRateHz;
    info.frames = frames;
    info.codec = "pcm_f32le";
    audio.sourceinfo = info;
    model::Track track;
    track.id = file.stem().string();
    track.name = track.id;
    track.kind = std::move(audio);
    return track;
  }

  static model::Project project_with(model::Cue cue) {
    model::Project project;
    model::Output main;
    main.id = "main";
    main.name = "Main";
    main.type = "Virtual";
    main.device = "virtual:show";
    project.outputs = {main};
    project.cues = {std::move(cue)};
    return project;
  }

  // Runs the show with `commands` on stdin; the capture's left channel and
  // what it printed.
  std::pair<std::vector<float>, std::string> show(const model::Project& project,
                                                  const std::string& commands) {
    const auto file = dir_ / "show.qvproject";
    EXPECT_TRUE(project::save_project(project, file));
    const auto wav_dir = dir_ / "out";
    std::filesystem::create_directories(wav_dir);
    const std::string printed = dsp::testing::capture(
        "printf " + shell_quote(commands) + " | XDG_DATA_HOME=" + shell_quote(dir_.path()) + " " +
        shell_quote(qvtool_) + " show " + shell_quote(file) + " --wav-dir " + shell_quote(wav_dir));
    const std::string raw = dsp::testing::capture(
        "ffmpeg -v error -i " + shell_quote(wav_dir / "show.wav") + " -f f32le -ac 2 -");
    std::vector<float> left(raw.size() / (2 * sizeof(float)));
    for (std::size_t i = 0; i < left.size(); ++i) {
      std::memcpy(&left[i], raw.data() + 2 * i * sizeof(float), sizeof(float));
    }
    return {left, printed};
  }

  static std::size_t clicks(const std::vector<float>& left) {
    std::size_t n = 0;
    for (float s : left) n += std::abs(s) > 0.05f ? 1 : 0;
    return n;
  }

  dsp::testing::TempDir dir_;
  std::string qvtool_;
};

TEST_F(ShowTick, LoopingCueIsHeardAgainAfterItEnds) {
  model::Cue cue;
  cue.id = "loop";
  cue.loop = true;
  cue.tracks = {file_track(dir_ / "click.wav", kRateHz / 2)};
  // Generous wait: each replay is a full schedule on a possibly loaded machine.
  auto [left, printed] = show(project_with(cue), "go 0\nwait 4000\nstop-all\nwait 200\nquit\n");

  EXPECT_GE(clicks(left), 2u) << printed;
}

TEST_F(ShowTick, StateCarriesElapsedAndRemainingWhileACuePlays) {
  model::Cue cue;
  cue.id = "long";
  cue.tracks = {file_track(dir_ / "long.wav", 3 * kRateHz)};
  auto [left, printed] = show(project_with(cue), "go 0\nwait 1600\nstate\nquit\n");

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

}  // namespace
}  // namespace qv::playback
