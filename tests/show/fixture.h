// What the `qvtool show` end-to-end tests share: the Virtual output they play
// through, running the harness on a saved project with commands on standard
// input, and reading back the device's WAV capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"

namespace qv::show::testing {

// "Main" on the Virtual device "show", whose capture is out/show.wav.
model::Output virtual_main_output();

// A project with that one output and `cues`.
model::Project virtual_show(std::vector<model::Cue> cues);

// An audio track on Main playing `file` (32-bit float at 48 kHz).
model::Track file_track(std::string id, const std::filesystem::path& file, std::uint32_t channels,
                        std::uint64_t frames);

// Skips when qvtool is not built; gives a scratch folder.
class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Saves `project` into the scratch folder and runs the harness on it with
  // `commands` on standard input (`env` is put before the command: variables
  // or a wrapper such as faketime; `args` after its own). Returns what it
  // printed; the capture of "virtual:show" is wav_path().
  std::string show(const model::Project& project, const std::string& commands,
                   const std::string& env = "", const std::string& args = "");

  std::filesystem::path wav_path() const { return dir_ / "out" / "show.wav"; }

  // The exit status of the last show() run; -1 when it was not recorded.
  int exit_status() const;

  // The capture as interleaved stereo samples, decoded by ffmpeg.
  std::vector<float> captured_stereo() const;

  dsp::testing::TempDir dir_;
  std::string qvtool_;
};

}  // namespace qv::show::testing
