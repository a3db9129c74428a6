// Readers racing a writer never see the frame of one anchoring with the time
// of another. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "timecode/clock.h"

namespace qv::timecode {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(TcStateConcurrency, ReadsAreNeverTorn) {
  // Anchors (25 k, k s) all describe the same timeline at 25 fps, so any
  // consistent pair reads 25 x T at time T s; a torn pair reads something else.
  TcState clock(FrameRate::Fps25, 0);
  clock.anchor_at(0, 0);
  constexpr std::uint64_t kReadAtSeconds = 1'000'000;
  constexpr std::int64_t kExpected = 25 * kReadAtSeconds;
  std::atomic<bool> done{false};
  std::atomic<long> torn{0};
  std::atomic<long> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_relaxed)) {
        const auto frame = clock.frames_at(kReadAtSeconds * kSecond);
        if (frame != kExpected) torn.fetch_add(1, std::memory_order_relaxed);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // On a busy machine the readers may start late: the writer goes on until
  // they have read a while beside it.
  for (std::uint64_t k = 1; k < 200'000 || reads.load(std::memory_order_relaxed) < 1000; ++k) {
    clock.anchor_at(static_cast<std::int64_t>(25 * (k % kReadAtSeconds)),
                    (k % kReadAtSeconds) * kSecond);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace qv::timecode
