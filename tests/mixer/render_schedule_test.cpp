// Command intake and track scheduling of the render routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "render_harness.h"

namespace qv::mixer {
namespace {

using test::ring_sample;
using test::TestOutput;
using test::TrackSpec;

constexpr std::uint64_t kClock = 100000;

// First bus frame with sound on channel 0, or frames when silent.
std::size_t first_sounding_frame(const std::vector<float>& block, std::size_t channels) {
  for (std::size_t f = 0; f < block.size() / channels; ++f) {
    if (block[f * channels] != 0.0f) return f;
  }
  return block.size() / channels;
}

enum class StartAt { LastFrameOfBlock, FirstFrameAfterBlock, InThePast, MidBlock };

class StartFrame
    : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::size_t, StartAt>> {};

TEST_P(StartFrame, TrackPlaysItsFirstFrameAtItsStartFrame) {
  const auto [rate_hz, frames, start_at] = GetParam();
  TestOutput out(2, rate_hz);
  out.clock() = kClock;
  std::uint64_t start = 0;
  switch (start_at) {
    case StartAt::LastFrameOfBlock:
      start = kClock + frames - 1;
      break;
    case StartAt::FirstFrameAfterBlock:
      start = kClock + frames;
      break;
    case StartAt::InThePast:
      start = kClock - 5000;
      break;
    case StartAt::MidBlock:
      start = kClock + frames / 2;
      break;
  }
  auto track = out.send({.start_frame = start});

  const auto block = out.render(frames);
  const auto next = out.render(frames);
  const std::size_t at = first_sounding_frame(block, 2);
  switch (start_at) {
    case StartAt::LastFrameOfBlock:
      EXPECT_EQ(at, frames - 1);
      break;
    case StartAt::MidBlock:
      EXPECT_EQ(at, frames / 2);
      break;
    case StartAt::InThePast:
      EXPECT_EQ(at, 0u);
      break;
    case StartAt::FirstFrameAfterBlock:
      EXPECT_EQ(at, frames);
      EXPECT_EQ(first_sounding_frame(next, 2), 0u);
      break;
  }
  // Whenever it starts, it plays from its start position: ring frame 0 first.
  const auto& first_block = at < frames ? block : next;
  const std::size_t f = at < frames ? at : 0;
  EXPECT_EQ(first_block[f * 2], ring_sample(0, 0));
  EXPECT_EQ(first_block[f * 2 + 1], ring_sample(0, 1));
  EXPECT_EQ(out.clock().load(), kClock + 2 * frames);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, StartFrame,
    ::testing::Combine(::testing::Values(44100u, 48000u, 96000u),
                       ::testing::Values(1u, 64u, 511u, 512u, 4096u),
                       ::testing::Values(StartAt::LastFrameOfBlock, StartAt::FirstFrameAfterBlock,
                                         StartAt::InThePast, StartAt::MidBlock)));

TEST(RenderSchedule, EmptyBlockTakesCommandsActivatesDueTracksAndKeepsTheClock) {
  TestOutput out(2);
  out.clock() = kClock;
  auto due = out.send({.playback_id = 1, .start_frame = kClock - 1});
  auto later = out.send({.playback_id = 2, .start_frame = kClock + 10});
  auto done = out.send({.playback_id = 3, .start_frame = kClock - 1});
  done.entry->finished = true;  // the scheduler gave up on it while pending

  out.render(0);
  EXPECT_EQ(out.clock().load(), kClock);
  ASSERT_EQ(out.state().active_tracks.size(), 1u);
  EXPECT_EQ(&out.state().active_tracks[0].entry(), due.entry.get());
  EXPECT_EQ(due.entry->position.load(), 100000u);  // no frame played
  EXPECT_EQ(due.ring->read_position(), 0u);
  EXPECT_EQ(out.state().pending_tracks.size(), 1u);
  EXPECT_TRUE(done.ring->stop_requested());
  EXPECT_FALSE(later.entry->finished);
}

struct BatchCase {
  const char* name;
  std::uint64_t base_behind_clock;  // how far the intake block's clock has passed the frame base
  bool sibling_sounds;              // a track of the same GO already plays
  bool joins = false;               // sent after its GO's first batch
};

class Batch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batch, IsTakenInWholeAndKeepsItsSpacing) {
  const BatchCase c = GetParam();
  constexpr std::size_t kBlock = 256;
  constexpr std::uint64_t kGroup = 9;
  constexpr float kSibling = 0.25f;
  TestOutput out(2);
  out.clock() = kClock;
  if (c.sibling_sounds) {
    out.send({.playback_id = 1, .start_frame = 0, .constant = kSibling, .group = kGroup});
    out.render(kBlock);
  }
  const std::uint64_t now = out.clock().load();
  const std::uint64_t late = c.base_behind_clock;
  const std::uint64_t base = now - late;
  const std::vector<std::uint64_t> planned = {base, base + 100, base + 2 * kBlock};
  auto tracks = out.send_batch({{.playback_id = 2, .start_frame = planned[0]},
                                {.playback_id = 3, .start_frame = planned[1]},
                                {.playback_id = 4, .start_frame = planned[2]}},
                               base - 40, base, kGroup, c.joins);
  std::vector<float> bus;  // short enough that the sum stays below the device's clamp
  for (int b = 0; b < 6; ++b) {
    const auto block = out.render(kBlock);
    bus.insert(bus.end(), block.begin(), block.end());
  }
  EXPECT_TRUE(out.state().pending_tracks.empty()) << c.name;

  // Alone, a late batch moves whole; beside a sounding sibling, or joining
  // its GO, every track keeps its planned frame and skips what it missed.
  const bool keeps = c.sibling_sounds || c.joins;
  const bool moved = late > 0 && !keeps;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].entry->start_frame, planned[i] + (moved ? late : 0)) << c.name;
    const std::uint64_t missed = planned[i] < now ? now - planned[i] : 0;
    const std::uint64_t noted = moved ? late : keeps ? missed : 0;
    EXPECT_EQ(tracks[i].ring->late_start_frames(), noted) << c.name << " track " << i;
    EXPECT_EQ(tracks[i].ring->late_start_skipped(), keeps && noted > 0) << c.name;
  }
  // The bus holds each track's ring frame (t − start) at every output frame
  // t; a track that skipped frames starts inside the audio, so it ramps in
  // from the frame it joined on.
  for (std::size_t f = 0; f < bus.size() / 2; ++f) {
    const std::uint64_t t = now + f;
    float expected = c.sibling_sounds ? kSibling : 0.0f;
    for (const auto& track : tracks) {
      if (t < track.entry->start_frame) continue;
      const bool joined = track.ring->late_start_skipped();
      const float ramp = joined ? std::sqrt(std::min(f / 256.0f, 1.0f)) : 1.0f;
      expected += ramp * ring_sample(t - track.entry->start_frame, 0);
    }
    ASSERT_NEAR(bus[2 * f], expected, 1e-6f) << c.name << " frame " << f;
  }
  EXPECT_EQ(out.commands().start_margin_frames(), std::max<std::uint64_t>(kBlock, late + 40))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(RenderSchedule, Batch,
                         ::testing::Values(BatchCase{"on time", 0, false},
                                           BatchCase{"late, alone", 300, false},
                                           BatchCase{"late, siblings sound", 300, true},
                                           BatchCase{"on time, siblings sound", 0, true},
                                           BatchCase{"late, joining its GO", 300, false, true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace_if(
                               name, [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

struct FollowCase {
  const char* name;
  std::uint64_t first_late;    // how far the first batch's frame base has passed at its intake
  std::size_t blocks_between;  // blocks rendered between the two intakes
};

class FollowingBatch : public ::testing::TestWithParam<FollowCase> {};

// A batch placed on the frame after another one's last (a looping cue's
// next pass) moves as far as that one was moved, however late it came, so
// the second begins on the frame after the first's last; one that comes
// late itself moves on by as much, and says so.
TEST_P(FollowingBatch, StartsOnTheFrameAfterWhatTheBatchItFollowsPlays) {
  const FollowCase c = GetParam();
  constexpr std::size_t kBlock = 256;
  constexpr std::uint64_t kSpan = 700;  // the first pass's frames
  constexpr std::uint64_t kFrom = 100000;
  TestOutput out(2);
  out.clock() = kClock;
  const std::uint64_t base = kClock - c.first_late;
  auto first_start = std::make_shared<BatchStart>();
  auto first = out.send_batch(
      {{.playback_id = 1, .start_frame = base, .position = kFrom, .end_frame = kFrom + kSpan}},
      base - 40, base, 1, false, first_start);
  std::vector<float> bus;
  for (std::size_t b = 0; b < c.blocks_between; ++b) {
    const auto block = out.render(kBlock);
    bus.insert(bus.end(), block.begin(), block.end());
  }
  auto second_start = std::make_shared<BatchStart>();
  auto second = out.send_batch({{.playback_id = 2, .start_frame = base + kSpan}}, base,
                               base + kSpan, 2, false, second_start, first_start);
  const std::uint64_t second_intake = out.clock().load();
  while (bus.size() / 2 < 12 * kBlock) {
    const auto block = out.render(kBlock);
    bus.insert(bus.end(), block.begin(), block.end());
  }

  const std::uint64_t first_begins = kClock;  // taken in on the clock's frame
  EXPECT_EQ(first[0].entry->start_frame, first_begins) << c.name;
  const std::uint64_t planned = first_begins + kSpan;
  const std::uint64_t own = second_intake > planned ? second_intake - planned : 0;
  EXPECT_EQ(second[0].entry->start_frame, planned + own) << c.name;
  EXPECT_EQ(second[0].ring->late_start_frames(), own) << c.name;
  ASSERT_TRUE(second_start->taken) << c.name;
  EXPECT_EQ(second_start->moved_frames, c.first_late + own) << c.name;

  // Every output frame holds the one pass that plays it; the first ends
  // with its closing 256-frame EqualPower fade.
  const std::uint64_t second_begins = second[0].entry->start_frame;
  for (std::size_t f = 0; f < bus.size() / 2; ++f) {
    const std::uint64_t t = kClock + f;
    float expected = 0.0f;
    if (t >= first_begins && t < first_begins + kSpan) {
      const std::uint64_t k = t - first_begins;
      const float left = static_cast<float>(kSpan - k);
      expected += ring_sample(k, 0) * std::sqrt(std::min(left / 256.0f, 1.0f));
    }
    if (t >= second_begins) expected += ring_sample(t - second_begins, 0);
    ASSERT_NEAR(bus[2 * f], expected, 1e-6f) << c.name << " frame " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(RenderSchedule, FollowingBatch,
                         ::testing::Values(FollowCase{"on time, handed over together", 0, 0},
                                           FollowCase{"first late, handed over together", 300, 0},
                                           FollowCase{"first late, second a block later", 300, 1},
                                           FollowCase{"first over a second late", 60000, 1},
                                           FollowCase{"second late itself", 300, 5}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace_if(
                               name, [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

struct JoinCase {
  const char* name;
  bool first_here;            // the GO's first batch went to this output, taken in 300 frames late
  std::size_t blocks_before;  // blocks rendered before the late track's batch is sent
  std::uint64_t due;          // the late track's planned frames after the GO's frame base
};

class JoiningBatch : public ::testing::TestWithParam<JoinCase> {};

// A track whose file opened after the rest of its GO had started joins on
// the GO's frame base: it moves as far as the GO's batch on its output was
// moved, so it keeps its place beside its siblings, and skips what it then
// missed. Where it is the GO's first batch on its output, it moves nowhere,
// and the batch placed after it (the loop's next pass) learns so.
TEST_P(JoiningBatch, MovesAsFarAsItsGoAndSkipsWhatItMissed) {
  const JoinCase c = GetParam();
  constexpr std::size_t kBlock = 256;
  constexpr std::uint64_t kGroup = 7;
  constexpr std::uint64_t kFirstLate = 300;
  constexpr float kSibling = 0.25f;
  TestOutput out(2);
  out.clock() = kClock;
  const std::uint64_t base = kClock - kFirstLate;
  auto first_start = std::make_shared<BatchStart>();
  std::vector<test::TestTrack> first;
  if (c.first_here) {
    first = out.send_batch({{.playback_id = 1, .start_frame = base, .constant = kSibling}},
                           base - 40, base, kGroup, false, first_start);
  }
  std::vector<float> bus;
  for (std::size_t b = 0; b < c.blocks_before; ++b) {
    const auto block = out.render(kBlock);
    bus.insert(bus.end(), block.begin(), block.end());
  }
  const std::uint64_t intake = out.clock().load();
  auto join_start = c.first_here ? nullptr : std::make_shared<BatchStart>();
  auto joined =
      out.send_batch({{.playback_id = 2, .start_frame = base + c.due}}, intake, base, kGroup, true,
                     join_start, c.first_here ? first_start : std::shared_ptr<BatchStart>());
  while (bus.size() / 2 < 8 * kBlock) {
    const auto block = out.render(kBlock);
    bus.insert(bus.end(), block.begin(), block.end());
  }

  const std::uint64_t moved = c.first_here ? kFirstLate : 0;
  const std::uint64_t begins = base + c.due + moved;
  const std::uint64_t missed = intake > begins ? intake - begins : 0;
  EXPECT_EQ(joined[0].entry->start_frame, begins) << c.name;
  EXPECT_EQ(joined[0].ring->late_start_frames(), missed) << c.name;
  EXPECT_EQ(joined[0].ring->late_start_skipped(), missed > 0) << c.name;
  if (c.first_here) {
    EXPECT_EQ(first[0].entry->start_frame, kClock) << c.name;
  } else {
    ASSERT_TRUE(join_start->taken) << c.name;
    EXPECT_EQ(join_start->moved_frames, 0u) << c.name;
  }

  // The sibling from the clock's frame on; the late track from its frame,
  // ramped in from its intake when it skipped.
  for (std::size_t f = 0; f < bus.size() / 2; ++f) {
    const std::uint64_t t = kClock + f;
    float expected = c.first_here ? kSibling : 0.0f;
    if (t >= begins && t >= intake) {
      const float ramp =
          missed > 0 ? std::sqrt(std::min(static_cast<float>(t - intake) / 256.0f, 1.0f)) : 1.0f;
      expected += ramp * ring_sample(t - begins, 0);
    }
    ASSERT_NEAR(bus[2 * f], expected, 1e-6f) << c.name << " frame " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RenderSchedule, JoiningBatch,
    ::testing::Values(JoinCase{"before its frame, beside a moved batch", true, 1, 1000},
                      JoinCase{"after its frame, beside a moved batch", true, 3, 100},
                      JoinCase{"after its frame, first on its output", false, 1, 100}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::ranges::replace_if(
          name, [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

struct RewindCase {
  const char* name;
  bool sounded;              // a track played in the first two of the six blocks rendered
  std::uint64_t asked_back;  // how far before the clock the hand-over asks to start
  std::uint64_t replaceable;
  std::uint64_t rewound;
};

class Rewind : public ::testing::TestWithParam<RewindCase> {};

// A hand-over placed on frames already rendered as silence starts there once
// the clock moves back; a batch asking for more than may be rendered again
// starts on the first frame that may, whole.
TEST_P(Rewind, RendersSilenceAgainForABatchPlacedOnIt) {
  const RewindCase c = GetParam();
  constexpr std::size_t kBlock = 256;
  TestOutput out(2);
  out.clock() = kClock;
  if (c.sounded) {
    auto early = out.send({.playback_id = 1, .start_frame = kClock, .constant = 0.25f});
    out.render(kBlock);
    early.entry->finished = true;
  }
  while (out.clock().load() < kClock + 6 * kBlock) out.render(kBlock);
  const std::uint64_t clock = out.clock().load();
  const std::uint64_t base = clock - c.asked_back;
  auto tracks = out.send_batch(
      {{.playback_id = 2, .start_frame = base}, {.playback_id = 3, .start_frame = base + 100}},
      clock, base, 5);

  EXPECT_EQ(rewind_silence(out.clock(), out.state(), base, c.replaceable), c.rewound) << c.name;
  const std::uint64_t from = out.clock().load();
  EXPECT_EQ(from, clock - c.rewound) << c.name;
  std::vector<float> bus;
  while (out.clock().load() < clock + kBlock) {
    const auto block = out.render(std::min<std::uint64_t>(kBlock, clock + kBlock - out.clock()));
    bus.insert(bus.end(), block.begin(), block.end());
  }
  const std::uint64_t late = from > base ? from - base : 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].entry->start_frame, base + 100 * i + late) << c.name;
    EXPECT_EQ(tracks[i].ring->late_start_frames(), late) << c.name;
  }
  EXPECT_EQ(out.commands().rewind_margin_frames(), late) << c.name;
  for (std::size_t f = 0; f < bus.size() / 2; ++f) {
    float expected = 0.0f;
    for (const auto& track : tracks) {
      const std::uint64_t start = track.entry->start_frame;
      if (from + f >= start) expected += ring_sample(from + f - start, 0);
    }
    ASSERT_NEAR(bus[2 * f], expected, 1e-6f) << c.name << " frame " << from + f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RenderSchedule, Rewind,
    ::testing::Values(RewindCase{"within the replaceable frames", false, 1000, 1200, 1000},
                      RewindCase{"beyond the replaceable frames", false, 1000, 600, 600},
                      RewindCase{"back to where a track sounded", true, 1400, 1536, 1024},
                      RewindCase{"a frame not rendered yet", false, 0, 1200, 0}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::ranges::replace_if(
          name, [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

// Frames the device never played are lost: every track moves on past them,
// and what follows the gap plays on its own frame.
struct SkipCase {
  const char* name;
  std::uint64_t start_offset;  // of the track from the clock before the gap
  std::uint64_t gap;
  std::size_t prefill_frames;  // what the ring holds before the gap
  std::uint64_t end_frame;     // 0: none
};

class Skip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(Skip, TracksMoveOnPastTheLostFramesAndStayInStep) {
  const SkipCase c = GetParam();
  constexpr std::size_t kBlock = 256;
  TestOutput out(2);
  out.clock() = kClock;
  const std::uint64_t start = kClock + c.start_offset;
  auto track = out.send({.start_frame = start,
                         .prefill_frames = c.prefill_frames,
                         .ring_samples = 1 << 18,
                         .position = 100000,
                         .end_frame = c.end_frame});
  out.render(kBlock);
  skip_frames(c.gap, out.clock(), out.state(), 48000, out.commands());
  const std::uint64_t after = kClock + kBlock + c.gap;
  EXPECT_EQ(out.clock().load(), after);
  // The ring frame due at `after`, had the gap been played.
  const std::uint64_t due = after > start ? after - start : 0;
  const std::uint64_t end = c.end_frame == 0 ? UINT64_MAX : c.end_frame - 100000;
  EXPECT_EQ(track.entry->position.load(), 100000 + std::min(due, end));
  if (due >= end) {
    EXPECT_TRUE(track.entry->finished.load());
    return;
  }
  // A ring that did not hold the lost frames yet drops them as they come.
  std::vector<float> more;
  for (std::size_t k = c.prefill_frames; k < due + kBlock; ++k)
    for (std::size_t ch = 0; ch < 2; ++ch) more.push_back(ring_sample(k, ch));
  track.ring->write(more);
  const auto block = out.render(kBlock);
  const std::size_t at = start > after ? static_cast<std::size_t>(start - after) : 0;
  for (std::size_t f = at; f < kBlock; ++f) {
    ASSERT_EQ(block[f * 2], ring_sample(due + f - at, 0)) << "frame " << f << " after the gap";
  }
  EXPECT_EQ(track.ring->underrun_episodes(), 0u) << "a lost frame is no ring underrun";
  EXPECT_FALSE(track.entry->finished.load());
}

INSTANTIATE_TEST_SUITE_P(RenderSchedule, Skip,
                         ::testing::Values(SkipCase{"Playing", 0, 300, 4096, 0},
                                           SkipCase{"StartsInTheGap", 400, 1000, 4096, 0},
                                           SkipCase{"StartsAfterTheGap", 2000, 1000, 4096, 0},
                                           SkipCase{"LongerThanTheRingHolds", 0, 6000, 4096, 0},
                                           SkipCase{"EndsInTheGap", 0, 1000, 4096, 101000}),
                         [](const auto& info) { return info.param.name; });

TEST(RenderSchedule, StartMarginIsTheLongestBlockOrTheRecentIntakeLagDecaying) {
  CommandChannel commands;
  EXPECT_EQ(commands.start_margin_frames(), 0u);
  commands.note_block(512);
  commands.note_block(128);
  EXPECT_EQ(commands.start_margin_frames(), 512u);
  commands.note_intake_lag(4000);
  EXPECT_EQ(commands.start_margin_frames(), 4000u);
  commands.note_intake_lag(10);
  EXPECT_EQ(commands.start_margin_frames(), 3500u);  // an eighth less per batch
  for (int i = 0; i < 40; ++i) commands.note_intake_lag(10);
  EXPECT_EQ(commands.start_margin_frames(), 512u);
  commands.note_intake_lag(CommandChannel::kMaxCountedLag + 1);  // a clock jump
  EXPECT_EQ(commands.start_margin_frames(), 512u);
}

TEST(RenderSchedule, CancelLeavesAPlayingTrackAlone) {
  TestOutput out(2);
  auto track = out.send({.playback_id = 7});
  out.render(64);
  out.commands().send_cancel(7);
  const auto block = out.render(64);
  EXPECT_EQ(block[0], ring_sample(64, 0));
  EXPECT_FALSE(track.entry->finished);
  EXPECT_FALSE(track.ring->stop_requested());
}

TEST(RenderSchedule, CancelAndFadeOutRemoveAPendingTrackWithoutPlaying) {
  for (const bool with_fade_out : {false, true}) {
    TestOutput out(2);
    auto track = out.send({.playback_id = 7, .start_frame = 10});
    if (with_fade_out) {
      out.commands().send_fade_out(7, model::Duration::from_seconds(1), model::FadeCurve::Linear);
    } else {
      out.commands().send_cancel(7);
    }
    const auto block = out.render(64);
    EXPECT_EQ(first_sounding_frame(block, 2), 64u);
    EXPECT_TRUE(track.entry->finished);
    EXPECT_TRUE(track.ring->stop_requested());
    EXPECT_FALSE(track.entry->fading);
    EXPECT_TRUE(out.state().pending_tracks.empty());
  }
}

TEST(RenderSchedule, FadeOutOfAPlayingTrackStartsOneStopFadeAndIgnoresTheSecond) {
  TestOutput out(2, 48000);
  auto track = out.send({.playback_id = 7});
  out.render(16);
  out.commands().send_fade_out(7, model::Duration::from_millis(500), model::FadeCurve::Linear);
  out.commands().send_fade_out(7, model::Duration::from_seconds(3), model::FadeCurve::SCurve);
  out.render(16);
  EXPECT_TRUE(track.entry->fading);
  EXPECT_EQ(track.entry->stop_fade_frames.load(), 24000u);
  const auto& state = out.state().active_tracks.at(0);
  EXPECT_EQ(state.stop_fade_total, 24000u);
  EXPECT_EQ(state.stop_curve, model::FadeCurve::Linear);
}

TEST(RenderSchedule, FadeOutDurationsBecomeWholeFramesOfAtLeastOne) {
  struct Case {
    model::Duration duration;
    std::uint64_t frames;
  };
  const Case cases[] = {
      {model::Duration::zero(), 1},
      {model::Duration(0, 10'000), 1},  // 0.48 frame
      {model::Duration(2, 500'000'000), 120000},
      {model::Duration::max(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    TestOutput out(2, 48000);
    auto track = out.send({.playback_id = 3});
    out.render(8);
    out.commands().send_fade_out(3, c.duration, model::FadeCurve::EqualPower);
    out.render(8);
    EXPECT_EQ(track.entry->stop_fade_frames.load(), c.frames) << c.duration.seconds();
  }
}

TEST(RenderSchedule, SixtyFifthTrackIsAcceptedAndPlayed) {
  TestOutput out(2);
  constexpr int kTracks = 65;
  for (int i = 0; i < kTracks; ++i) {
    out.send({.playback_id = static_cast<std::uint64_t>(i + 1), .constant = 1.0f / 128});
  }
  const auto block = out.render(32);
  EXPECT_EQ(out.state().active_tracks.size(), 65u);
  EXPECT_FLOAT_EQ(block[0], kTracks / 128.0f);
}

TEST(RenderSchedule, FinishedTracksAreReleasedAndTheirRingsStopped) {
  TestOutput out(2);
  auto ends = out.send({.playback_id = 1, .position = 100, .end_frame = 110});
  auto stays = out.send({.playback_id = 2});
  auto told = out.send({.playback_id = 3});
  out.render(4);
  told.entry->finished = true;  // by the scheduler while playing
  const auto block = out.render(8);
  // The finished track is mixed in full in that block, then released.
  EXPECT_EQ(block[7 * 2], ring_sample(11, 0) + ring_sample(11, 0));
  EXPECT_TRUE(ends.entry->finished);
  EXPECT_EQ(ends.entry->position.load(), 110u);
  ASSERT_EQ(out.state().active_tracks.size(), 1u);
  EXPECT_EQ(&out.state().active_tracks[0].entry(), stays.entry.get());
  EXPECT_TRUE(ends.ring->stop_requested());
  EXPECT_TRUE(told.ring->stop_requested());
  EXPECT_FALSE(stays.ring->stop_requested());
  EXPECT_EQ(out.graveyard().drain(), 2u);
}

TEST(RenderSchedule, ClockAdvancesByWholeFramesOnly) {
  TestOutput out(2);
  out.send({.constant = 0.5f});
  // Seven samples on two channels: three frames; the odd sample stays silent.
  const auto block = out.render_samples(7);
  EXPECT_EQ(out.clock().load(), 3u);
  EXPECT_EQ(block[5], 0.5f);
  EXPECT_EQ(block[6], 0.0f);
}

TEST(RenderSchedule, StartFrameAtTheEndOfTimeWaitsUntilCancelled) {
  TestOutput out(2);
  out.clock() = std::numeric_limits<std::uint64_t>::max() - 100;
  auto track =
      out.send({.playback_id = 9, .start_frame = std::numeric_limits<std::uint64_t>::max()});
  out.render(64);
  EXPECT_TRUE(out.state().active_tracks.empty());
  out.commands().send_cancel(9);
  out.render(64);
  EXPECT_TRUE(track.entry->finished);
  EXPECT_TRUE(out.state().pending_tracks.empty());
}

TEST(RenderSchedule, DuplicatePlaybackIdReplacesThePendingTrackAndFinishesTheFirst) {
  TestOutput out(2);
  auto first = out.send({.playback_id = 4, .start_frame = 10, .constant = 0.25f});
  auto second = out.send({.playback_id = 4, .start_frame = 20, .constant = 0.5f});
  const auto block = out.render(64);
  EXPECT_TRUE(first.entry->finished);
  EXPECT_TRUE(first.ring->stop_requested());
  EXPECT_EQ(first_sounding_frame(block, 2), 20u);
  EXPECT_EQ(block[20 * 2], 0.5f);
  EXPECT_EQ(out.state().active_tracks.size(), 1u);
}

TEST(RenderSchedule, CancelledFutureTracksDoNotGrowTheHeap) {
  TestOutput out(2);
  for (std::uint64_t id = 1; id <= 2000; ++id) {
    out.send(
        {.playback_id = id, .start_frame = 1'000'000'000, .prefill_frames = 0, .ring_samples = 2});
    out.commands().send_cancel(id);
    if (id % 100 == 0) out.render(16);
  }
  out.render(16);
  EXPECT_LE(out.state().pending_heap.size(), 2 * RenderState::kTrackRoom);
  EXPECT_EQ(out.state().pending_heap.capacity(), RenderState::kTrackRoom);
}

TEST(RenderSchedule, CommandsStillArriveAfterTheirSenderIsGoneAndUnreadOnesAreFreed) {
  TestOutput out(2);
  std::thread([&out] {
    std::unique_ptr<PendingTrackCore> core;
    auto track = test::make_track({.playback_id = 5, .constant = 0.5f}, core);
    out.commands().send_track(std::move(core));
  }).join();
  EXPECT_EQ(out.render(4)[0], 0.5f);

  // A channel that dies with a Track still queued frees its payload (the
  // leak checker would report it otherwise).
  auto channel = std::make_unique<CommandChannel>();
  std::unique_ptr<PendingTrackCore> core;
  auto track = test::make_track({}, core);
  channel->send_track(std::move(core));
  channel.reset();
  EXPECT_EQ(track.entry.use_count(), 1);
}

TEST(RenderSchedule, RandomCommandTrafficKeepsTracksAndClockConsistent) {
  std::mt19937_64 random(7);
  for (const std::size_t channels : {1u, 2u, 3u}) {
    TestOutput out(channels);
    std::vector<test::TestTrack> sent;
    std::uint64_t clock = 0;
    for (int step = 0; step < 400; ++step) {
      const std::uint64_t id = 1 + random() % 40;  // ids repeat on purpose
      switch (random() % 4) {
        case 0: {
          const std::uint64_t start = random() % 3 == 0 ? UINT64_MAX : clock + random() % 3000;
          sent.push_back(out.send({.playback_id = id,
                                   .start_frame = start,
                                   .channels = 1 + random() % 4,
                                   .prefill_frames = random() % 800,
                                   .ring_samples = 4096,
                                   .end_frame = random() % 2 ? 100000 + random() % 2000 : 0}));
          break;
        }
        case 1:
          out.commands().send_cancel(id);
          break;
        case 2:
          out.commands().send_fade_out(id, model::Duration::from_nanos(random() % 50'000'000),
                                       static_cast<model::FadeCurve>(random() % 4));
          break;
        default:
          break;
      }
      // Any length, also zero and lengths that are not whole frames.
      const std::size_t samples = random() % 3 == 0 ? 0 : random() % 1500;
      const auto block = out.render_samples(samples);
      clock += samples / channels;
      ASSERT_EQ(out.clock().load(), clock);
      for (const float v : block) ASSERT_TRUE(std::isfinite(v));
      if (step % 50 == 0) out.graveyard().drain();
    }
    for (const auto& track : sent) {
      // Whatever is gone from the render state was told to stop.
      const bool active = std::any_of(
          out.state().active_tracks.begin(), out.state().active_tracks.end(),
          [&track](const AudioTrackState& s) { return &s.entry() == track.entry.get(); });
      const bool pending =
          std::any_of(out.state().pending_tracks.begin(), out.state().pending_tracks.end(),
                      [&track](const PendingTrack& p) { return p.core->entry == track.entry; });
      if (!active && !pending) {
        EXPECT_TRUE(track.ring->stop_requested());
      }
    }
  }
}

}  // namespace
}  // namespace qv::mixer
