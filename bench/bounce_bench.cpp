// Bounce of the shared 10-minute stereo 48 kHz track (fixtures.h; fades,
// automation, EQ) against the reference encoder `flac -5 -b 4096` on the same
// audio already rendered to a WAV file. Figures: wall time, "realtime"
// (seconds of audio per second of wall time) and peak_rss_mb, the
// resident-set peak during the run (ours: the process's own; flac's: as GNU
// time measures it). The bounce lowers its thread to the lowest priority,
// so flac runs at that priority too (`nice -n 19`): on a busy machine a
// peer at the normal priority would take the cores the bounce waits for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "dsp/audio_analysis.h"
#include "dsp/bounce.h"
#include "fixtures.h"

namespace {

constexpr int kSeconds = qv::bench::kFixtureSeconds;

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::filesystem::path source_file() {
  return qv::bench::fixture(qv::bench::Fixture::wav_48k_24bit);
}

// The source is analysed once per process, as each repetition calls the
// benchmark again; none when the analysis failed.
const std::optional<qv::model::AudioTrack>& edited_track(const std::filesystem::path& path) {
  static const std::optional<qv::model::AudioTrack> track =
      [&]() -> std::optional<qv::model::AudioTrack> {
    auto analysed =
        qv::dsp::analyze(path, qv::dsp::Loudness::measure, qv::dsp::Waveform::skip, -60.0);
    if (!analysed || !analysed->info) return std::nullopt;
    qv::model::AudioTrack edited;
    edited.path = path.string();
    edited.sourceinfo = analysed->info;
    edited.fadein = qv::model::Duration::from_seconds(2);
    edited.fadeout = qv::model::Duration::from_seconds(5);
    edited.envelope.points = {{10.0f, 0.0f}, {300.0f, -6.0f}, {590.0f, 0.0f}};
    edited.equalizer.bands = {qv::model::Band{qv::model::BandKind::LowShelf, 120.0f, 3.0f},
                              qv::model::Band{qv::model::BandKind::Peak, 2500.0f, -4.0f, 2.0f}};
    return edited;
  }();
  return track;
}

// Starts a fresh peak for VmHWM.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

void BM_Bounce(benchmark::State& state) {
  const auto source = source_file();
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  const auto& track = edited_track(source);
  if (!track) {
    state.SkipWithError("analysis of the source failed");
    return;
  }
  double peak_mb = 0.0;
  for (auto _ : state) {
    reset_peak_rss();
    auto done = qv::dsp::bounce(
        *track, [] { return false; }, -60.0);
    if (!done || !*done) {
      state.SkipWithError("bounce failed");
      return;
    }
    peak_mb = std::max(peak_mb, peak_rss_mb());
    std::filesystem::remove((*done)->path);
  }
  state.counters["realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peak_mb;
}
BENCHMARK(BM_Bounce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FlacCommandLine(benchmark::State& state) {
  const auto source = source_file();
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  // The already-rendered audio: one bounce, decoded back to a 24-bit WAV.
  const auto rendered = qv::bench::cache_dir() / "bounce-rendered-48k.wav";
  if (!std::filesystem::exists(rendered)) {
    const auto& track = edited_track(source);
    if (!track) {
      state.SkipWithError("analysis of the source failed");
      return;
    }
    auto done = qv::dsp::bounce(
        *track, [] { return false; }, -60.0);
    if (!done || !*done) {
      state.SkipWithError("bounce failed");
      return;
    }
    const std::string decode = "flac -d -s -f -o " + quoted(rendered) + " " + quoted((*done)->path);
    const bool ok = std::system(decode.c_str()) == 0;
    std::filesystem::remove((*done)->path);
    if (!ok) {
      state.SkipWithError("flac -d failed");
      return;
    }
  }
  const auto out = qv::bench::cache_dir() / "bounce-flac-cli.flac";
  const auto rss_file = qv::bench::cache_dir() / "bounce-flac-cli.rss";
  // GNU time reports flac's own peak: a child's ru_maxrss as seen from here
  // would also count this process's pages at the fork.
  const std::string command = "/usr/bin/time -f %M -o " + quoted(rss_file) +
                              " nice -n 19 flac -s -f -5 -b 4096 -o " + quoted(out) + " " +
                              quoted(rendered);
  double peak_mb = 0.0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("flac failed");
      return;
    }
    state.PauseTiming();
    double kb = 0.0;
    std::ifstream(rss_file) >> kb;
    peak_mb = std::max(peak_mb, kb / 1024.0);
    state.ResumeTiming();
  }
  std::filesystem::remove(out);
  std::filesystem::remove(rss_file);
  state.counters["realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peak_mb;
}
BENCHMARK(BM_FlacCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
