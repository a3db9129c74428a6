/*
 * Checks the ring on a single thread, where counts and positions are exact. The cases cover the
 * rounding of the capacity, writes into a full and then partly drained ring, and the flags and
 * underrun totals. Nothing is shared between them, as each builds its own ring.
 */
#include "mixer/spsc_ring.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace qv::mixer {
namespace {

class RingCapacity : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(RingCapacity, RoundsUpToAPowerOfTwoOfAtLeastTwo) {
  const auto [requested, expected] = GetParam();
  EXPECT_EQ(SpscRing(requested).capacity(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RingCapacity,
                         ::testing::Values(std::tuple{0u, 2u}, std::tuple{1u, 2u},
                                           std::tuple{2u, 2u}, std::tuple{3u, 4u},
                                           std::tuple{1024u, 1024u}, std::tuple{1025u, 2048u}));

TEST(SpscRing, WritingExactlyTheFreeSpaceFillsItUntilTheConsumerMoves) {
  SpscRing ring(8);
  std::vector<float> in(8);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  EXPECT_EQ(ring.write(in), 8u);
  EXPECT_EQ(ring.writable(), 0u);
  EXPECT_EQ(ring.write(in), 0u);

  std::vector<float> out(3);
  EXPECT_EQ(ring.read(out), 3u);
  EXPECT_EQ(out, (std::vector<float>{0, 1, 2}));
  // Three slots were freed, so only 0, 1 and 2 of the five offered samples go in.
  EXPECT_EQ(ring.write(std::span<const float>(in).first(5)), 3u);
  EXPECT_EQ(ring.readable(), 8u);
  // Offsets count from the read position: 3 + 4 is position 7, the last sample of the first write.
  EXPECT_EQ(ring.sample_at(4), 7.0f);
  EXPECT_EQ(ring.sample_at(5), 0.0f);  // wrapped around to slot 0
  // Positions keep counting past the capacity: 8 + 3 written gives 11, not 3.
  EXPECT_EQ(ring.read_position(), 3u);
  EXPECT_EQ(ring.write_position(), 11u);
}

TEST(SpscRing, FlagsAndCountersStartClearAndKeepWhatEachSideSets) {
  SpscRing ring(4);
  EXPECT_FALSE(ring.finished());
  EXPECT_FALSE(ring.stop_requested());
  ring.mark_finished();
  ring.request_stop();
  ring.count_underrun(200, 1);
  ring.count_underrun(50, 0);
  EXPECT_TRUE(ring.finished());
  EXPECT_TRUE(ring.stop_requested());
  EXPECT_EQ(ring.missed_samples(), 250u);
  EXPECT_EQ(ring.underrun_episodes(), 1u);
}

}  // namespace
}  // namespace qv::mixer
