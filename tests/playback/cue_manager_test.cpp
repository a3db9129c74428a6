/*
 * Exercises the registry's two-step lookup: tracks maps a track id to a cue id, and cues maps that
 * to the entry holding the track. The tests fill these maps directly or through register_audio,
 * then call getters and setters by id. Settings made on a primary track must also reach its backup
 * twin, which is held by the primary and is not registered under an id of its own.
 */
#include "playback/cue_manager.h"

#include <gtest/gtest.h>

#include "playback/fakes.h"

namespace qv::playback {
namespace {

using model::Duration;

TEST(Registry, UnknownIdsGiveZerosFalseAndNone) {
  CueManager registry;
  registry.tracks["orphan"] = "no-such-cue";  // its cue entry is missing
  for (const char* id : {"nothing", "orphan"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(registry.get_length(id), Duration{});
    EXPECT_EQ(registry.get_elapsed(id), Duration{});
    EXPECT_EQ(registry.get_remaining(id), Duration{});
    EXPECT_EQ(registry.get_cue_animation_timing(id), model::AnimationTiming{});
    EXPECT_EQ(registry.get_track_entry(id), nullptr);
    EXPECT_EQ(registry.get_track_timing(id), model::AnimationTiming{});
    EXPECT_FALSE(registry.is_track_finished(id));
    EXPECT_EQ(registry.get_track_elapsed(id), Duration{});
    EXPECT_EQ(registry.get_track_remaining(id), Duration{});
    EXPECT_EQ(registry.get_track_time_until_start(id), Duration{});
    registry.set_track_volume(id, 0.5);  // no effect, no crash
  }
  EXPECT_FALSE(registry.is_track_playing("nothing"));
  // Only the track-to-cue mapping counts for this answer, so true does not promise that an entry
  // can be fetched, as the next line shows.
  EXPECT_TRUE(registry.is_track_playing("orphan"));
  EXPECT_EQ(registry.get_track("orphan"), nullptr);
}

TEST(Registry, TrackTimingIsStartAndLengthInMilliseconds) {
  CueManager registry;
  // The length of 3 s and 456,789,000 ns comes out as 3456 ms: the rest is cut off, not rounded up
  // to 3457. The first argument is the delay that comes back as time until start.
  registry.cues["c"].tracks.emplace(
      "t", TrackEntry::make_task(Duration(2, 0), Duration(3, 456'789'000), 1'000'000));
  // Both maps have to be filled, or the id would behave like the orphan above.
  registry.tracks["t"] = "c";
  EXPECT_EQ(registry.get_track_timing("t"), (model::AnimationTiming{1'000'000, 3456}));
  EXPECT_EQ(registry.get_track_time_until_start("t"), Duration(2, 0));
}

TEST(Registry, SettersDoNothingForTaskTracks) {
  CueManager registry;
  registry.cues["c"].tracks.emplace("g", TrackEntry::make_task({}, {}, 0));
  registry.tracks["g"] = "c";
  // The task is registered, yet this getter gives null for it, so null does not mean that the id
  // is unknown. The setters below have nothing to change and must simply return.
  EXPECT_EQ(registry.get_track_entry("g"), nullptr);
  registry.set_track_volume("g", 0.1);
  registry.set_track_eq("g", {});
  registry.set_track_automation("g", {});
}

TEST(Registry, TrackSettersReachTheTwin) {
  CueManager registry;
  auto primary = testing::register_audio(registry, "c", "t", 1, "main");
  auto twin = std::make_shared<mixer::AudioTrackEntry>();
  // Mirrors a real pair: the twin plays on another output but remembers the primary's as its
  // second one.
  twin->output_id = "spare";
  twin->second_output_id = "main";
  primary->set_backup_twin(twin);

  registry.set_track_volume("t", 0.25);
  model::Equalizer eq;
  eq.enabled = true;
  registry.set_track_eq("t", eq);
  model::VolumeAutomation automation;
  automation.points = {{0.0f, -6.0f}, {1.0f, 0.0f}};
  registry.set_track_automation("t", automation);

  EXPECT_EQ(primary->track_volume.load(), 0.25);
  EXPECT_EQ(twin->track_volume.load(), 0.25);
  EXPECT_EQ(primary->eq.load(), twin->eq.load());  // one shared copy
  // Two null pointers would compare equal as well, so this check gives the comparison above its
  // meaning and guards the dereference that follows.
  ASSERT_TRUE(primary->eq.load());
  EXPECT_TRUE(primary->eq.load()->enabled);
  // Compares pointers, not contents: primary and twin must hold the same automation object. The
  // points are compared separately below.
  EXPECT_EQ(primary->automation.load(), twin->automation.load());
  EXPECT_EQ(primary->automation.load()->points, automation.points);
}

TEST(Registry, OutputVolumeFollowsOwnAndReroutedFromOutputs) {
  CueManager registry;
  // Plays on "spare", rerouted from "main".
  auto rerouted = testing::register_audio(registry, "c", "rerouted", 1, "spare");
  rerouted->second_output_id = "main";
  // Both its output and its rerouted-from output are "main".
  auto both = testing::register_audio(registry, "c", "both", 2, "main");
  both->second_output_id = "main";
  auto elsewhere = testing::register_audio(registry, "c", "elsewhere", 3, "other");
  // A primary on "main" with its twin on "spare" following "main".
  auto primary = testing::register_audio(registry, "d", "primary", 4, "main");
  auto twin = std::make_shared<mixer::AudioTrackEntry>();
  twin->output_id = "spare";
  twin->second_output_id = "main";
  primary->set_backup_twin(twin);

  // Each entry's two output ids are matched independently, and each match sets only its own
  // volume. "rerouted" therefore keeps 1.0 for "spare" and gets 0.5 for "main", while "both" gets
  // 0.5 twice.
  registry.set_output_volume("main", 0.5);

  EXPECT_EQ(rerouted->output_volume.load(), 1.0);
  EXPECT_EQ(rerouted->second_output_volume.load(), 0.5);
  EXPECT_EQ(both->output_volume.load(), 0.5);
  EXPECT_EQ(both->second_output_volume.load(), 0.5);
  EXPECT_EQ(elsewhere->output_volume.load(), 1.0);
  EXPECT_EQ(elsewhere->second_output_volume.load(), 1.0);
  EXPECT_EQ(primary->output_volume.load(), 0.5);
  // The twin is reached through its primary, and the ids are matched against its own outputs, so
  // the primary's 0.5 is not simply copied here.
  EXPECT_EQ(twin->output_volume.load(), 1.0);
  EXPECT_EQ(twin->second_output_volume.load(), 0.5);
}

}  // namespace
}  // namespace qv::playback
