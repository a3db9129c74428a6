// Decode speed of a 10-minute WMA v2 stereo file (44.1 kHz, 128 kb/s), made
// once with ffmpeg into the cache folder ($XDG_CACHE_HOME or ~/.cache).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wma/asf.h"
#include "wma/decoder.h"

namespace {

std::filesystem::path cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "quorvelle-bench";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    return std::filesystem::path(home) / ".cache" / "quorvelle-bench";
  }
  return std::filesystem::temp_directory_path() / "quorvelle-bench";
}

const std::vector<std::uint8_t>& ten_minute_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto dir = cache_dir();
    std::filesystem::create_directories(dir);
    const auto path = dir / "ten_minutes_v2.wma";
    if (!std::filesystem::exists(path)) {
      const std::string cmd =
          "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=600 -f lavfi -i "
          "anoisesrc=d=600:c=pink:a=0.2 -filter_complex amix=inputs=2 -ac 2 -ar 44100 "
          "-c:a wmav2 -b:a 128k '" +
          path.string() + "'";
      if (std::system(cmd.c_str()) != 0) return std::vector<std::uint8_t>{};
    }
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
BENCHMARK(BM_DecodeTenMinutesWmaV2)->Unit(benchmark::kMillisecond);

}  // namespace
