// The EQ window's periodic work. Goals on a 2-core machine:
//   - one analyser pass of the 33 ms loop (two ticks on 4096 new samples
//     each, 96 bands and the path text): at most 1 ms, 3 % of the period;
//     its floor is a bare 4096-point fftwf_execute;
//   - the editor's curves at eight bands (nine paths of 161 points), which
//     every drag step recomputes: at most 0.5 ms.
// Peers outside this file: numpy running the analyser's math and scipy's
// sosfreqz over the same 161 points (timeit).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/equalizer.h"
#include "mixer/spsc_ring.h"
#include "playback/analyzer.h"
#include "ui/widgets/eq_graph.h"

namespace {

using qv::model::BandKind;
using qv::model::CutType;

std::vector<float> tone(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
  }
  return samples;
}

void BM_AnalyserPass(benchmark::State& state) {
  auto post = qv::mixer::SpscRing::create(16384);
  auto pre = qv::mixer::SpscRing::create(16384);
  qv::playback::Analyzer post_analyzer(48000.0f);
  qv::playback::Analyzer pre_analyzer(48000.0f);
  const auto samples = tone(4096);
  for (auto _ : state) {
    state.PauseTiming();
    post->write(samples);
    pre->write(samples);
    state.ResumeTiming();
    std::string a = post_analyzer.tick(*post);
    std::string b = pre_analyzer.tick(*pre);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_AnalyserPass)->Unit(benchmark::kMicrosecond);

void BM_BareFft4096(benchmark::State& state) {
  fftwf_complex* data = fftwf_alloc_complex(4096);
  fftwf_plan plan = fftwf_plan_dft_1d(4096, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  const auto samples = tone(4096);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t k = 0; k < 4096; ++k) {
      data[k][0] = samples[k];
      data[k][1] = 0.0f;
    }
    state.ResumeTiming();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data[1][0]);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}
BENCHMARK(BM_BareFft4096)->Unit(benchmark::kMicrosecond);

void BM_EditorCurvesAtEightBands(benchmark::State& state) {
  qv::model::Equalizer eq;
  const BandKind kinds[] = {BandKind::LowCut,    BandKind::LowShelf, BandKind::Peak,
                            BandKind::Peak,      BandKind::Notch,    BandKind::Peak,
                            BandKind::HighShelf, BandKind::HighCut};
  for (int i = 0; i < 8; ++i) {
    eq.bands.push_back({kinds[i], 40.0f * std::pow(2.0f, static_cast<float>(i)), 4.0f, 1.0f, true,
                        CutType::LinkwitzRiley, 24});
  }
  constexpr float kWidth = 940.0f;
  constexpr float kHeight = 380.0f;
  auto path = [&](const qv::dsp::EqCoeffs& block) {
    return qv::ui::widgets::curve_path(
        [&block](float f) { return qv::ui::widgets::response_db(block, f); }, kWidth, kHeight);
  };
  for (auto _ : state) {
    std::vector<std::string> paths;
    paths.push_back(path(qv::dsp::coeffs(eq, qv::ui::widgets::kEqDisplayRateHz)));
    for (const auto& band : eq.bands) {
      qv::dsp::EqCoeffs block;
      qv::dsp::push_stages(band, block, qv::ui::widgets::kEqDisplayRateHz);
      paths.push_back(path(block));
    }
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_EditorCurvesAtEightBands)->Unit(benchmark::kMicrosecond);

}  // namespace
