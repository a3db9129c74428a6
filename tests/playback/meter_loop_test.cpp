// The meter loop's passes on hand-set peaks and instants: the level scale,
// the fall, clip marks and their notices, names, and the store left alone
// when nothing visible changed.
#include "playback/meter_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>

#include "fakes.h"

namespace qv::playback {
namespace {

using namespace std::chrono_literals;
using Instant = MeterState::Instant;

// Stands in for the store. The rows last written are what device_meters returns, so a later pass
// can compare against them, and the counters show how often rows were written and names resolved.
class RecordingSink final : public MeterSink {
 public:
  const std::vector<DeviceMeter>& device_meters() const override { return meters; }
  void set_device_meters(std::vector<DeviceMeter> rows) override {
    meters = std::move(rows);
    ++writes;
    // Called last, so the callback already sees the new rows and the raised count.
    if (on_write) on_write();
  }
  void notify(NoticeLevel level, std::string text) override {
    notices.emplace_back(level, std::move(text));
  }
  std::optional<std::string> listed_name(std::string_view device) const override {
    auto found = listed.find(std::string(device));
    if (found == listed.end()) return std::nullopt;
    return found->second;
  }
  std::string resolve_name(std::string_view device) override {
    ++resolved[std::string(device)];
    return "Resolved " + std::string(device);
  }

  std::vector<DeviceMeter> meters;
  int writes = 0;
  std::function<void()> on_write;
  std::vector<std::pair<NoticeLevel, std::string>> notices;
  std::map<std::string, std::string> listed;
  std::map<std::string, int> resolved;
};

class MeterPasses : public ::testing::Test {
 protected:
  // The time is an offset from the fixture's start, not from the previous pass. State carries over
  // between calls, so a test's passes form one timeline.
  std::vector<DeviceMeter> pass(std::vector<DevicePeaks> peaks, std::chrono::nanoseconds at) {
    return state_.step(std::move(peaks), t0_ + at, sink_);
  }
  // One device "desk" with the given channel peaks.
  std::vector<DeviceMeter> desk(std::vector<float> peaks, std::chrono::nanoseconds at) {
    return pass({{"desk", std::move(peaks)}}, at);
  }

  // Declared before state_, which is initialised from it; members are initialised in declaration
  // order.
  Instant t0_ = Instant{} + 1h;
  MeterState state_{t0_};
  RecordingSink sink_;
};

struct LevelCase {
  float peak;
  float level;
};

// GoogleTest finds this by its name and uses it to print the parameter.
void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << "peak " << c.peak << " -> " << c.level;
}

class LevelScale : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelScale, PeakShowsItsPlaceOnTheSixtyDecibelScale) {
  EXPECT_NEAR(meter_level(GetParam().peak), GetParam().level, 1e-4f) << GetParam().peak;
}

// The level is 1 + dB / 60, held between 0 and 1: 0.01 is -40 dB, which gives 1 - 40/60 = 1/3. A
// peak of 4.0 stays at 1, and NaN reads as silence.
INSTANTIATE_TEST_SUITE_P(
    Peaks, LevelScale,
    ::testing::Values(LevelCase{0.0f, 0.0f}, LevelCase{0.0005f, 0.0f},  // below -60 dB
                      LevelCase{0.001f, 0.0f},                          // exactly -60 dB
                      LevelCase{0.01f, 1.0f / 3.0f},                    // -40 dB
                      LevelCase{0.5f, 0.89965f},                        // -6.02 dB
                      LevelCase{1.0f, 1.0f}, LevelCase{4.0f, 1.0f},
                      LevelCase{std::numeric_limits<float>::quiet_NaN(), 0.0f}));

TEST_F(MeterPasses, FullScaleDoesNotClipAndTheSmallestExcessClipsForOneAndAHalfSeconds) {
  auto rows = desk({1.0f, 1.0001f}, 50ms);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].channels.size(), 2u);
  EXPECT_FALSE(rows[0].channels[0].clip);
  EXPECT_TRUE(rows[0].channels[1].clip);
  EXPECT_EQ(rows[0].channels[1].level, 1.0f);

  // The hold excludes its end: still marked 1499 ms after the excess, cleared at 1500 ms.
  EXPECT_TRUE(desk({0.0f, 0.0f}, 50ms + 1499ms).at(0).channels[1].clip);
  EXPECT_FALSE(desk({0.0f, 0.0f}, 50ms + 1500ms).at(0).channels[1].clip);
}

TEST_F(MeterPasses, ClipHoldCountsFromTheLastExcess) {
  desk({1.5f}, 0ms);
  // Moves the end of the hold from 1.5 s to 2.5 s, so the checks at 2.4 s and 2.6 s fall on either
  // side of it.
  desk({1.5f}, 1s);
  EXPECT_TRUE(desk({0.0f}, 2400ms).at(0).channels[0].clip);
  EXPECT_FALSE(desk({0.0f}, 2600ms).at(0).channels[0].clip);
}

TEST_F(MeterPasses, LevelFallsLinearlyToZeroInOneAndAQuarterSecondsWhateverThePolling) {
  // The fall is 0.8 per second, so 625 ms takes away 0.5.
  desk({1.0f}, 0ms);
  // Slow polling: two passes.
  EXPECT_NEAR(desk({0.0f}, 625ms).at(0).channels[0].level, 0.5f, 1e-5f);
  EXPECT_NEAR(desk({0.0f}, 1250ms).at(0).channels[0].level, 0.0f, 1e-5f);

  // Fast polling: a pass every 50 ms.
  desk({1.0f}, 2s);
  float level = 1.0f;
  // Each pass takes 0.8 * 0.05 = 0.04 off the level: 20 passes leave 0.2, and 25 leave nothing.
  for (int k = 1; k <= 25; ++k) {
    level = desk({0.0f}, 2s + k * 50ms).at(0).channels[0].level;
    if (k == 20) {
      EXPECT_NEAR(level, 0.2f, 1e-4f);
    }
  }
  EXPECT_NEAR(level, 0.0f, 1e-4f);
  // A quiet signal under the falling level does not hold it up.
  desk({1.0f}, 4s);
  // The level shown is the higher of the falling one, 1 - 0.8 * 0.5 = 0.6, and the signal's own,
  // which for 0.01 is 1/3.
  EXPECT_NEAR(desk({0.01f}, 4s + 500ms).at(0).channels[0].level, 0.6f, 1e-4f);
}

TEST_F(MeterPasses, TwoClippingChannelsGiveOneNoticeThenThirtySecondsOfQuiet) {
  sink_.listed["desk"] = "Desk";
  desk({0.2f, 1.2f, 1.3f}, 0s);
  ASSERT_EQ(sink_.notices.size(), 1u);
  EXPECT_EQ(sink_.notices[0].first, NoticeLevel::warning);
  // The notice names the first channel over full scale, counted from one: index 1 is channel 2.
  EXPECT_EQ(sink_.notices[0].second, "Output clipping on Desk channel 2");

  // The gap belongs to the whole device, so a different channel clipping is silenced too. Silenced
  // clips do not restart it: it still runs from the notice at 0 s, which is why the clip at 30.001
  // s is reported.
  desk({1.2f, 0.0f, 0.0f}, 10s);
  desk({1.2f, 0.0f, 0.0f}, 30s);  // exactly 30 s is not enough
  EXPECT_EQ(sink_.notices.size(), 1u);

  desk({0.0f, 0.0f, 1.2f}, 30s + 1ms);
  ASSERT_EQ(sink_.notices.size(), 2u);
  EXPECT_EQ(sink_.notices[1].second, "Output clipping on Desk channel 3");
}

TEST_F(MeterPasses, EachDeviceHasItsOwnClipNoticeGap) {
  pass({{"a", {2.0f}}, {"b", {0.1f}}}, 0s);
  // "a" is still inside its gap from 0 s, while "b" clips for the first time and gets its own
  // notice.
  pass({{"a", {2.0f}}, {"b", {2.0f}}}, 1s);
  ASSERT_EQ(sink_.notices.size(), 2u);
  EXPECT_EQ(sink_.notices[0].second, "Output clipping on Resolved a channel 1");
  EXPECT_EQ(sink_.notices[1].second, "Output clipping on Resolved b channel 1");
}

TEST_F(MeterPasses, RowsComeInDeviceIdOrderWithListedNamesBeforeResolvedOnes) {
  sink_.listed["pulse:b"] = "Booth";
  // Handed in unsorted, so the row order checked below cannot come from the input.
  auto rows = pass({{"virtual:z", {0.1f}}, {"pulse:b", {0.1f}}, {"pulse:a", {0.1f}}}, 50ms);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].device, "pulse:a");
  EXPECT_EQ(rows[0].name, "Resolved pulse:a");
  EXPECT_EQ(rows[1].name, "Booth");
  EXPECT_EQ(rows[2].device, "virtual:z");

  pass({{"pulse:a", {0.1f}}}, 100ms);
  EXPECT_EQ(sink_.resolved["pulse:a"], 1) << "resolved once while it stays open";
  // A listed name is used without asking for a resolved one. Looking it up with count avoids
  // adding the key, as operator[] would.
  EXPECT_EQ(sink_.resolved.count("pulse:b"), 0u);
}

TEST_F(MeterPasses, DeviceClosedAndReopenedStartsWithFreshLevelsAndNoClip) {
  desk({3.0f}, 0ms);
  // A pass without the device drops its state. Had it been kept, the row at 100 ms would show a
  // level of 0.92 and a clip mark still held.
  pass({}, 50ms);
  auto rows = desk({0.0f}, 100ms);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].channels[0], (ChannelMeter{0.0f, false}));
  EXPECT_EQ(sink_.resolved["desk"], 2);
}

TEST_F(MeterPasses, MoreChannelsOnAPassGrowTheDeviceFromSilence) {
  desk({1.0f}, 0ms);
  auto rows = desk({0.0f, 0.0f}, 625ms);
  // The added channel starts at zero, while the first goes on falling from its own earlier level,
  // 1 - 0.5.
  ASSERT_EQ(rows.at(0).channels.size(), 2u);
  EXPECT_NEAR(rows[0].channels[0].level, 0.5f, 1e-5f);
  EXPECT_EQ(rows[0].channels[1].level, 0.0f);
}

TEST(MeterPass, TakesAndResetsThePeaksOfEveryMultiplexAndWritesOnlyChanges) {
  runtime::asio::io_context io;
  Scheduler sched;
  auto mux = testing::add_multiplex(sched.manager, testing::output("o", "virtual:desk"));
  mux->device_ = "virtual:desk";
  mux->peaks_ = {0.5f, 0.0f};
  RecordingSink sink;
  Instant now = Instant{} + 1h;
  MeterState state(now);
  // Reads now by reference, so moving that variable forward is all it takes to pass time.
  const SteadyNow clock = [&now] { return now; };

  now += 50ms;
  testing::run(io, meter_pass(sched, state, sink, clock));
  ASSERT_EQ(sink.writes, 1);
  ASSERT_EQ(sink.meters.size(), 1u);
  EXPECT_EQ(sink.meters[0].device, "virtual:desk");
  EXPECT_NEAR(sink.meters[0].channels[0].level, 0.9f, 0.001f);
  // The pass took the peaks and left zeros behind, so the next one reads silence unless new peaks
  // are set.
  EXPECT_EQ(mux->peaks_, (std::vector<float>{0.0f, 0.0f}));

  // Falling still changes what is shown; silence at rest does not.
  now += 2s;
  // Two seconds is longer than the full 1.25 s fall, so the level goes from 0.9 to zero and is
  // written. The pass after it gives equal rows and writes nothing.
  testing::run(io, meter_pass(sched, state, sink, clock));
  EXPECT_EQ(sink.writes, 2);
  now += 2s;
  testing::run(io, meter_pass(sched, state, sink, clock));
  EXPECT_EQ(sink.writes, 2);

  // The level was already zero, yet losing the row is itself a change: an empty list replaces one
  // device and counts as the third write.
  sched.manager.multiplexes.clear();
  now += 50ms;
  testing::run(io, meter_pass(sched, state, sink, clock));
  EXPECT_EQ(sink.writes, 3);
  EXPECT_TRUE(sink.meters.empty());
}

TEST(MeterLoop, WakeUpGivesAPassWithoutSleepingOutTheSlowPeriod) {
  runtime::asio::io_context io;
  Scheduler sched;
  testing::add_multiplex(sched.manager, testing::output("o", "virtual:desk"))->peaks_ = {0.5f};
  RecordingSink sink;
  std::stop_source stop;
  // The loop ends through its stop token, so the first write requests the stop; without that, run
  // would not return.
  sink.on_write = [&stop] { stop.request_stop(); };
  MeterViewers viewers;
  ASSERT_EQ(viewers.count(), 0);

  const auto started = std::chrono::steady_clock::now();
  // Sent before the loop has started, so the signal must be kept until the loop waits for it. If
  // it were lost, the first pass would come only after the slow period and the time check would
  // fail.
  viewers.wake().notify_one();  // a view became active just now
  testing::run(io,
               meter_loop(sched, viewers, sink, std::chrono::steady_clock::now, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, meters::kSlowPeriod);
  ASSERT_EQ(sink.meters.size(), 1u);
  EXPECT_GT(sink.meters[0].channels[0].level, 0.0f);
}

}  // namespace
}  // namespace qv::playback
