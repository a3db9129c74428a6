// Bounce of the shared 10-minute stereo 48 kHz track (fixtures.h; fades,
// automation, EQ) against the reference encoder `flac -5 -b 4096` on the
// same audio already rendered to a WAV file. BM_Bounce's edit leaves room
// under -1 dBTP, so the render is encoded as it is made; in
// BM_BounceWithReduction the automation lifts the middle by 12 dB, so the
// render is measured first and encoded at the reducing gain after (as most
// mastered music is). Figures: wall time, "realtime" (seconds of audio per
// second of wall time) and peak_rss_mb, the resident-set peak during the
// run (ours: the process's own; flac's: as GNU time measures it). The
// bounce lowers its thread to the lowest priority, so flac runs at that
// priority too (`nice -n 19`): on a busy machine a peer at the normal
// priority would take the cores the bounce waits for.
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

// The source analysed once per process and edited (fades, automation, EQ);
// none when the analysis failed. With `boost_db` at the automation's middle
// point the render peaks above -1 dBTP, so the bounce measures it first and
// encodes it at the reducing gain after; without, the source's analysed
// peak leaves room and the render is encoded as it is made.
qv::model::AudioTrack edited(const qv::model::AudioTrack& analysed, float boost_db) {
  qv::model::AudioTrack track = analysed;
  track.fadein = qv::model::Duration::from_seconds(2);
  track.fadeout = qv::model::Duration::from_seconds(5);
  track.envelope.points = {{10.0f, 0.0f}, {300.0f, boost_db}, {590.0f, 0.0f}};
  track.equalizer.bands = {qv::model::Band{qv::model::BandKind::LowShelf, 120.0f, 3.0f},
                           qv::model::Band{qv::model::BandKind::Peak, 2500.0f, -4.0f, 2.0f}};
  return track;
}

const std::optional<qv::model::AudioTrack>& analysed_track(const std::filesystem::path& path) {
  static const std::optional<qv::model::AudioTrack> track =
      [&]() -> std::optional<qv::model::AudioTrack> {
    auto analysed =
        qv::dsp::analyze(path, qv::dsp::Loudness::measure, qv::dsp::Waveform::skip, -60.0);
    if (!analysed || !analysed->info) return std::nullopt;
    qv::model::AudioTrack plain;
    plain.path = path.string();
    plain.sourceinfo = analysed->info;
    return plain;
  }();
  return track;
}

constexpr float kQuieterDb = -6.0f;
constexpr float kLouderDb = 12.0f;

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

void bounce_edited(benchmark::State& state, float boost_db) {
  const auto source = source_file();
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  const auto& analysed = analysed_track(source);
  if (!analysed) {
    state.SkipWithError("analysis of the source failed");
    return;
  }
  const qv::model::AudioTrack track = edited(*analysed, boost_db);
  double peak_mb = 0.0;
  double reduction_db = 0.0;
  for (auto _ : state) {
    reset_peak_rss();
    auto done = qv::dsp::bounce(
        track, [] { return false; }, -60.0);
    if (!done || !*done) {
      state.SkipWithError("bounce failed");
      return;
    }
    peak_mb = std::max(peak_mb, peak_rss_mb());
    reduction_db = (*done)->reduction_db;
    std::filesystem::remove((*done)->path);
  }
  state.counters["realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peak_mb;
  state.counters["reduction_db"] = reduction_db;
}

void BM_Bounce(benchmark::State& state) {
  bounce_edited(state, kQuieterDb);
}
BENCHMARK(BM_Bounce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BounceWithReduction(benchmark::State& state) {
  bounce_edited(state, kLouderDb);
}
BENCHMARK(BM_BounceWithReduction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FlacCommandLine(benchmark::State& state) {
  const auto source = source_file();
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the fixture");
    return;
  }
  // The already-rendered audio: one bounce, decoded back to a 24-bit WAV.
  const auto rendered = qv::bench::cache_dir() / "bounce-rendered-48k.wav";
  if (!std::filesystem::exists(rendered)) {
    const auto& analysed = analysed_track(source);
    if (!analysed) {
      state.SkipWithError("analysis of the source failed");
      return;
    }
    auto done = qv::dsp::bounce(
        edited(*analysed, kQuieterDb), [] { return false; }, -60.0);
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
