// Conversion of the mix bus into every device sample type.
#include "mixer/device_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render_harness.h"

namespace qv::mixer {
namespace {

// Converts one bus sample as if it were the first thing mixed into a silent device sample, so
// results include the type's silence offset: 128 for uint8, 0 for int8.
template <class T>
T from_silence(float x) {
  return DeviceSample<T>::add(DeviceSample<T>::silence(), x);
}

// Up to 24 bits the scale is symmetric: -1.0 gives -127, not -128, and unsigned types reach 1, not
// 0. From 32 bits on, -1.0 reaches the very minimum, because the largest integer rounds up to a
// power of two as a float; 1.0 then has to saturate. NaN becomes silence in every type tried.
TEST(DeviceSample, FullScaleAndSilenceOfEveryType) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(from_silence<std::int8_t>(1.0f), 127);
  EXPECT_EQ(from_silence<std::int8_t>(-1.0f), -127);
  EXPECT_EQ(from_silence<std::uint8_t>(1.0f), 255);
  EXPECT_EQ(from_silence<std::uint8_t>(-1.0f), 1);
  // Fractions are cut toward zero: 0.5 * 127 = 63.5 becomes 63, giving 128 + 63 = 191, and -0.5
  // gives 128 - 63 = 65.
  EXPECT_EQ(from_silence<std::uint8_t>(0.5f), 191);
  EXPECT_EQ(from_silence<std::uint8_t>(-0.5f), 65);
  EXPECT_EQ(from_silence<std::uint8_t>(nan), 128);
  EXPECT_EQ(from_silence<std::int16_t>(1.0f), 32767);
  EXPECT_EQ(from_silence<std::int16_t>(-1.0f), -32767);
  EXPECT_EQ(from_silence<std::uint16_t>(1.0f), 65535);
  EXPECT_EQ(from_silence<std::uint16_t>(-1.0f), 1);
  EXPECT_EQ(from_silence<I24>(1.0f).value, 8388607);
  EXPECT_EQ(from_silence<I24>(-1.0f).value, -8388607);
  EXPECT_EQ(from_silence<U24>(1.0f).value, 16777215u);
  EXPECT_EQ(from_silence<U24>(-1.0f).value, 1u);
  EXPECT_EQ(DeviceSample<U24>::silence().value, 8388608u);
  EXPECT_EQ(from_silence<std::int32_t>(1.0f), 2147483647);
  EXPECT_EQ(from_silence<std::int32_t>(-1.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(from_silence<std::uint32_t>(1.0f), 4294967295u);
  EXPECT_EQ(from_silence<std::uint32_t>(-1.0f), 0u);
  EXPECT_EQ(from_silence<std::int64_t>(1.0f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(from_silence<std::int64_t>(-1.0f), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(from_silence<std::uint64_t>(1.0f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(from_silence<std::uint64_t>(-1.0f), 0u);
  EXPECT_EQ(from_silence<std::uint64_t>(nan), 9223372036854775808ULL);
  EXPECT_EQ(from_silence<float>(1.5f), 1.5f);  // clamped later, in its own pass
  EXPECT_EQ(from_silence<float>(nan), 0.0f);
  EXPECT_EQ(from_silence<double>(nan), 0.0);
  EXPECT_EQ(DeviceSample<float>::clamp(nan), 0.0f);
  EXPECT_EQ(DeviceSample<double>::clamp(-3.0), -1.0);
}

TEST(DeviceSample, LtcAddsOnTopOfAClampedBusSample) {
  // 1.2 clamps to full scale; -0.25 then adds -8191.
  EXPECT_EQ(DeviceSample<std::int16_t>::add(from_silence<std::int16_t>(1.2f), -0.25f), 24576);
  // Float samples are not clamped between additions, so 1.2 - 0.25 stays 0.95, where the integer
  // case above first lost the 0.2.
  EXPECT_FLOAT_EQ(DeviceSample<float>::add(from_silence<float>(1.2f), -0.25f), 0.95f);
  // Sums past the range saturate instead of wrapping.
  EXPECT_EQ(DeviceSample<std::int8_t>::add(120, 0.5f), 127);
  // Half scale adds about 2^30, far more than the 95 steps left below the maximum.
  EXPECT_EQ(DeviceSample<std::uint32_t>::add(4294967200u, 0.5f), 4294967295u);
  EXPECT_EQ(DeviceSample<std::int64_t>::add(std::numeric_limits<std::int64_t>::min(), -1.0f),
            std::numeric_limits<std::int64_t>::min());
}

template <class T>
class RenderIntoDevice : public ::testing::Test {};
using AllSampleTypes =
    ::testing::Types<std::int8_t, std::int16_t, I24, std::int32_t, std::int64_t, std::uint8_t,
                     std::uint16_t, U24, std::uint32_t, std::uint64_t, float, double>;
TYPED_TEST_SUITE(RenderIntoDevice, AllSampleTypes);

// The track starts 3 frames after the clock, so in stereo the first 6 of 16 samples must be the
// type's silence, which is not zero for unsigned types. The clock counts frames, not samples: 1000
// + 8 = 1008.
TYPED_TEST(RenderIntoDevice, TrackFramesAreConvertedAndTheRestIsSilence) {
  using T = TypeParam;
  test::TestOutput out(2);
  out.clock() = 1000;
  out.send({.start_frame = 1003, .constant = 0.5f});
  const std::vector<T> block = out.render<T>(8);
  for (std::size_t j = 0; j < block.size(); ++j) {
    const T expected = j < 6 ? DeviceSample<T>::silence() : from_silence<T>(0.5f);
    EXPECT_TRUE(block[j] == expected) << "sample " << j;
  }
  EXPECT_EQ(out.clock().load(), 1008u);
}

// Two tracks at 0.75 sum to 1.5 on the bus. The device gets 1.0, while the meter keeps 1.5, so
// overload stays visible. Peaks are stored as the bits of a float in an atomic integer, hence the
// bit_cast.
TEST(RenderIntoDevice, FloatDevicesAreClampedAndPeaksSeeTheBusBeforeIt) {
  test::TestOutput out(2);
  out.send({.playback_id = 1, .constant = 0.75f});
  out.send({.playback_id = 2, .constant = 0.75f});
  const auto block = out.render(4);
  EXPECT_EQ(block[0], 1.0f);
  EXPECT_EQ(std::bit_cast<float>(out.peaks()[0].exchange(0)), 1.5f);
  EXPECT_EQ(std::bit_cast<float>(out.peaks()[1].load()), 1.5f);
}

}  // namespace
}  // namespace qv::mixer
