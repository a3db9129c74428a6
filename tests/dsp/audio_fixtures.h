// Test helpers: a scratch folder, fixtures made by ffmpeg at test time, the
// reference tools' view of a file, and whole-file decodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/audio_reader.h"

namespace qv::dsp::testing {

// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The text as one single-quoted shell word.
std::string shell_quote(std::string_view text);
std::string shell_quote(const std::string& text);
std::string shell_quote(const std::filesystem::path& path);

// Runs a shell command; true when it exits with 0. Output goes to the test log.
bool run(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string capture(const std::string& command);

// ffmpeg -v error -y <arguments>; true when it succeeds.
bool ffmpeg(const std::string& arguments);

// Makes `out` from an ffmpeg lavfi source ("sine=f=440:r=44100:d=2") with the
// given output options ("-ac 2 -c:a flac"). ffmpeg makes each such file once
// per test process; later asks get a copy of it. Noise sources, which seed
// themselves anew, are made every time.
bool make_audio(const std::filesystem::path& out, std::string_view source,
                std::string_view output_options);

struct ProbedStream {
  std::string codec_name;
  int channels = 0;
  int sample_rate = 0;
  int bits_per_sample = 0;      // coded sample width; 0 when none
  int bits_per_raw_sample = 0;  // 0 when none
};

// ffprobe's view of the first audio stream.
std::optional<ProbedStream> ffprobe_audio(const std::filesystem::path& path);

// A PCM WAV file's samples as read by Python's wave module.
std::vector<float> read_wav_with_python(const std::filesystem::path& wav);

// Every block the reader hands out, joined.
std::vector<float> decode_all(AudioReader& reader);

// The shift s in [-max_shift, max_shift] frames for which test[i] best matches
// reference[i + s] over `window` frames starting at frame `from` of test.
long best_alignment(const std::vector<float>& reference, const std::vector<float>& test,
                    int channels, long from, long window, long max_shift);

// A parameterised test's name from its case's `file` ("tone.mp3" -> "tone_mp3").
struct NameFromFile {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.file;
    for (char& c : name) {
      if (c == '.' || c == '-') c = '_';
    }
    return name;
  }
};

}  // namespace qv::dsp::testing
