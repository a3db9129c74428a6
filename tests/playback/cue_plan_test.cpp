/*
 * Checks how plan_cue lays out a cue's tracks in time. The tests build a small cue in memory, plan
 * it with an optional track index and a start position given as a fraction of the run length, then
 * compare exact starts, fades and lengths. The fixture's project stays empty except in the tag
 * test, which fills in the tag its track refers to.
 */
#include "playback/cue_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/fakes.h"

namespace qv::playback {
namespace {

using model::Duration;
using model::Trigger;
using testing::audio_track;

Duration secs(double s) {
  return Duration::from_seconds_f64(s).value();
}

// Keeps plan order, so one comparison checks both which tracks are present and their sequence.
std::vector<std::string> ids(const std::vector<TrackPlan>& plans) {
  std::vector<std::string> out;
  for (const TrackPlan& p : plans) out.push_back(p.track.id);
  return out;
}

class CuePlanTest : public ::testing::Test {
 protected:
  model::Project project;
};

TEST_F(CuePlanTest, TracksFollowEachOtherAndTheLengthIsTheLastEnd) {
  const model::Cue cue =
      testing::cue("c", {audio_track("a", "main", 2), audio_track("b", "main", 3),
                         audio_track("c", "main", 1, Trigger::WithPreviousWithDelay, secs(0.5))});
  const auto plan = plan_cue(project, cue, std::nullopt, 0.0);
  ASSERT_TRUE(plan);
  EXPECT_EQ(ids(plan->tracks), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(plan->tracks[1].start, secs(2));
  // "c" counts its 0.5 s from the start of "b" at 2 s. It ends at 3.5 s, before "b" does, so the
  // run length is the latest end, 5 s, and not the end of the last track listed.
  EXPECT_EQ(plan->tracks[2].start, secs(2.5));
  EXPECT_EQ(plan->run_length, secs(5));
  EXPECT_TRUE(plan->passed.empty());
}

TEST_F(CuePlanTest, CrossfadeStartsTheFollowerEarlyAndFadesBoth) {
  model::Cue cue = testing::cue("c", {audio_track("a", "main", 4), audio_track("b", "main", 4)});
  cue.trackcrossfade = secs(1);
  const auto plan = plan_cue(project, cue, std::nullopt, 0.0);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->tracks.size(), 2u);
  EXPECT_EQ(plan->tracks[0].fade_out, secs(1));
  // The 1 s overlap pulls "b" from 4 s to 3 s, and the run ends at 3 + 4 = 7 s.
  EXPECT_EQ(plan->tracks[1].start, secs(3));
  EXPECT_EQ(plan->tracks[1].fade_in, secs(1));
  EXPECT_EQ(plan->run_length, secs(7));
}

TEST_F(CuePlanTest, StartPositionPassesEndedTracksAndEntersTheCurrentOne) {
  // Run length 4 s; half way is 2 s: "a" has ended, "b" is half done, "c"
  // is still 1 s ahead.
  const model::Cue cue =
      testing::cue("c", {audio_track("a", "main", 1), audio_track("b", "main", 2),
                         audio_track("c", "main", 1, Trigger::WithPreviousWithDelay, secs(2))});
  const auto plan = plan_cue(project, cue, std::nullopt, 0.5);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->start_offset, secs(2));
  EXPECT_EQ(ids(plan->passed), std::vector<std::string>{"a"});
  ASSERT_EQ(ids(plan->tracks), (std::vector<std::string>{"b", "c"}));
  // Starts are counted from the start offset. "b" began at 1 s, before the 2 s offset, so it
  // starts at zero with 1 of its 2 s behind it; "c" was due at 1 + 2 = 3 s, which leaves 1 s.
  EXPECT_EQ(plan->tracks[0].start, Duration::zero());
  EXPECT_DOUBLE_EQ(plan->tracks[0].start_fraction, 0.5);
  EXPECT_EQ(plan->tracks[1].start, secs(1));
}

TEST_F(CuePlanTest, TrackWhoseTagDoesNotHoldIsLeftOut) {
  project.tags = {model::Tag{.id = "rain", .name = "Rain", .active = false}};
  model::Track rainy = audio_track("rainy", "main", 2);
  rainy.tags = {model::TrackTag{.id = "rain", .requiresactive = true}};
  const model::Cue cue = testing::cue("c", {rainy, audio_track("dry", "main", 1)});
  const auto plan = plan_cue(project, cue, std::nullopt, 0.0);
  ASSERT_TRUE(plan);
  EXPECT_EQ(ids(plan->tracks), std::vector<std::string>{"dry"});
  // A track left out takes no time either: "dry" does not wait for the 2 s of "rainy".
  EXPECT_EQ(plan->tracks[0].start, Duration::zero());
  EXPECT_EQ(plan->run_length, secs(1));
}

TEST_F(CuePlanTest, OneTrackAlonePlaysAtOnceAndNeverLoops) {
  model::Cue cue =
      testing::cue("c", {audio_track("a", "main", 2),
                         audio_track("b", "main", 3, Trigger::AfterPreviousWithDelay, secs(5))});
  cue.loop = true;
  const auto plan = plan_cue(project, cue, 1, 0.0);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->loop);
  ASSERT_EQ(ids(plan->tracks), std::vector<std::string>{"b"});
  EXPECT_EQ(plan->tracks[0].start, Duration::zero());
  EXPECT_EQ(plan->run_length, secs(3));
  // The index counts from zero, so 2 is one past the last track and gives no plan.
  EXPECT_FALSE(plan_cue(project, cue, 2, 0.0));
}

}  // namespace
}  // namespace qv::playback
