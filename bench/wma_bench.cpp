// Decode speed of our WMA decoder alone on the shared 10-minute WMA v2 stereo
// file (44.1 kHz, 128 kb/s; fixtures.h), its packets already parsed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fixtures.h"
#include "wma/asf.h"
#include "wma/decoder.h"

namespace {

// The shared file, held in memory so that only the parse-free decode is timed.
const std::vector<std::uint8_t>& ten_minute_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto path = qv::bench::fixture(qv::bench::Fixture::wma_44k);
    if (path.empty()) return std::vector<std::uint8_t>{};
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
  }();
  return bytes;
}

void BM_DecodeTenMinutesWmaV2(benchmark::State& state) {
  auto file = qv::wma::asf::parse(ten_minute_file());
  if (!file) {
    state.SkipWithError("could not make or parse the 10-minute file (is ffmpeg installed?)");
    return;
  }
  const auto& f = file->format;
  std::int64_t samples = 0;
  for (auto _ : state) {
    auto decoder = qv::wma::decoder::WmaDecoder::create(
        {f.extra_data, f.channels, f.sample_rate_hz, f.bit_rate, f.block_align, f.codec_tag});
    for (const auto& packet : file->packets) {
      auto out = decoder->decode_packet(packet);
      if (out && !out->empty()) samples += static_cast<std::int64_t>((*out)[0].size());
      benchmark::DoNotOptimize(out);
    }
  }
  // Items are sample frames: 44100 per second of audio.
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_DecodeTenMinutesWmaV2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
