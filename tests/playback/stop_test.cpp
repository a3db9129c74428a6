/*
 * Checks what stop_all, stop_cue and stop_track leave behind when playback is cut short. A fixture
 * builds a host with three cues and two outputs, and hangs one fake multiplex per output on the
 * scheduler's manager. Tests that need something playing put it into the registry first, then make
 * one stop call. The outcome is read from the registry, the manager's stop counters, the host's
 * list of timecode stops and the commands the fakes recorded. Log lines are checked through a
 * capture, which has to exist before the call.
 */
#include "playback/stop.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "playback/fakes.h"

namespace qv::playback {
namespace {

using model::Duration;
using testing::add_multiplex;
using testing::FakeHost;
using testing::FakeMultiplex;

class Stopping : public ::testing::Test {
 protected:
  Stopping() : host(io.get_executor()) {
    host.project_.outputs = {testing::output("out", "a"), testing::output("other", "b")};
    for (const char* id : {"c1", "c2", "c3"}) {
      model::Cue c = testing::cue(id, {});
      // Every cue gets a timecode source, so each cue that a stop reaches shows up in run_stops:
      // c1 yields the pair tc-c1, c1.
      c.tcrunsource = std::string("tc-") + id;
      host.project_.cues.push_back(c);
    }
    mux_a = add_multiplex(manager, host.project_.outputs[0]);
    mux_b = add_multiplex(manager, host.project_.outputs[1]);
  }

  // Members initialise in declaration order: host takes its executor from io, and manager binds to
  // a member of sched. Keep io above host and sched above manager; destruction runs in reverse, so
  // io also outlives host.
  runtime::asio::io_context io;
  FakeHost host;
  Scheduler sched;
  MultiplexManager& manager = sched.manager;
  std::shared_ptr<FakeMultiplex> mux_a;
  std::shared_ptr<FakeMultiplex> mux_b;
};

TEST_F(Stopping, StopAllSparesALockedCue) {
  host.project_.cues[1].locked = true;
  testing::register_audio(sched.registry, "c1", "t1", 7);
  testing::register_audio(sched.registry, "c2", "t2", 8);
  log::Capture capture;

  stop_all(sched, host, LockedCues::spare);

  EXPECT_FALSE(sched.registry.is_cue_playing("c1"));
  EXPECT_TRUE(sched.registry.is_cue_playing("c2"));
  EXPECT_TRUE(sched.registry.is_track_playing("t2"));
  // With a locked cue present, the shared counter stays at 0 and each unlocked cue is counted by
  // itself.
  EXPECT_EQ(manager.stop_count, 0u);
  EXPECT_EQ(manager.cue_stop_count("c1"), 1u);
  EXPECT_EQ(manager.cue_stop_count("c2"), 0u);
  EXPECT_EQ(manager.cue_stop_count("c3"), 1u);  // not playing, still counted
  using Stop = std::pair<std::string, std::string>;
  EXPECT_EQ(host.run_stops, (std::vector<Stop>{{"tc-c1", "c1"}, {"tc-c3", "c3"}}));
  // These two are the cancel and the fade for playback 7; commands for the locked cue's playback 8
  // would raise the number.
  ASSERT_EQ(mux_a->commands.size(), 2u);
  EXPECT_EQ(mux_a->commands[0].playback_id, 7u);
  auto logs = capture.find("stopping all cues");
  ASSERT_EQ(logs.size(), 1u);
  // Only c1 is both playing and unlocked, so c3 is missing from this figure.
  EXPECT_EQ(logs[0].field("cues"), "1");
}

TEST_F(Stopping, StopAllWithoutLockedCuesCountsOnceForAll) {
  testing::register_audio(sched.registry, "c1", "t1", 7);
  stop_all(sched, host, LockedCues::spare);
  // Sparing locked cues makes no difference when none is locked: one shared count stands in for
  // three per-cue counts.
  EXPECT_EQ(manager.stop_count, 1u);
  EXPECT_TRUE(manager.cue_stop_counts.empty());
  EXPECT_TRUE(sched.registry.cues.empty());
  EXPECT_TRUE(sched.registry.tracks.empty());
}

TEST_F(Stopping, StopAllWithNothingPlayingLogsNothingButCountsAndStopsTimecode) {
  log::Capture capture;
  stop_all(sched, host, LockedCues::stop);
  EXPECT_FALSE(capture.contains("stopping all cues"));
  EXPECT_EQ(manager.stop_count, 1u);
  EXPECT_EQ(host.run_stops.size(), 3u);
}

TEST_F(Stopping, StopCuePastTheEndChangesNothing) {
  log::Capture capture;
  // Valid indexes here are 0 to 2, so 3 is the first one out of range.
  stop_cue(sched, host, 3);
  auto errors = capture.find("cue not found");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::error);
  EXPECT_EQ(errors[0].field("index"), "3");
  EXPECT_TRUE(manager.cue_stop_counts.empty());
  EXPECT_TRUE(host.run_stops.empty());
}

TEST_F(Stopping, StopCueNotPlayingStillCountsAndStopsItsTimecode) {
  log::Capture capture;
  stop_cue(sched, host, 1);
  auto debug = capture.find("stop_cue: cue not playing: c2");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].level, log::Level::debug);
  EXPECT_EQ(manager.cue_stop_count("c2"), 1u);
  EXPECT_EQ(host.run_stops.size(), 1u);
  EXPECT_TRUE(mux_a->commands.empty());
}

TEST_F(Stopping, StopCueCancelsThenFadesOnEveryMultiplexWithTheSettingsFade) {
  testing::register_audio(sched.registry, "c1", "t1", 42);
  log::Capture capture;

  stop_cue(sched, host, 0);

  auto logs = capture.find("stopping cue");
  ASSERT_EQ(logs.size(), 1u);
  // The fixture sets no fade, so one second and EqualPower are what the project's settings hold by
  // default.
  EXPECT_EQ(logs[0].field("fade_ms"), "1000");
  EXPECT_EQ(logs[0].field("cue"), "c1");
  for (const auto& mux : {mux_a, mux_b}) {
    ASSERT_EQ(mux->commands.size(), 2u);
    EXPECT_EQ(mux->commands[0].kind, FakeMultiplex::Command::cancel);
    EXPECT_EQ(mux->commands[0].playback_id, 42u);
    EXPECT_EQ(mux->commands[1].kind, FakeMultiplex::Command::fade_out);
    EXPECT_EQ(mux->commands[1].playback_id, 42u);
    EXPECT_EQ(mux->commands[1].fade, Duration::from_seconds(1));
    EXPECT_EQ(mux->commands[1].curve, model::FadeCurve::EqualPower);
  }
  EXPECT_FALSE(sched.registry.is_track_playing("t1"));
}

TEST_F(Stopping, GivenFadeAndCurveOverrideTheSettings) {
  testing::register_audio(sched.registry, "c1", "t1", 42);
  // A zero fade counts as given: it must arrive as zero and not fall back to the one-second
  // setting.
  stop_cue(sched, host, 0, StopFade{Duration::zero(), model::FadeCurve::Linear});
  ASSERT_EQ(mux_a->commands.size(), 2u);
  EXPECT_EQ(mux_a->commands[1].fade, Duration::zero());
  EXPECT_EQ(mux_a->commands[1].curve, model::FadeCurve::Linear);
}

TEST_F(Stopping, StoppingACueAbortsItsControlAndGoTasks) {
  // A go track lives in three maps: the cue's track entry, the track-to-cue lookup and the running
  // task. All three are filled by hand here.
  sched.registry.cues["c1"].tracks.emplace("g1", TrackEntry::make_task({}, {}, 0));
  sched.registry.tracks["g1"] = "c1";
  sched.registry.tasks.emplace("g1", host.tasks.spawn_go_track({}, std::chrono::hours(1)));
  stop_cue(sched, host, 0);
  // Lets the io_context run the handlers the abort has queued before the flag is read. The hour
  // given to the task far exceeds these 50 ms.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sched.registry.tasks.empty());
  EXPECT_TRUE(*host.tasks.spawned[0].aborted);
}

TEST_F(Stopping, DeletingAPlayingAudioTrackFadesItAndKeepsTheCue) {
  testing::register_audio(sched.registry, "c1", "t1", 5);
  stop_track(sched, "c1", "t1", host);
  // The cue stays registered although its only track has gone.
  EXPECT_TRUE(sched.registry.is_cue_playing("c1"));
  EXPECT_FALSE(sched.registry.is_track_playing("t1"));
  ASSERT_EQ(mux_a->commands.size(), 2u);
  EXPECT_EQ(mux_a->commands[1].fade, Duration::from_seconds(1));
  EXPECT_EQ(manager.stop_count, 0u);
  EXPECT_TRUE(manager.cue_stop_counts.empty());
}

TEST_F(Stopping, DeletingAPlayingGoTrackAbortsItsTask) {
  sched.registry.cues["c1"].tracks.emplace("g1", TrackEntry::make_task({}, {}, 0));
  sched.registry.tracks["g1"] = "c1";
  sched.registry.tasks.emplace("g1", host.tasks.spawn_go_track({}, std::chrono::hours(1)));
  stop_track(sched, "c1", "g1", host);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(*host.tasks.spawned[0].aborted);
  EXPECT_TRUE(sched.registry.tasks.empty());
  EXPECT_TRUE(mux_a->commands.empty());
}

}  // namespace
}  // namespace qv::playback
