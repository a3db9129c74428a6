/*
 * Checks the arithmetic of Duration at its edges: carry and borrow between seconds and
 * nanoseconds, saturation at both ends of the range, and conversion from floating-point seconds.
 * The plain operators clamp, while the checked forms return an empty optional for the same inputs.
 */
#include "model/duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "printers.h"

namespace qv::model {
namespace {

constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max();

TEST(Duration, NanosBeyondASecondCarryIntoSeconds) {
  // 2.5 billion nanoseconds carry two seconds into the one given and leave half a second.
  EXPECT_EQ(Duration(1, 2'500'000'000u), Duration(3, 500'000'000));
  EXPECT_EQ(Duration::from_millis(1500), Duration(1, 500'000'000));
  EXPECT_EQ(Duration::from_nanos(3'000'000'001), Duration(3, 1));
}

TEST(Duration, SumsSaturateInsteadOfWrapping) {
  const Duration near_max(kMaxSeconds, 900'000'000);
  EXPECT_EQ(near_max + Duration(0, 200'000'000), Duration::max());
  EXPECT_EQ(near_max + Duration::from_seconds(5), Duration::max());
  // The nanoseconds add up to exactly one second, and that carry is what overflows. One second
  // lower, in the next check, the same carry still fits.
  EXPECT_FALSE(near_max.checked_add(Duration(0, 100'000'000)).has_value());
  EXPECT_EQ(*Duration(kMaxSeconds - 1, 900'000'000).checked_add(Duration(0, 100'000'000)),
            Duration(kMaxSeconds, 0));
  EXPECT_EQ(Duration(kMaxSeconds, 0) + Duration(kMaxSeconds, 0), Duration::max());
}

TEST(Duration, DifferencesStopAtZero) {
  // The nanoseconds need a borrow: 100 - 200 becomes 999,999,900 with one second less.
  EXPECT_EQ(Duration(2, 100) - Duration(1, 200), Duration(0, 999'999'900));
  EXPECT_EQ(Duration(1, 0) - Duration(2, 0), Duration());
  EXPECT_FALSE(Duration(1, 0).checked_sub(Duration(1, 1)).has_value());
}

// An empty expected value means that the conversion must refuse the input.
struct FloatCase {
  double seconds;
  std::optional<Duration> expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
  *os << c.seconds;
}

class DurationFromFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(DurationFromFloat, RoundsToTheNearestNanosecondOrRefuses) {
  EXPECT_EQ(Duration::from_seconds_f64(GetParam().seconds), GetParam().expected);
}

// Rounding can carry too: 0.9999999999 s is 999,999,999.9 ns and becomes a full second. The large
// values mark the upper limit: 2^64 - 2048 is the largest double below 2^64 and is accepted, while
// 2^64 itself no longer fits the seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DurationFromFloat,
    ::testing::Values(FloatCase{0.0, Duration()}, FloatCase{1.5, Duration(1, 500'000'000)},
                      FloatCase{1.0 / 3.0, Duration(0, 333'333'333)},
                      // 1/1024 s and 3/1024 s are exact halves of a nanosecond:
                      // ties go to the even count.
                      FloatCase{std::ldexp(1.0, -10), Duration(0, 976'562)},
                      FloatCase{std::ldexp(3.0, -10), Duration(0, 2'929'688)},
                      FloatCase{1.0 + std::ldexp(1.0, -10), Duration(1, 976'562)},
                      FloatCase{std::ldexp(1.0, -40), Duration()},
                      FloatCase{0.9999999999, Duration(1, 0)},
                      FloatCase{18446744073709549568.0, Duration(18446744073709549568u, 0)},
                      FloatCase{18446744073709551616.0, std::nullopt},
                      FloatCase{-1.0, std::nullopt},
                      FloatCase{std::numeric_limits<double>::infinity(), std::nullopt},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), std::nullopt}));

}  // namespace
}  // namespace qv::model
