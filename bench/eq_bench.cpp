// Cost of the EQ filter per stereo frame at 48 kHz with eight two-stage bands
// (the 16-stage worst case), with and without a running crossfade, sample by
// sample and in the one-pass stereo form the mixer uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/eq_filter.h"
#include "dsp/equalizer.h"

namespace {

using qv::model::BandKind;
using qv::model::CutType;

constexpr float kRateHz = 48000.0f;
// One crossfade's length, so the crossfading run fades through every frame.
constexpr std::size_t kFrames = qv::dsp::EqFilter::kCrossfadeFrames;

qv::model::Equalizer sixteen_stages(float gain_db) {
  qv::model::Equalizer eq;
  for (int i = 0; i < 8; ++i) {
    const BandKind kind = i % 2 == 0 ? BandKind::Tilt : BandKind::LowCut;
    eq.bands.push_back(
        {kind, 60.0f * static_cast<float>(i + 1), gain_db, 1.0f, true, CutType::LinkwitzRiley, 24});
  }
  return eq;
}

std::vector<float> stereo_noise() {
  std::vector<float> samples(2 * kFrames);
  unsigned seed = 1;
  for (float& s : samples) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return samples;
}

enum class Form { per_sample, stereo_pass };

void run(benchmark::State& state, bool crossfading, Form form = Form::per_sample) {
  const qv::dsp::EqCoeffs a = qv::dsp::coeffs(sixteen_stages(6.0f), kRateHz);
  const qv::dsp::EqCoeffs b = qv::dsp::coeffs(sixteen_stages(-6.0f), kRateHz);
  qv::dsp::EqFilter filter(2, a);
  const std::vector<float> in = stereo_noise();
  std::vector<float> out(in.size());
  bool flip = false;
  for (auto _ : state) {
    if (crossfading) {
      // The previous fade has just ended, so each change starts a full one.
      filter.set_coeffs(flip ? a : b);
      flip = !flip;
    }
    if (form == Form::stereo_pass) {
      std::copy(in.begin(), in.end(), out.begin());
      filter.process_stereo(out);
    } else {
      for (std::size_t f = 0; f < kFrames; ++f) {
        filter.next_frame();
        out[2 * f] = filter.process(0, in[2 * f]);
        out[2 * f + 1] = filter.process(1, in[2 * f + 1]);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["time_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EqStereo16Stages(benchmark::State& state) {
  run(state, false);
}
void BM_EqStereo16StagesCrossfading(benchmark::State& state) {
  run(state, true);
}
void BM_EqStereo16StagesOnePass(benchmark::State& state) {
  run(state, false, Form::stereo_pass);
}
void BM_EqStereo16StagesOnePassCrossfading(benchmark::State& state) {
  run(state, true, Form::stereo_pass);
}

}  // namespace

BENCHMARK(BM_EqStereo16Stages);
BENCHMARK(BM_EqStereo16StagesCrossfading);
BENCHMARK(BM_EqStereo16StagesOnePass);
BENCHMARK(BM_EqStereo16StagesOnePassCrossfading);
