/*
 * Pins down how a timecode clock turns an anchor, a frame paired with a time in nanoseconds, into
 * the frame for a later time, and how a registry hands out such clocks by source id. Two of the
 * TcState tests pass made-up times to frames_at, so the machine's speed cannot affect them. The
 * registry tests start and stop a source, plainly or on behalf of a cue, and read the outcome from
 * the clock, its owner, the ignored marks and the captured log. A source has to be made known
 * through sync before those calls have an effect.
 */
#include "timecode/clock.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/log.h"

namespace qv::timecode {
namespace {

using model::Duration;

constexpr std::uint64_t kMs = 1'000'000;

class ClockRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zero window means the clock does not expire, so "out" stays readable until something
    // stops it.
    const ClockSpec sources[] = {{"out", FrameRate::Fps25, Duration()}};
    registry.sync(sources);
  }
  // Needs "out" to be synced, as the clock pointer is not checked. With no window, a readable
  // frame means anchored and not halted.
  bool running() const { return registry.state("out")->now_frames().has_value(); }

  ClockRegistry registry;
  log::Capture log;
};

TEST(TcState, StartShowsTheFrameOfThePositionAtOnce) {
  const struct {
    FrameRate rate;
    std::int64_t frame;
  } cases[] = {{FrameRate::Fps2997Df, 300},  // 299.7 rounded
               {FrameRate::Fps25, 250},
               {FrameRate::Fps24, 240},
               {FrameRate::Fps30, 300}};
  for (const auto& c : cases) {
    ClockRegistry registry;
    const ClockSpec sources[] = {{"tc", c.rate, Duration()}};
    registry.sync(sources);
    // Read before start so that it cannot lie after the anchor time; a time taken afterwards could
    // already be a frame further on.
    const std::uint64_t before_ns = now_ns();
    registry.start("tc", Duration::from_seconds(10));
    // A time before the anchoring reads the anchor frame itself.
    EXPECT_EQ(registry.state("tc")->frames_at(before_ns), c.frame);
    EXPECT_EQ(frame_at_position(c.rate, Duration::from_seconds(10)), c.frame);
  }
  // A position whose frame count does not fit saturates at the largest 64-bit value instead of
  // overflowing.
  EXPECT_EQ(frame_at_position(FrameRate::Fps30, Duration::max()),
            std::numeric_limits<std::int64_t>::max());
}

TEST(TcState, ReadsUntilTheWindowEndsInclusive) {
  TcState clock(FrameRate::Fps25, 100 * kMs);
  EXPECT_EQ(clock.frames_at(5), std::nullopt);
  const std::uint64_t t0 = 7'000 * kMs;
  clock.anchor_at(10, t0);
  EXPECT_EQ(clock.frames_at(t0 + 100 * kMs), 12);  // 2.5 frames truncated
  EXPECT_EQ(clock.frames_at(t0 + 100 * kMs + 1), std::nullopt);
  // Running out of the window hides the frame but does not halt the clock.
  EXPECT_TRUE(clock.running());
  clock.anchor_at(500, t0 + 200 * kMs);  // a received frame opens the window again
  // 40 ms after the new anchor is one frame at 25 fps, so 500 + 1.
  EXPECT_EQ(clock.frames_at(t0 + 240 * kMs), 501);
}

TEST(TcState, OutputClockNeverExpiresAndStopsWhenHalted) {
  TcState clock(FrameRate::Fps30, 0);
  clock.anchor_at(0, 0);
  // One hour after the anchor: 3600 s x 30 fps = 108000.
  EXPECT_EQ(clock.frames_at(3600'000 * kMs), 108000);
  clock.halt();
  EXPECT_EQ(clock.frames_at(1), std::nullopt);
}

TEST_F(ClockRegistryTest, CueOwnedSourceIgnoresOtherCues) {
  registry.start_by_cue("out", Duration::from_seconds(2), "A");
  // A owns the clock, so B's start changes neither position nor owner and only marks B as ignored.
  // Marks are kept per cue.
  registry.start_by_cue("out", Duration::from_seconds(9), "B");
  EXPECT_EQ(registry.state("out")->owner(), "A");
  EXPECT_TRUE(registry.run_ignored("out", "B"));
  EXPECT_FALSE(registry.run_ignored("out", "A"));
  const auto ignored = log.find("timecode start ignored, owned by another cue");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].field("cue"), "B");

  // B cannot halt a clock that A owns, but its stop does withdraw B's own mark.
  registry.stop_by_cue("out", "B");
  EXPECT_TRUE(running());
  EXPECT_FALSE(registry.run_ignored("out", "B"));
  registry.stop_by_cue("out", "A");
  EXPECT_FALSE(running());
  EXPECT_EQ(registry.state("out")->owner(), std::nullopt);
}

TEST_F(ClockRegistryTest, UnownedSourceIsTakenOverAndStoppedByAnyCue) {
  registry.start("out", Duration::from_seconds(1));
  registry.start_by_cue("out", Duration::from_seconds(4), "X");
  EXPECT_EQ(registry.state("out")->owner(), "X");
  EXPECT_FALSE(registry.run_ignored("out", "X"));

  // A plain start takes the clock away from X and leaves it unowned, which is why Y may stop it
  // without ever having started it.
  registry.start("out", Duration());
  EXPECT_EQ(registry.state("out")->owner(), std::nullopt);
  registry.stop_by_cue("out", "Y");
  EXPECT_FALSE(running());

  const auto starts = log.find("timecode start");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].field("source"), "out");
  EXPECT_EQ(starts[0].field("at"), "00:00:01");
  EXPECT_EQ(starts[1].field("cue"), "X");
  const auto stops = log.find("timecode stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].field("cue"), "Y");
}

TEST_F(ClockRegistryTest, StopByCueOnAStoppedSourceOnlyClearsItsIgnoredMark) {
  registry.start_by_cue("out", Duration(), "A");
  registry.start_by_cue("out", Duration(), "B");
  registry.stop("out");
  EXPECT_TRUE(registry.run_ignored("out", "B"));  // a plain stop keeps the marks
  // The clock is already stopped, so only B's mark goes.
  registry.stop_by_cue("out", "B");
  EXPECT_FALSE(registry.run_ignored("out", "B"));
  EXPECT_FALSE(running());
  // A stopped source belongs to nobody: the next cue may start it.
  registry.start_by_cue("out", Duration(), "B");
  EXPECT_TRUE(running());
}

TEST_F(ClockRegistryTest, UnknownSourcesAreLeftAlone) {
  registry.start("nope", Duration::from_seconds(1));
  registry.start_by_cue("nope", Duration(), "A");
  registry.stop_by_cue("nope", "A");
  registry.stop("nope");
  EXPECT_EQ(registry.state("nope"), nullptr);
  EXPECT_FALSE(registry.run_ignored("nope", "A"));
  EXPECT_TRUE(log.records().empty());
}

TEST(ClockRegistrySync, KeepsOnlyClocksWhoseRateAndWindowStay) {
  ClockRegistry registry;
  // A shorter freewheel is raised to this floor before it becomes a window, so 50 and 80 ms give
  // equal specs and the clock survives.
  const Duration floor = Duration::from_millis(100);
  const ClockSpec first[] = {{"out", FrameRate::Fps25, Duration()},
                             {"in", FrameRate::Fps30, floor},
                             {"wide", FrameRate::Fps24, Duration::from_millis(200)},
                             {"gone", FrameRate::Fps25, Duration()}};
  registry.sync(first);
  for (const char* id : {"out", "in", "wide", "gone"}) registry.start(id, Duration());
  // Held across the second sync, which drops "gone" from the registry.
  const auto held = registry.state("gone");

  const ClockSpec second[] = {{"out", FrameRate::Fps25, Duration()},
                              {"in", FrameRate::Fps30, floor},  // freewheel 50 -> 80 ms
                              {"wide", FrameRate::Fps24, Duration::from_millis(300)},
                              {"new", FrameRate::Fps2997Df, Duration()}};
  registry.sync(second);
  EXPECT_TRUE(registry.state("out")->running());
  EXPECT_TRUE(registry.state("in")->running());
  EXPECT_FALSE(registry.state("wide")->running());
  EXPECT_FALSE(registry.state("new")->running());
  EXPECT_EQ(registry.state("gone"), nullptr);
  EXPECT_TRUE(held->running());  // holders keep their clock

  const ClockSpec rate_changed[] = {{"out", FrameRate::Fps30, Duration()}};
  // A new rate needs a fresh, stopped clock: frame 250 is 10 s at 25 fps but 8.33 s at 30.
  registry.sync(rate_changed);
  EXPECT_FALSE(registry.state("out")->running());
  EXPECT_EQ(registry.state("out")->fps(), FrameRate::Fps30);
  EXPECT_EQ(registry.state("in"), nullptr);
}

}  // namespace
}  // namespace qv::timecode
