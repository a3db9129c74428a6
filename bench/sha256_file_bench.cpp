// The release archive's digest: sha256_file over a 200 MB file against
// sha256sum over the same file, both as MB/s (the page cache holds the file
// after the first pass, so both measure hashing, not the disk). The goal is
// at most twice sha256sum's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/update/release_crypto.h"

namespace {

constexpr std::size_t kBytes = 200'000'000;

const std::filesystem::path& bench_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "qv-sha256-bench.bin";
    if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != kBytes) {
      std::mt19937_64 random(1);
      std::vector<std::uint64_t> block(1 << 17);
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      for (std::size_t written = 0; written < kBytes;) {
        for (auto& word : block) word = random();
        const auto n = std::min(kBytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    return p;
  }();
  // The file goes when the benchmarks end.
  static const struct Remover {
    ~Remover() { std::filesystem::remove(path); }
  } remover;
  return path;
}

void BM_Sha256File(benchmark::State& state) {
  const auto& path = bench_file();
  for (auto _ : state) {
    auto digest = qv::app::update::sha256_file(path);
    if (!digest) state.SkipWithError(digest.error().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const std::string command = "sha256sum " + bench_file().string() + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
