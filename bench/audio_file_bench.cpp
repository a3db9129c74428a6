// Decode, rate-conversion and analysis speed on 10-minute files. The files are
// generated once by ffmpeg into a cache folder ($XDG_CACHE_HOME, else the temp
// folder) and reused by later runs. Figures: "realtime" is seconds of audio
// handled per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/audio_analysis.h"
#include "dsp/audio_reader.h"
#include "dsp/sample_rate_converter.h"

namespace {

constexpr int kSeconds = 600;
constexpr double kRateHz = 44100.0;

std::filesystem::path cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::filesystem::path base = xdg != nullptr && *xdg != '\0'
                                         ? std::filesystem::path(xdg)
                                         : std::filesystem::temp_directory_path();
  return base / "quorvelle-bench";
}

// A 10-minute stereo file of pink noise and a tone, made on first use.
std::filesystem::path fixture(const std::string& name, const std::string& codec_options) {
  const auto dir = cache_dir();
  const auto path = dir / name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(dir);
  const auto partial = dir / ("partial-" + name);
  const std::string command =
      "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
      "'anoisesrc=c=pink:a=0.3:r=44100:d=" +
      std::to_string(kSeconds) + "' -ac 2 " + codec_options + " '" + partial.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::filesystem::rename(partial, path);
  return path;
}

void decode(benchmark::State& state, const std::string& name, const std::string& options) {
  const auto path = fixture(name, options);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  double audio_seconds = 0.0;
  for (auto _ : state) {
    auto reader = qv::dsp::AudioReader::open(path);
    if (!reader) {
      state.SkipWithError("open failed");
      return;
    }
    std::size_t samples = 0;
    for (auto block = reader->read(); !block.empty(); block = reader->read()) {
      samples += block.size();
      benchmark::DoNotOptimize(block.data());
    }
    audio_seconds += static_cast<double>(samples) / reader->channels() / reader->sample_rate();
  }
  state.counters["realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void BM_DecodeFlac(benchmark::State& state) {
  decode(state, "ten-minutes.flac", "-c:a flac");
}
void BM_DecodeMp3(benchmark::State& state) {
  decode(state, "ten-minutes.mp3", "-c:a libmp3lame -b:a 256k");
}

// 60 s of stereo 44.1 kHz in 4096-frame blocks, converted to 48 kHz at the
// best sinc quality, as the feeder does for a playing track.
void BM_Convert44To48(benchmark::State& state) {
  constexpr std::size_t kFrames = 60 * 44100;
  constexpr std::size_t kBlockFrames = 4096;
  std::vector<float> input(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto v =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRateHz));
    input[2 * i] = v;
    input[2 * i + 1] = v;
  }
  double audio_seconds = 0.0;
  for (auto _ : state) {
    auto converter =
        qv::dsp::Samplerate::create(qv::dsp::ConverterType::sinc_best, 44100, 48000, 2);
    if (!converter) {
      state.SkipWithError("converter creation failed");
      return;
    }
    for (std::size_t at = 0; at < input.size(); at += kBlockFrames * 2) {
      const std::size_t n = std::min(kBlockFrames * 2, input.size() - at);
      auto out = converter->process(std::span(input).subspan(at, n));
      benchmark::DoNotOptimize(out);
    }
    auto tail = converter->process_last({});
    benchmark::DoNotOptimize(tail);
    audio_seconds += static_cast<double>(kFrames) / kRateHz;
  }
  state.counters["realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void analyze(benchmark::State& state, const std::string& name, const std::string& options) {
  const auto path = fixture(name, options);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  for (auto _ : state) {
    auto result =
        qv::dsp::analyze(path, qv::dsp::Loudness::measure, qv::dsp::Waveform::build, -60.0);
    if (!result) {
      state.SkipWithError("analysis failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_AnalyzeWav(benchmark::State& state) {
  analyze(state, "ten-minutes.wav", "-c:a pcm_s16le");
}
void BM_AnalyzeFlac(benchmark::State& state) {
  analyze(state, "ten-minutes.flac", "-c:a flac");
}
void BM_AnalyzeMp3(benchmark::State& state) {
  analyze(state, "ten-minutes.mp3", "-c:a libmp3lame -b:a 256k");
}

}  // namespace

BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Convert44To48)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnalyzeWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AnalyzeFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AnalyzeMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
