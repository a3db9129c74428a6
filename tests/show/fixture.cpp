#include "show/fixture.h"

#include <cstring>
#include <fstream>

#include "project/project_file.h"

namespace qv::show::testing {

using dsp::testing::shell_quote;

model::Output virtual_main_output() {
  model::Output main;
  main.id = "main";
  main.name = "Main";
  main.type = "Virtual";
  main.device = "virtual:show";
  return main;
}

model::Project virtual_show(std::vector<model::Cue> cues) {
  model::Project project;
  project.outputs = {virtual_main_output()};
  project.cues = std::move(cues);
  return project;
}

model::Track file_track(std::string id, const std::filesystem::path& file, std::uint32_t channels,
                        std::uint64_t frames) {
  model::AudioTrack audio;
  audio.path = file.string();
  audio.output = "main";
  model::AudioSourceInfo info;
  info.channels = channels;
  info.samplerate = 48000;
  info.frames = frames;
  info.codec = "pcm_f32le";
  audio.sourceinfo = info;
  model::Track track;
  track.name = id;
  track.id = std::move(id);
  track.kind = std::move(audio);
  return track;
}

void ShowTest::SetUp() {
#ifndef QV_QVTOOL
  GTEST_SKIP() << "qvtool is not built in this configuration";
#else
  qvtool_ = QV_QVTOOL;
#endif
}

std::string ShowTest::show(const model::Project& project, const std::string& commands,
                           const std::string& env, const std::string& args) {
  const auto file = dir_ / "show.qvproject";
  EXPECT_TRUE(project::save_project(project, file));
  std::filesystem::create_directories(dir_ / "out");
  std::filesystem::remove(dir_ / "status");
  // The status of a pipeline is its last command's: the harness's.
  return dsp::testing::capture(
      "printf '%s' " + shell_quote(commands) + " | XDG_DATA_HOME=" + shell_quote(dir_.path()) +
      " " + env + " " + shell_quote(qvtool_) + " show " + shell_quote(file) + " --wav-dir " +
      shell_quote(dir_ / "out") + " " + args + "; echo $? > " + shell_quote(dir_ / "status"));
}

int ShowTest::exit_status() const {
  std::ifstream in(dir_ / "status");
  int status = -1;
  in >> status;
  return status;
}

std::vector<float> ShowTest::captured_stereo() const {
  const std::string raw =
      dsp::testing::capture("ffmpeg -v error -i " + shell_quote(wav_path()) + " -f f32le -ac 2 -");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace qv::show::testing
