// LTC on the timecode channels of an output, checked with libltc.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "render_harness.h"
#include "timecode/clock.h"
#include "timecode/ltc_signal.h"

namespace qv::mixer {
namespace {

using model::FrameRate;
using test::TestOutput;

constexpr std::int64_t kOneHour = 25 * 3600;

std::shared_ptr<timecode::TcState> running_clock(FrameRate rate = FrameRate::Fps25) {
  auto clock = std::make_shared<timecode::TcState>(rate, 0);
  clock->anchor(kOneHour);
  return clock;
}

std::vector<float> channel(const std::vector<float>& block, std::size_t channels, std::size_t c,
                           float minus = 0.0f) {
  std::vector<float> out;
  for (std::size_t j = c; j < block.size(); j += channels) out.push_back(block[j] - minus);
  return out;
}

// Indices where the LTC level flips.
std::vector<std::size_t> transitions(const std::vector<float>& ltc) {
  std::vector<std::size_t> at;
  for (std::size_t i = 1; i < ltc.size(); ++i) {
    if ((ltc[i] > 0) != (ltc[i - 1] > 0)) at.push_back(i);
  }
  return at;
}

// Half-bit edges at 48 kHz and 25 fps fall every 12 samples from the first
// sample the encoder sent; a new encoder starts its own grid.
bool on_one_grid(const std::vector<std::size_t>& edges) {
  for (const std::size_t i : edges) {
    const std::size_t r = i % 12;
    if (r != 0 && r != 1 && r != 11) return false;
  }
  return true;
}

TEST(TimecodeChannels, RunningClockGivesDecodableFramesOnBothChannelsOverProgramAudio) {
  TestOutput out(2);
  out.send({.prefill_frames = 60000, .ring_samples = 1 << 17, .constant = 0.125f});
  out.commands().send_timecode_outputs({{running_clock(), 0, 2, FrameRate::Fps25}});
  std::vector<float> ltc;
  for (int block = 0; block < 100; ++block) {
    const auto b = out.render(480);
    for (std::size_t f = 0; f < 480; ++f) ASSERT_EQ(b[2 * f], b[2 * f + 1]) << f;
    const auto left = channel(b, 2, 0, 0.125f);
    ltc.insert(ltc.end(), left.begin(), left.end());
  }
  for (const float v : ltc) ASSERT_NEAR(std::fabs(v), 0.25f, 1e-6f);

  const std::vector<std::int64_t> numbers = timecode::testing::libltc_frames(ltc, 1920);
  // Rendered faster than real time, the run still counts on with its
  // samples, each a complete frame libltc accepts.
  ASSERT_GE(numbers.size(), 23u);  // one second: 25 frames, the first one partly heard
  for (const std::int64_t n : numbers) EXPECT_TRUE(n >= kOneHour && n < kOneHour + 25) << n;
}

// A run counts on sample by sample however late the device asks for its
// blocks and however many it asks for at once: a receiving desk would chase
// every jump. A new start of the clock is still followed at once.
TEST(TimecodeChannels, ARunCountsOnThroughALateBunchOfBlocksAndFollowsANewStart) {
  using namespace std::chrono_literals;
  TestOutput out(1);
  const auto clock = running_clock();
  out.commands().send_timecode_outputs({{clock, 0, 1, FrameRate::Fps25}});
  std::vector<float> ltc;
  const auto play = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      const auto b = out.render(2048);
      ltc.insert(ltc.end(), b.begin(), b.end());
    }
  };
  // Each block lasts 43 ms; the second comes 150 ms late with three more
  // behind it, as a host catching up writes them.
  play(1);
  std::this_thread::sleep_for(150ms);
  play(4);
  clock->anchor(kOneHour + 250);
  play(4);

  const auto heard = timecode::testing::libltc_frames(ltc, 1920);
  ASSERT_GT(heard.size(), 8u);
  // Frame 5 was begun before the new start and is finished.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(heard[i], kOneHour + i) << i;
  // The clock is read at the stream's place, which the bunch put up to 90 ms
  // past the new start.
  EXPECT_GE(heard[6], kOneHour + 250);
  EXPECT_LE(heard[6], kOneHour + 252);
  for (std::size_t i = 7; i < heard.size(); ++i) EXPECT_EQ(heard[i], heard[i - 1] + 1) << i;
}

TEST(TimecodeChannels, SameListKeepsTheEncoderAndAChangedRateRestartsIt) {
  TestOutput out(1);
  const auto clock = running_clock();
  out.commands().send_timecode_outputs({{clock, 0, 1, FrameRate::Fps25}});
  auto first = out.render(500);
  out.commands().send_timecode_outputs({{clock, 0, 1, FrameRate::Fps25}});
  auto second = out.render(1500);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_TRUE(on_one_grid(transitions(first)));

  out.commands().send_timecode_outputs({{clock, 0, 1, FrameRate::Fps24}});
  auto third = out.render(1000);
  first.insert(first.end(), third.begin(), third.end());
  EXPECT_FALSE(on_one_grid(transitions(first)));
}

TEST(TimecodeChannels, EmptyListStoppedClockAndOutOfRangeChannelsAreSilent) {
  TestOutput out(2);
  auto stopped = std::make_shared<timecode::TcState>(FrameRate::Fps25, 0);
  out.commands().send_timecode_outputs(
      {{stopped, 0, 1, FrameRate::Fps25}, {running_clock(), 2, 2, FrameRate::Fps25}});
  EXPECT_EQ(out.render(2000), std::vector<float>(4000, 0.0f));

  out.commands().send_timecode_outputs({{running_clock(), 1, 1, FrameRate::Fps25}});
  EXPECT_NE(out.render(100), std::vector<float>(200, 0.0f));
  out.commands().send_timecode_outputs({});
  EXPECT_EQ(out.render(100), std::vector<float>(200, 0.0f));
}

TEST(TimecodeChannels, MetersShowTheLtcLevelWithoutTracks) {
  TestOutput out(2);
  out.commands().send_timecode_outputs({{running_clock(), 1, 1, FrameRate::Fps25}});
  out.render(256);
  EXPECT_EQ(std::bit_cast<float>(out.peaks()[0].load()), 0.0f);
  EXPECT_EQ(std::bit_cast<float>(out.peaks()[1].load()), 0.25f);
}

TEST(TimecodeChannels, IntegerDevicesAddEachLtcSampleWithSaturation) {
  TestOutput out(1);
  out.send({.channels = 1, .constant = 1.2f});
  out.commands().send_timecode_outputs({{running_clock(), 0, 1, FrameRate::Fps25}});
  const auto block = out.render<std::int16_t>(64);
  for (const std::int16_t v : block) {
    EXPECT_TRUE(v == 24576 || v == 32767) << v;  // full scale, then ∓8191
  }
}

}  // namespace
}  // namespace qv::mixer
