// Cost of one LTC output sample: the encoder plus the lock-free clock read
// the mixer makes for every sample, at 30 fps and 48 kHz.
#include <benchmark/benchmark.h>

#include <vector>

#include "timecode/clock.h"
#include "timecode/ltc_encoder.h"

namespace {

using qv::model::FrameRate;

constexpr std::size_t kBlock = 512;
constexpr double kRateHz = 48000.0;

void BM_LtcEncoderPerSample(benchmark::State& state) {
  qv::timecode::TcState clock(FrameRate::Fps30, 0);
  clock.anchor_at(108000, 0);
  qv::timecode::LtcEncoder encoder(FrameRate::Fps30, kRateHz);
  std::vector<float> out(kBlock);
  std::uint64_t t_ns = 0;
  for (auto _ : state) {
    for (float& s : out) {
      s = encoder.next_sample(clock.frames_at(t_ns));
      t_ns += 20833;  // one sample at 48 kHz
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["time_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_LtcEncoderPerSample);
