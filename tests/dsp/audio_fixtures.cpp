/*
 * Makes and inspects audio files by running command-line tools, and measures decoded samples in
 * plain C++. make_audio builds a shell command from quoted pieces, runs ffmpeg through run, and
 * answers repeated requests from a process-wide folder of finished files guarded by a mutex.
 * ffprobe_audio and read_wav_with_python give a view of a file that does not pass through
 * AudioReader, while decode_all drains the reader itself. best_alignment then finds the frame
 * offset between two such decodes. A failed command comes back as false, nullopt or an empty
 * vector, so callers have to check before using the result.
 */
#include "dsp/audio_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace qv::dsp::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-dsp-XXXXXX").string();
  // mkdtemp replaces the six X characters in the string's own buffer, so pattern holds the real
  // folder name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports filesystem errors here instead of throwing, and an exception
  // leaving a destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shell_quote(const std::string& text) {
  return shell_quote(std::string_view(text));
}
std::string shell_quote(const std::filesystem::path& path) {
  return shell_quote(path.native());
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // The exit status is dropped, so a failing command shows up only as empty or partial text.
  pclose(pipe);
  return out;
}

bool ffmpeg(const std::string& arguments) {
  return run("ffmpeg -nostdin -hide_banner -v error -y " + arguments);
}

namespace {

// The files make_audio made in this process, by source, options and file
// type: the suites ask for the same few fixtures in test after test, and
// each ffmpeg run costs far more than a copy.
struct MadeAudio {
  std::mutex mutex;
  // Created on the first cached request and removed with its files when the static holder is
  // destroyed at exit.
  std::optional<TempDir> dir;
  std::map<std::string, std::filesystem::path, std::less<>> files;
};

MadeAudio& made_audio() {
  static MadeAudio made;
  return made;
}

bool make_audio_with_ffmpeg(const std::filesystem::path& out, std::string_view source,
                            std::string_view output_options) {
  // The options go in unquoted so the shell splits them into separate arguments; source and path
  // must each stay one word.
  return ffmpeg("-f lavfi -i " + shell_quote(source) + " " + std::string(output_options) + " " +
                shell_quote(out));
}

}  // namespace

bool make_audio(const std::filesystem::path& out, std::string_view source,
                std::string_view output_options) {
  // Noise is seeded anew on every run: such a file is made each time.
  if (source.find("noise") != std::string_view::npos)
    return make_audio_with_ffmpeg(out, source, output_options);
  const std::string type = out.extension().string();
  // The file type belongs in the key because ffmpeg picks the container from it: empty options
  // give different files for .wav and .flac.
  std::string key = std::string(source) + '\n' + std::string(output_options) + '\n' + type;
  MadeAudio& made = made_audio();
  // Held through the ffmpeg run and the copy, so two threads asking for the same file cannot both
  // make it.
  std::lock_guard lock(made.mutex);
  auto found = made.files.find(key);
  if (found == made.files.end()) {
    if (!made.dir) made.dir.emplace();
    // Entries are never erased, so the map's size is an unused number: 0.flac, then 1.wav. A
    // failed run adds no entry, and the next one overwrites its leftovers.
    auto file = made.dir->path() / (std::to_string(made.files.size()) + type);
    if (!make_audio_with_ffmpeg(file, source, output_options)) return false;
    found = made.files.emplace(std::move(key), std::move(file)).first;
  }
  std::error_code error;
  std::filesystem::copy_file(found->second, out, std::filesystem::copy_options::overwrite_existing,
                             error);
  return !error;
}

std::optional<ProbedStream> ffprobe_audio(const std::filesystem::path& path) {
  const std::string text = capture(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,channels,sample_rate,bits_per_sample,bits_per_raw_sample -of json " +
      shell_quote(path));
  // With exceptions off, bad or empty text yields a discarded value, which the next check turns
  // into nullopt.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) {
    return std::nullopt;
  }
  const auto& s = json["streams"][0];
  // ffprobe prints some numbers as JSON strings, such as a sample_rate of "44100", so both forms
  // are read and a missing key counts as 0.
  auto number = [&](const char* key) {
    if (!s.contains(key)) return 0;
    const auto& v = s[key];
    if (v.is_number()) return v.get<int>();
    if (v.is_string()) return std::atoi(v.get<std::string>().c_str());
    return 0;
  };
  return ProbedStream{s.value("codec_name", ""), number("channels"), number("sample_rate"),
                      number("bits_per_sample"), number("bits_per_raw_sample")};
}

std::vector<float> read_wav_with_python(const std::filesystem::path& wav) {
  const std::filesystem::path raw = wav.native() + ".f32";
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/dsp/wav_to_f32.py";
  if (!run("/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(wav) + " " +
           shell_quote(raw))) {
    return {};
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples(std::filesystem::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

std::vector<float> decode_all(AudioReader& reader) {
  std::vector<float> all;
  for (auto block = reader.read(); !block.empty(); block = reader.read()) {
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

long best_alignment(const std::vector<float>& reference, const std::vector<float>& test,
                    int channels, long from, long window, long max_shift) {
  const long ref_frames = static_cast<long>(reference.size()) / channels;
  const long test_frames = static_cast<long>(test.size()) / channels;
  long best = 0;
  double best_error = std::numeric_limits<double>::infinity();
  for (long shift = -max_shift; shift <= max_shift; ++shift) {
    double error = 0.0;
    long counted = 0;
    for (long i = from; i < from + window && i < test_frames; ++i) {
      const long r = i + shift;
      if (r < 0 || r >= ref_frames) continue;
      for (int c = 0; c < channels; ++c) {
        const double d = test[static_cast<std::size_t>(i * channels + c)] -
                         reference[static_cast<std::size_t>(r * channels + c)];
        error += d * d;
      }
      ++counted;
    }
    // A shift that leaves under half the window overlapping is passed over, as a few frames could
    // match by chance: a window of 2048 needs 1024. If no shift qualifies, the result is 0.
    if (counted < window / 2) continue;
    error /= static_cast<double>(counted);
    if (error < best_error) {
      best_error = error;
      best = shift;
    }
  }
  return best;
}

}  // namespace qv::dsp::testing
