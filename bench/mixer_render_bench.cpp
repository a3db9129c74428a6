// The render routine of one stereo output with N playing stereo tracks fed
// from prefilled rings: ns per track-frame, and the mean and the slowest block
// as a share of the block's period at 48 kHz (it must stay well below 100 %;
// the goals are 64 tracks with a 16-stage EQ and 256 tracks without EQ at
// most 12 % and 10 % of a 512-frame block on average). The mean is also given
// in the render thread's own CPU time, which a busy machine inflates less
// than wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "mixer/render.h"

namespace qv::mixer {
namespace {

enum class Load { plain, fades_and_automation, eq16 };

constexpr std::uint32_t kRate = 48000;

std::shared_ptr<const model::Equalizer> sixteen_stage_eq() {
  auto eq = std::make_shared<model::Equalizer>();
  float freq = 60.0f;
  for (int band = 0; band < 8; ++band, freq *= 2.0f) {
    // Tilt bands take two stages each.
    eq->bands.push_back({.kind = model::BandKind::Tilt, .freq = freq, .gain = 1.5f});
  }
  return eq;
}

double thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e9 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec);
}

void BM_Render(benchmark::State& bench) {
  const auto tracks = static_cast<std::size_t>(bench.range(0));
  const auto frames = static_cast<std::size_t>(bench.range(1));
  const auto load = static_cast<Load>(bench.range(2));

  auto graveyard = std::make_shared<Graveyard>();
  CommandChannel commands;
  RenderState state(frames, 2, graveyard);
  std::atomic<std::uint64_t> clock{0};
  std::vector<std::atomic<std::uint32_t>> peaks(2);
  const auto eq = sixteen_stage_eq();

  std::vector<float> chunk(frames * 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = (i % 97) / 97.0f - 0.5f;
  std::vector<std::shared_ptr<SpscRing>> rings;
  for (std::size_t t = 0; t < tracks; ++t) {
    auto core = std::make_unique<PendingTrackCore>();
    core->entry = std::make_shared<AudioTrackEntry>();
    core->entry->playback_id = t + 1;
    core->entry->position = 1000;
    if (load == Load::fades_and_automation) {
      // A long exponential fade-in and fade-out, both running, and an envelope.
      core->entry->fade_in_frames = 1'000'000'000;
      core->entry->fade_in_curve = model::FadeCurve::Exponential;
      core->entry->end_frame = 2'000'000'000;
      core->entry->fade_out_frames = 1'999'000'000;
      core->entry->fade_out_curve = model::FadeCurve::SCurve;
      model::VolumeAutomation envelope;
      for (int p = 0; p < 32; ++p) envelope.points.push_back({p * 10.0f, -0.5f * (p % 7)});
      core->entry->automation.store(std::make_shared<model::VolumeAutomation>(std::move(envelope)));
    }
    if (load == Load::eq16) core->entry->eq.store(eq);
    core->ring = SpscRing::create(frames * 2 * 4);
    core->channels = 2;
    rings.push_back(core->ring);
    commands.send_track(std::move(core));
  }

  std::vector<float> buffer(frames * 2);
  double total_ns = 0.0;
  double worst_ns = 0.0;
  double cpu_ns = 0.0;
  for (auto _ : bench) {
    for (auto& ring : rings) ring->write(chunk);
    const double cpu_start = thread_cpu_ns();
    const auto start = std::chrono::steady_clock::now();
    handle_tracks<float>(buffer, clock, state, 2, kRate, commands, peaks);
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    cpu_ns += thread_cpu_ns() - cpu_start;
    benchmark::DoNotOptimize(buffer.data());
    bench.SetIterationTime(ns / 1e9);
    total_ns += ns;
    worst_ns = std::max(worst_ns, ns);
  }
  const double block_period_ns = 1e9 * static_cast<double>(frames) / kRate;
  bench.counters["ns_per_track_frame"] =
      total_ns / (static_cast<double>(bench.iterations()) * tracks * frames);
  bench.counters["worst_block_pct"] = 100.0 * worst_ns / block_period_ns;
  bench.counters["mean_block_pct"] =
      100.0 * total_ns / static_cast<double>(bench.iterations()) / block_period_ns;
  bench.counters["mean_block_cpu_pct"] =
      100.0 * cpu_ns / static_cast<double>(bench.iterations()) / block_period_ns;
  graveyard->drain();
}

BENCHMARK(BM_Render)
    ->ArgNames({"tracks", "frames", "load"})
    ->ArgsProduct({{1, 8, 32, 64, 128}, {64, 256, 512, 2048}, {0, 1, 2}})
    ->Args({256, 512, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv::mixer
