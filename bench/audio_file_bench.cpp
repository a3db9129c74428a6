// Decode, rate-conversion and analysis speed on the shared 10-minute files
// (fixtures.h). Each pass reads the file from its first byte, as the peer
// tools scripts/bench.sh runs on the same files do. Figures: "realtime" is
// seconds of audio handled per second of wall time. One pass per repetition;
// run with --benchmark_repetitions for a median.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>

#include "dsp/audio_analysis.h"
#include "dsp/audio_reader.h"
#include "dsp/sample_rate_converter.h"
#include "fixtures.h"

namespace {

using qv::bench::Fixture;

void decode(benchmark::State& state, Fixture which) {
  const auto path = qv::bench::fixture(which);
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
  decode(state, Fixture::flac_44k);
}
void BM_DecodeMp3(benchmark::State& state) {
  decode(state, Fixture::mp3_44k);
}
// Through the reader, so the ASF parse and our own decoder are both timed.
void BM_DecodeWma(benchmark::State& state) {
  decode(state, Fixture::wma_44k);
}

// The 44.1 kHz WAV read and converted to 48 kHz at the best sinc quality, in
// the reader's blocks, as the feeder does for a playing track.
void BM_ConvertWav44To48(benchmark::State& state) {
  const auto path = qv::bench::fixture(Fixture::wav_44k);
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
    auto converter =
        qv::dsp::Samplerate::create(qv::dsp::ConverterType::sinc_best, reader->sample_rate(), 48000,
                                    static_cast<int>(reader->channels()));
    if (!converter) {
      state.SkipWithError("converter creation failed");
      return;
    }
    std::size_t samples = 0;
    for (auto block = reader->read(); !block.empty(); block = reader->read()) {
      samples += block.size();
      auto out = converter->process(block);
      benchmark::DoNotOptimize(out);
    }
    auto tail = converter->process_last({});
    benchmark::DoNotOptimize(tail);
    audio_seconds += static_cast<double>(samples) / reader->channels() / reader->sample_rate();
  }
  state.counters["realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void analyze(benchmark::State& state, Fixture which) {
  const auto path = qv::bench::fixture(which);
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
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(qv::bench::kFixtureSeconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_AnalyzeWav(benchmark::State& state) {
  analyze(state, Fixture::wav_44k);
}
void BM_AnalyzeFlac(benchmark::State& state) {
  analyze(state, Fixture::flac_44k);
}
void BM_AnalyzeMp3(benchmark::State& state) {
  analyze(state, Fixture::mp3_44k);
}

}  // namespace

BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DecodeWma)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ConvertWav44To48)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnalyzeWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnalyzeFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnalyzeMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
