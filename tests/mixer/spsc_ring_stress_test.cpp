// Producer and consumer on two threads, under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "mixer/spsc_ring.h"

namespace qv::mixer {
namespace {

// A float holds integers below 2^24 exactly, so masking to 24 bits gives neighbouring samples
// distinct values. They repeat only after 16,777,216 samples, far more than the ring's 4096, so a
// stale slot shows as a mismatch.
float value_of(std::uint64_t index) {
  return static_cast<float>(index & 0xFFFFFF);
}

TEST(SpscRingStress, HundredMillionSamplesArriveInOrderAndIntact) {
  constexpr std::uint64_t kTotal = 100'000'000;
  SpscRing ring(4096);
  std::thread producer([&ring] {
    std::vector<float> chunk(1000);
    std::uint64_t written = 0;
    while (written < kTotal) {
      const std::size_t n = std::min<std::uint64_t>(chunk.size(), kTotal - written);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = value_of(written + i);
      // A side that cannot move on gives its core to the other: spinning on a
      // busy machine only delays the thread it waits for.
      std::size_t done = 0;
      while (done < n) {
        const std::size_t wrote = ring.write(std::span<const float>(chunk).subspan(done, n - done));
        if (wrote == 0) std::this_thread::yield();
        done += wrote;
      }
      written += n;
    }
    ring.mark_finished();
  });

  std::vector<float> chunk(777);
  std::uint64_t read = 0;
  std::uint64_t wrong = 0;
  for (;;) {
    // The flag is read before the ring: if it was already set and the read still gives nothing,
    // nothing more can come. Were it checked after an empty read, samples written in between would
    // be lost.
    const bool finished = ring.finished();
    const std::size_t n = ring.read(chunk);
    for (std::size_t i = 0; i < n; ++i) wrong += chunk[i] != value_of(read + i) ? 1 : 0;
    read += n;
    if (finished && n == 0) break;
    if (n == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(read, kTotal);
  EXPECT_EQ(wrong, 0u);
}

TEST(SpscRingStress, SeeingFinishedMeansEverySampleIsVisible) {
  for (int round = 0; round < 2000; ++round) {
    SpscRing ring(64);
    // Totals run from 1 to 64 and fit the empty ring, so the producer's single write needs no
    // retry.
    const std::size_t total = 1 + static_cast<std::size_t>(round % 64);
    std::thread producer([&ring, total] {
      std::vector<float> in(total, 1.0f);
      ring.write(in);
      ring.mark_finished();
    });
    std::size_t consumed = 0;
    while (!ring.finished()) {
      const std::size_t now = ring.readable();
      ring.consume(now);
      consumed += now;
    }
    // The loop may leave samples behind once the flag shows; consumed plus readable must still
    // give the total, or the flag overtook the data.
    ASSERT_EQ(consumed + ring.readable(), total) << "round " << round;
    producer.join();
  }
}

}  // namespace
}  // namespace qv::mixer
