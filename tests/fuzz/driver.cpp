// Runs an LLVMFuzzerTestOneInput target without libFuzzer: feeds the files
// named on the command line, then random and mutated inputs until the time
// budget is spent. Under the dev preset it runs with ASan and UBSan, so an
// over-read or overflow stops the run.
//
//   target [--seconds=N] [--max-len=N] [--seed=N] [FILE or FOLDER...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run_one(const std::vector<std::uint8_t>& input) {
  // Copy into an exactly sized buffer so that ASan sees any read past the end.
  std::vector<std::uint8_t> exact(input);
  exact.shrink_to_fit();
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::size_t max_len = 4096;
  std::uint64_t seed = 1;
  std::vector<std::vector<std::uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) {
      seconds = std::atof(argv[i] + 10);
    } else if (arg.starts_with("--max-len=")) {
      max_len = std::strtoull(argv[i] + 10, nullptr, 10);
    } else if (arg.starts_with("--seed=")) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
    } else if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        corpus.push_back(read_file(entry.path().c_str()));
      }
    } else {
      corpus.push_back(read_file(argv[i]));
    }
  }
  for (const auto& input : corpus) run_one(input);
  run_one({});

  std::mt19937_64 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  std::vector<std::uint8_t> input;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!corpus.empty() && rng() % 2 == 0) {
      input = corpus[rng() % corpus.size()];
      std::size_t flips = 1 + rng() % 8;
      for (std::size_t k = 0; k < flips && !input.empty(); ++k) {
        std::size_t at = rng() % input.size();
        switch (rng() % 4) {
          case 0:
            input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
          case 1:
            input[at] = static_cast<std::uint8_t>(rng());
            break;
          case 2:
            input.resize(at);
            break;
          default:
            input.insert(input.begin() + at, static_cast<std::uint8_t>(rng()));
            break;
        }
      }
    } else {
      input.resize(rng() % (max_len + 1));
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    }
    if (input.size() > max_len) input.resize(max_len);
    run_one(input);
    ++runs;
  }
  std::printf("fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
