// The playback tick inside `qvtool show` on the Virtual host: a looping cue
// is heard again after its end, and the state line carries elapsed and
// remaining times while a cue plays.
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

// The whole path from the wall clock: the show is started by faketime at a
// local (UTC) time of day and is never told GO; the cue's window is
// 22:00–02:00. Only the wall clock is faked; the steady clock drives the
// audio and the waits.
TEST_F(ShowTick, AutoStartCueStartsOnlyInsideItsWindowWithoutGo) {
  if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "no faketime";
  model::Cue cue;
  cue.id = "night";
  cue.autoplay = true;
  cue.starttime = model::Duration(22 * 3600, 0);
  cue.endtime = model::Duration(2 * 3600, 0);
  cue.tracks = {file_track(dir_ / "click.wav", kRateHz / 2)};
  const auto file = dir_ / "show.qvproject";
  ASSERT_TRUE(project::save_project(project_with(cue), file));
  const auto wav_dir = dir_ / "out";
  std::filesystem::create_directories(wav_dir);

  for (const auto& [time, starts] :
       {std::pair{"2026-12-13 23:30:00", true}, std::pair{"2026-12-14 03:00:00", false}}) {
    SCOPED_TRACE(time);
    // libfaketime is preloaded ahead of the sanitizer runtime.
    const std::string printed = dsp::testing::capture(
        "printf 'wait 2500\\nquit\\n' | TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 "
        "ASAN_OPTIONS=verify_asan_link_order=0 XDG_DATA_HOME=" +
        shell_quote(dir_.path()) + " faketime " + shell_quote(std::string(time)) + " " +
        shell_quote(qvtool_) + " show " + shell_quote(file) + " --wav-dir " + shell_quote(wav_dir));
    EXPECT_EQ(printed.find("cue playback scheduled") != std::string::npos, starts) << printed;
    const std::string raw = dsp::testing::capture(
        "ffmpeg -v error -i " + shell_quote(wav_dir / "show.wav") + " -f f32le -ac 2 -");
    std::vector<float> left(raw.size() / (2 * sizeof(float)));
    for (std::size_t i = 0; i < left.size(); ++i) {
      std::memcpy(&left[i], raw.data() + 2 * i * sizeof(float), sizeof(float));
    }
    EXPECT_EQ(clicks(left), starts ? 1u : 0u) << printed;
  }
}

}  // namespace
}  // namespace qv::playback
