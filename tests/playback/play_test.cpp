/*
 * Runs GOs, prepare-ahead passes, loop passes and stops on a single io_context against fake files
 * and multiplexes, then checks the batches handed over and the registry. A GO takes the
 * scheduler's lock, stops what must stop, lets go of the lock while files open, and hands the
 * ready tracks of each multiplex over as a batch. Start frames are counted from the multiplex's
 * frame clock plus its margin, so a test sets clock, margin and project before it calls go. Files
 * that open late, stops and closed devices meet that path halfway, and many tests arrange just
 * such a meeting through delays and hooks in the fake files.
 */
#include "playback/play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/log.h"
#include "playback/fakes.h"
#include "playback/stop.h"

namespace qv::playback {
namespace {

using model::Duration;
using model::Trigger;
using testing::add_multiplex;
using testing::audio_track;
using testing::FakeHost;
using testing::FakeMultiplex;

using namespace std::chrono_literals;

// One second in frames; the expected start frames below are worked out with it.
constexpr std::uint64_t kRate = 48000;

// Output "main" has volume 0.5 and "spare" as its backup, but only main gets a multiplex here.
// Until a test adds one for spare, the backup is not there to be played on.
class Play : public ::testing::Test {
 protected:
  Play() : host(io.get_executor()) {
    host.project_.outputs = {testing::output("main", "a", "spare", 0.5),
                             testing::output("spare", "b")};
    main = add_multiplex(sched.manager, host.project_.outputs[0]);
    // Not zero, so a frame counted from the cue's start and one counted from the clock cannot be
    // confused. Without a margin, a track that starts at once has start frame 1000.
    main->frame_clock_ = 1000;
  }
  // Control and go tasks still waiting end here, not with the io_context.
  ~Play() override {
    // The order matters: abort asks the tasks to end, restart makes a context that ran out of work
    // usable again, and poll then runs the handlers that unwind them while sched and host still
    // exist.
    for (auto& [id, task] : sched.registry.tasks) task.abort();
    io.restart();
    io.poll();
  }

  // The position is a fraction of the whole cue, not of a track. This returns when play does, and
  // files left to join late may still be opening then; pump_until carries those on.
  void go(std::size_t index, std::optional<std::size_t> track_index = std::nullopt,
          double position = 0.0) {
    testing::run(io, play(sched, host, index, track_index, position, limits));
  }
  const TrackEntry* track(std::string_view id) { return sched.registry.get_track(id); }

  // Declared first, so destroyed last: sched and host, which a waiting coroutine may refer to, are
  // gone by then. Hence the clean-up in the destructor.
  runtime::asio::io_context io;
  FakeHost host;
  Scheduler sched;
  std::shared_ptr<FakeMultiplex> main;
  // A short time-out lets the slow-file tests finish quickly. Tests of late joins replace the
  // whole struct, which puts the limits they do not name back to their defaults.
  PlayLimits limits{.open_timeout = 200ms};
};

// The base is 1000 + 600 = 1600. Track b starts 1.5 s later, at 1600 + 72000 = 73600, and both are
// measured from one reading of the clock. The cue lasts until b ends: 1.5 + 2 = 3.5 s.
TEST_F(Play, TracksOfOneMultiplexShareOneFrameBaseTheMarginAheadInOneBatch) {
  host.project_.cues = {testing::cue(
      "c",
      {audio_track("a", "main", 2.0),
       audio_track("b", "main", 2.0, Trigger::WithPreviousWithDelay, Duration(1, 500'000'000))})};
  main->margin_frames_ = 600;
  log::Capture capture;
  go(0);

  ASSERT_EQ(main->started.size(), 2u);
  EXPECT_EQ(main->started_track("a")->start_frame, 1600u);
  EXPECT_EQ(main->started_track("b")->start_frame, 1600u + 3 * kRate / 2);
  ASSERT_EQ(main->batches.size(), 1u);
  EXPECT_EQ(main->batches[0].second, 2u);
  EXPECT_EQ(main->batches[0].first.clock_read, 1000u);
  EXPECT_EQ(main->batches[0].first.frame_base, 1600u);
  // Both tracks carry the batch's group number, which ties a late track to the same start further
  // down; zero would mean no group.
  EXPECT_NE(main->batches[0].first.group, 0u);
  EXPECT_EQ(main->started_track("a")->start_group, main->batches[0].first.group);
  ASSERT_TRUE(sched.registry.is_cue_playing("c"));
  EXPECT_EQ(sched.registry.get_length("c"), Duration(3, 500'000'000));
  EXPECT_EQ(main->gains[0], 0.5);  // the output's volume
  auto logs = capture.find("cue playback scheduled");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].field("tracks"), "2");
  EXPECT_EQ(logs[0].field("cue"), "c");
}

TEST_F(Play, MultiplayOnRestartsTheSameCueOnly) {
  host.project_.cues = {testing::cue("c1", {audio_track("a", "main", 5)}),
                        testing::cue("c2", {audio_track("b", "main", 5)})};
  go(0);
  go(1);
  const std::uint64_t first_run = main->started_track("a")->playback_id;
  go(0);

  EXPECT_TRUE(sched.registry.is_cue_playing("c1"));
  EXPECT_TRUE(sched.registry.is_cue_playing("c2"));
  // The two earlier GOs found nothing of their own cue to stop, so these commands come from the
  // restart and aim at the first run.
  ASSERT_EQ(main->commands.size(), 2u);
  EXPECT_EQ(main->commands[0].playback_id, first_run);
  // Each GO counts a stop for its own cue, even the first one, when nothing was playing. Code that
  // looks for a stop by comparing these counts depends on that.
  EXPECT_EQ(sched.manager.cue_stop_count("c1"), 2u);
  EXPECT_NE(sched.registry.get_track_entry("a")->playback_id, first_run);
}

TEST_F(Play, MultiplayOffStopsEveryCueLockedOnesToo) {
  host.settings_.multiplay = false;
  host.project_.cues = {testing::cue("c1", {audio_track("a", "main", 5)}),
                        testing::cue("c2", {audio_track("b", "main", 5)})};
  // A lock on the cue does not keep it playing here: with multiplay off, a GO stops everything.
  host.project_.cues[0].locked = true;
  go(0);
  go(1);
  EXPECT_FALSE(sched.registry.is_cue_playing("c1"));
  EXPECT_TRUE(sched.registry.is_cue_playing("c2"));
  // One stop of everything for each GO, the first included.
  EXPECT_EQ(sched.manager.stop_count, 2u);
}

// Track b would start at 10 s; the crossfade pulls it forward to 8 s, and the cue shrinks from 20
// s to 8 + 10 = 18 s. Both fades last the full 2 s overlap.
TEST_F(Play, TrackCrossfadeOverlapsAndFadesBothTracks) {
  host.settings_.crossfade_curve = model::FadeCurve::SCurve;
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 10), audio_track("b", "main", 10)})};
  host.project_.cues[0].trackcrossfade = Duration::from_seconds(2);
  go(0);

  auto a = main->started_track("a");
  auto b = main->started_track("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->start_frame - a->start_frame, 8 * kRate);
  EXPECT_EQ(a->fade_out_frames, 2 * kRate);
  EXPECT_EQ(a->fade_out_curve, model::FadeCurve::SCurve);
  EXPECT_EQ(b->fade_in_frames, 2 * kRate);
  EXPECT_EQ(b->fade_in_curve, model::FadeCurve::SCurve);
  EXPECT_EQ(sched.registry.get_length("c"), Duration::from_seconds(18));
}

// b_start_s is the distance from the start of a to the start of b in whole seconds, with a 10 s
// long.
struct NoCrossfadeCase {
  const char* name;
  Trigger trigger;
  Duration delay;
  std::uint64_t b_start_s;
};

// Inherits the fixture and adds the parameter, so that the cases run with the same outputs and
// clock as the plain tests.
class PlayNoCrossfade : public Play, public ::testing::WithParamInterface<NoCrossfadeCase> {};

TEST_P(PlayNoCrossfade, KeepsTheTracksApart) {
  const auto& c = GetParam();
  host.project_.cues = {testing::cue(
      "c", {audio_track("a", "main", 10), audio_track("b", "main", 10, c.trigger, c.delay)})};
  host.project_.cues[0].trackcrossfade = Duration::from_seconds(2);
  go(0);
  auto a = main->started_track("a");
  auto b = main->started_track("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->start_frame - a->start_frame, c.b_start_s * kRate);
  EXPECT_EQ(a->fade_out_frames, 0u);
  EXPECT_EQ(b->fade_in_frames, 0u);
}

// A crossfade is for a track that directly follows the one before. A delay of 1 s puts b at 10 + 1
// = 11 s, a track that starts with the previous one begins at 0, and an immediate one counts its 3
// s from the start of the cue.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayNoCrossfade,
    ::testing::Values(
        NoCrossfadeCase{"WithDelay", Trigger::AfterPreviousWithDelay, Duration::from_seconds(1),
                        11},
        NoCrossfadeCase{"WithPrevious", Trigger::WithPreviousWithDelay, Duration{}, 0},
        NoCrossfadeCase{"Immediate", Trigger::ImmediateWithDelay, Duration::from_seconds(3), 3}),
    [](const auto& info) { return std::string(info.param.name); });

// 1 s less the 2 s crossfade would be -1 s. The start is held at zero; as an unsigned frame number
// it would otherwise wrap far into the future.
TEST_F(Play, CrossfadeLongerThanTheStartStartsAtZero) {
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 1), audio_track("b", "main", 10)})};
  host.project_.cues[0].trackcrossfade = Duration::from_seconds(2);
  go(0);
  EXPECT_EQ(main->started_track("b")->start_frame, 1000u);
}

// Half of 20 s is 10 s, exactly where a ends and b begins. The end is exclusive: a counts as
// finished and nothing of it is handed over, and b plays from its first frame at once.
TEST_F(Play, HalfWayIntoTwoTenSecondTracks) {
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 10), audio_track("b", "main", 10)})};
  go(0, std::nullopt, 0.5);

  const TrackEntry* a = track("a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->finished);
  EXPECT_FALSE(a->audio());
  EXPECT_EQ(main->started.size(), 1u);
  EXPECT_EQ(main->started_track("b")->start_frame, 1000u);
  EXPECT_EQ(host.files.requests.back().start_fraction, 0.0);
  const CueEntry& entry = sched.registry.cues.at("c");
  // The seconds skipped are kept beside the start time, which is set back by them. The epoch check
  // below therefore finds about 10'000 ms elapsed although the cue has just begun; the tolerance
  // of 1 s allows for a slow machine.
  EXPECT_EQ(entry.start_offset, Duration::from_seconds(10));
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  EXPECT_NEAR(static_cast<double>(now_ms - entry.started_at_epoch_ms), 10'000.0, 1000.0);
}

// A quarter of 20 s is 5 s. Track a is then 5 / 10 = 0.5 into its file and starts at once; b, due
// at 10 s, starts after the 5 s that remain.
TEST_F(Play, AQuarterIntoTwoTenSecondTracks) {
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 10), audio_track("b", "main", 10)})};
  go(0, std::nullopt, 0.25);
  ASSERT_EQ(host.files.requests.size(), 2u);
  EXPECT_EQ(host.files.requests[0].start_fraction, 0.5);
  EXPECT_EQ(host.files.requests[0].start_offset, Duration{});
  EXPECT_EQ(host.files.requests[1].start_offset, Duration::from_seconds(5));
  EXPECT_EQ(track("a")->offset, Duration::from_seconds(5));
}

TEST_F(Play, PositionsOutsideZeroToOneAreClamped) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 10)})};
  // NaN needs care of its own: it compares false with both bounds, so std::clamp would hand it
  // back unchanged.
  for (double position : {std::nan(""), -3.0}) {
    go(0, std::nullopt, position);
    EXPECT_EQ(sched.registry.cues.at("c").start_offset, Duration{});
  }
  // 7.0 is held at 1.0, the end of the cue's 10 s.
  go(0, std::nullopt, 7.0);
  EXPECT_EQ(sched.registry.cues.at("c").start_offset, Duration::from_seconds(10));
}

TEST_F(Play, GoTrackBeforeThePositionIsSkippedAndNeverSpawned) {
  host.project_.cues = {testing::cue(
      "c", {audio_track("a", "main", 10), testing::go_track("g", Duration::from_seconds(1)),
            testing::control_track("k", Duration::from_seconds(8))})};
  // Immediate delays count from the start of the cue. This puts g at 1 s and k at 8 s, one on each
  // side of the 5 s position.
  host.project_.cues[0].tracks[1].trigger = Trigger::ImmediateWithDelay;
  host.project_.cues[0].tracks[2].trigger = Trigger::ImmediateWithDelay;
  go(0, std::nullopt, 0.5);
  ASSERT_TRUE(track("g"));
  // A skipped go track stays registered as finished. Had it been spawned late, it would have fired
  // another GO at once.
  EXPECT_TRUE(track("g")->finished);
  ASSERT_EQ(host.tasks.spawned.size(), 1u);
  EXPECT_EQ(host.tasks.spawned[0].kind, "control");
  EXPECT_EQ(host.tasks.spawned[0].start, 3s);  // 8 s into the cue, started 5 s in
  EXPECT_TRUE(sched.registry.tasks.contains("k"));
  EXPECT_FALSE(sched.registry.tasks.contains("g"));
}

TEST_F(Play, ReroutedTrackFollowsItsOwnOutputsVolume) {
  // A dead main sends its track to the backup, which needs a multiplex of its own and gets it on
  // the next line.
  main->mark_dead();
  auto spare = add_multiplex(sched.manager, host.project_.outputs[1]);
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  go(0);

  EXPECT_TRUE(sched.manager.multiplexes.size() == 1u);  // the dead multiplex was pruned
  auto entry = spare->started_track("a");
  ASSERT_TRUE(entry);
  // The entry plays on spare but remembers main, so a volume set for main still reaches it. If it
  // took spare's id, moving main's fader would have no effect after the reroute.
  EXPECT_EQ(entry->second_output_id, "main");
  EXPECT_EQ(entry->second_output_volume.load(), 0.5);
  sched.registry.set_output_volume("main", 0.2);
  EXPECT_EQ(entry->second_output_volume.load(), 0.2);
}

// The gain is what the backup multiplex is handed. A standby twin runs silently at 0.0; a
// redundant one sounds from the start with main's volume, 0.5.
struct TwinCase {
  project::BackupMode mode;
  bool standby;
  double gain;
};

class PlayTwin : public Play, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(PlayTwin, PlaysOnTheBackupWithThePrimarysPlaybackId) {
  host.settings_.backup_mode = GetParam().mode;
  auto spare = add_multiplex(sched.manager, host.project_.outputs[1]);
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  go(0);

  auto primary = main->started_track("a");
  auto twin = spare->started_track("a");
  ASSERT_TRUE(primary && twin);
  // One id for both, so a command that names the id fits the primary and the twin alike.
  EXPECT_EQ(twin->playback_id, primary->playback_id);
  EXPECT_EQ(twin->standby.load(), GetParam().standby);
  EXPECT_EQ(spare->gains[0], GetParam().gain);
  EXPECT_EQ(twin->second_output_id, "main");
  EXPECT_EQ(primary->backup_twin(), twin);
  // The pair is stored by multiplex keys. The scheduler needs it later to find the twins of a
  // primary that died.
  ASSERT_EQ(sched.manager.backups.size(), 1u);
  EXPECT_EQ(sched.manager.backups[0].primary_key, "Virtual-a");
  EXPECT_EQ(sched.manager.backups[0].backup_key, "Virtual-b");
  EXPECT_FALSE(sched.manager.backups[0].promoted);
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayTwin,
                         ::testing::Values(TwinCase{project::BackupMode::Auto, true, 0.0},
                                           TwinCase{project::BackupMode::Redundant, false, 0.5}));

// The second GO is for another cue on another output, so the promotion cannot come from replaying
// c1: it is part of what any GO does first.
TEST_F(Play, TwinWhosePrimaryDiedIsPromotedByTheNextGo) {
  auto spare = add_multiplex(sched.manager, host.project_.outputs[1]);
  host.project_.cues = {testing::cue("c1", {audio_track("a", "main", 5)}),
                        testing::cue("c2", {audio_track("b", "spare", 5)})};
  go(0);
  const auto twin = spare->started_track("a");
  // The twin has to be on standby first, or the check after the second GO would prove nothing.
  ASSERT_TRUE(twin && twin->standby.load());
  main->mark_dead();

  log::Capture capture;
  go(1);
  ASSERT_EQ(sched.manager.backups.size(), 1u);
  EXPECT_TRUE(sched.manager.backups[0].promoted);
  // The same entry goes on and just stops being silent; it is not started afresh.
  EXPECT_FALSE(twin->standby.load());
  EXPECT_EQ(capture.find("primary output died, ramping up backup track").size(), 1u);
}

TEST_F(Play, SlowFileIsSkippedWithANoticeWhileTheOthersPlay) {
  host.project_.cues = {
      testing::cue("c", {audio_track("slow", "main", 5), audio_track("b", "main", 5)})};
  host.files.delays["slow"] = 600ms;  // beyond the 200 ms limit of these tests
  log::Capture capture;
  go(0);

  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].first, NoticeLevel::error);
  EXPECT_EQ(host.notices[0].second, "Audio file took too long to open: Track slow");
  auto errors = capture.find("audio file open timed out");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("path"), "/show/slow.wav");
  EXPECT_TRUE(capture.contains("audio track skipped: no source_info / output unavailable"));
  // The entry stays, marked finished, so the registry still accounts for the track.
  EXPECT_TRUE(track("slow")->finished);
  EXPECT_EQ(main->started.size(), 1u);
  EXPECT_TRUE(main->started_track("b"));
}

// Pumps the UI executor until `done` holds, for at most about 10 s.
void pump_until(runtime::asio::io_context& io, const std::function<bool()>& done) {
  // The condition is checked before each step, so nothing runs if it holds already. It gives up
  // silently: callers must check the result themselves.
  for (int i = 0; i < 1000 && !done(); ++i) {
    // A context that ran out of work stays stopped, and run_one_for would then return at once
    // without waiting for new handlers.
    io.restart();
    io.run_one_for(10ms);
  }
}

// A file whose open stalls holds neither the ready tracks of its cue nor
// another cue's GO: they start at once, and the stalled track joins on its
// GO's frame base and group when it opens, so it skips what it missed.
TEST_F(Play, AStalledFileJoinsItsCueWhenItOpensWhileTheReadyTracksAndOtherGosPlay) {
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 5),
                         audio_track("stall", "main", 5, Trigger::WithPreviousWithDelay)}),
      testing::cue("d", {audio_track("x", "main", 5)})};
  // After 20 ms the GO stops waiting for the open. The 5 s time-out is far beyond the file's 300
  // ms, so the track must join and not be reported.
  limits = {.open_timeout = 5s, .join_late_after = 20ms};
  host.files.delays["stall"] = 300ms;
  main->margin_frames_ = 600;
  log::Capture capture;
  go(0);
  ASSERT_EQ(main->batches.size(), 1u);
  EXPECT_TRUE(main->started_track("a"));
  ASSERT_TRUE(track("stall"));
  // An entry of this kind holds the track's place in the cue until the file is open.
  EXPECT_TRUE(std::holds_alternative<OpeningKind>(track("stall")->kind));
  EXPECT_TRUE(sched.registry.is_cue_playing("c"));

  go(1);
  EXPECT_TRUE(main->started_track("x"));
  EXPECT_FALSE(main->started_track("stall")) << "the other cue's GO waited for the stalled file";

  // Moves the clock to 49000 while the frame base stays 1600. If the late track were placed from
  // the new clock, it would start at 49600, a second behind its cue.
  main->frame_clock_ = 1000 + kRate;  // a second later
  pump_until(io, [&] { return main->started_track("stall") != nullptr; });
  // In order: the ready track of c, cue d, and the late track. The joined batch is therefore the
  // third.
  ASSERT_EQ(main->batches.size(), 3u);
  const output::BatchPlacement& first = main->batches[0].first;
  const output::BatchPlacement& joined = main->batches[2].first;
  EXPECT_FALSE(first.joins);
  EXPECT_TRUE(joined.joins);
  EXPECT_EQ(joined.frame_base, first.frame_base);
  EXPECT_EQ(joined.group, first.group);
  EXPECT_EQ(joined.clock_read, 1000u + kRate);
  EXPECT_EQ(main->started_track("stall")->start_frame, 1600u);
  EXPECT_EQ(main->started_track("stall")->start_group, first.group);
  ASSERT_TRUE(track("stall")->audio());
  // The placeholder has given way to the very entry that the multiplex plays, so later stops and
  // volume changes find it.
  EXPECT_EQ(track("stall")->audio()->entry, main->started_track("stall"));
  EXPECT_TRUE(capture.contains("audio file still opening; the track joins its cue when it opens"));
  EXPECT_TRUE(capture.contains("late track joined its cue"));
}

// Only a file stuck in its open is left to join late: one that opened and
// is slow to read (a busy machine) is waited for, up to the wait for slow
// files, so its start is not cut.
struct SlowFile {
  // Used as the name of the generated test, so it may hold only letters, digits and underscores.
  const char* name;
  std::chrono::milliseconds reading;  // the slow file's
  std::chrono::milliseconds slow_file_wait;
  // Whether the slow track is in the GO's own batch with a, or joins it later.
  bool starts_with_the_rest;
};

class PlaySlowFile : public Play, public ::testing::WithParamInterface<SlowFile> {};

TEST_P(PlaySlowFile, TheReadyTracksWaitForItButNotForAFileStuckInItsOpen) {
  const SlowFile& c = GetParam();
  host.project_.cues = {testing::cue(
      "c",
      {audio_track("a", "main", 5), audio_track("slow", "main", 5, Trigger::WithPreviousWithDelay),
       audio_track("stall", "main", 5, Trigger::WithPreviousWithDelay)})};
  // Both files pass the 20 ms limit. What decides is where each one is held: one still in its open
  // is left behind, one that is reading is waited for up to slow_file_wait.
  limits = {.open_timeout = 5s, .join_late_after = 20ms, .slow_file_wait = c.slow_file_wait};
  host.files.delays = {{"stall", 400ms}};
  // Kept apart from the delays above: those hold the open itself, these hold the reading that
  // follows it.
  host.files.reading_delays = {{"slow", c.reading}};
  go(0);
  ASSERT_EQ(main->batches.size(), 1u);
  EXPECT_EQ(main->batches[0].second, c.starts_with_the_rest ? 2u : 1u);
  EXPECT_TRUE(main->started_track("a"));
  EXPECT_EQ(main->started_track("slow") != nullptr, c.starts_with_the_rest);
  EXPECT_TRUE(std::holds_alternative<OpeningKind>(track("stall")->kind));
  // The rest join as their files come.
  pump_until(io, [&] { return main->started_track("stall") && main->started_track("slow"); });
  EXPECT_TRUE(main->started_track("stall"));
}

// 150 ms of reading fits into 2 s, so the batch holds two tracks; 600 ms does not fit into 100 ms,
// so it holds one. In both cases the GO is over before the stalled file opens at 400 ms, so that
// track is still opening when it is checked.
INSTANTIATE_TEST_SUITE_P(Play, PlaySlowFile,
                         ::testing::Values(SlowFile{"ReadWithinTheWait", 150ms, 2s, true},
                                           SlowFile{"ReadBeyondTheWait", 600ms, 100ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Play, ALateFileIsReportedAfterTheOpenTimeOutAndDroppedWhenItsCueStopped) {
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 5),
                         audio_track("stall", "main", 5, Trigger::WithPreviousWithDelay)})};
  // The two limits act one after the other: at 20 ms the GO goes on without the file, and at 150
  // ms the file, still not open, is given up and its track marked as skipped.
  limits = {.open_timeout = 150ms, .join_late_after = 20ms};
  host.files.delays["stall"] = 2s;
  log::Capture capture;
  go(0);
  EXPECT_TRUE(main->started_track("a"));
  pump_until(io, [&] { return track("stall") && track("stall")->finished; });
  ASSERT_TRUE(track("stall"));
  EXPECT_TRUE(std::holds_alternative<SkippedKind>(track("stall")->kind));
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].second, "Audio file took too long to open: Track stall");
  EXPECT_FALSE(main->started_track("stall"));

  // Opens in time, but its cue was stopped meanwhile.
  limits.open_timeout = 5s;
  host.files.delays["stall"] = 100ms;
  go(0);
  // The stop takes the lock like any caller that shares the scheduler with running tasks. The
  // closure is a temporary that the coroutine still reads its capture from; it lives to the end of
  // this statement, and run has finished by then.
  testing::run(io, [this]() -> runtime::Task<void> {
    auto guard = co_await sched.lock.lock();
    stop_cue(sched, host, 0);
  }());
  pump_until(io, [&] { return capture.contains("track dropped"); });
  EXPECT_TRUE(capture.contains(
      "cue stopped or played again before its track's file opened; track dropped"));
  EXPECT_FALSE(main->started_track("stall"));
}

TEST_F(Play, TheTracksOfACueOpenAtOnceAndStartInCueOrder) {
  host.project_.cues = {testing::cue(
      "c",
      {audio_track("a", "main", 5), audio_track("b", "main", 5, Trigger::WithPreviousWithDelay),
       audio_track("c", "main", 5, Trigger::WithPreviousWithDelay),
       audio_track("d", "main", 5, Trigger::WithPreviousWithDelay)})};
  // The first opens slowest: in order, the others would wait behind it.
  host.files.delays = {{"a", 80ms}, {"b", 40ms}, {"c", 20ms}, {"d", 10ms}};
  go(0);

  // All four were open at the same moment, so the wait is that of the slowest, 80 ms, not the sum
  // of 150 ms.
  EXPECT_EQ(host.files.most_in_flight, 4u);
  ASSERT_EQ(main->started.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The files open in the order d, c, b, a. The hand-over must restore the order of the cue.
    EXPECT_EQ(main->started[i]->track_id, std::string(1, static_cast<char>('a' + i)));
  }
  ASSERT_EQ(main->batches.size(), 1u);
}

TEST_F(Play, TracksKeptPreparedAreHandedOverAtGoWithoutOpeningAgain) {
  host.project_.cues = {testing::cue(
      "c",
      {audio_track("a", "main", 5), audio_track("b", "main", 5, Trigger::WithPreviousWithDelay)})};
  // The list holds the indexes of the cues to keep ready. Both of the cue's tracks are opened now,
  // before any GO.
  testing::run(io, keep_prepared(sched, host, {0}));
  ASSERT_EQ(host.files.requests.size(), 2u);
  EXPECT_EQ(sched.ahead.size(), 2u);
  testing::run(io, keep_prepared(sched, host, {0}));  // nothing changed: nothing opened
  EXPECT_EQ(host.files.requests.size(), 2u);

  go(0);
  EXPECT_EQ(host.files.requests.size(), 2u);
  EXPECT_EQ(main->started.size(), 2u);
  EXPECT_EQ(main->batches.size(), 1u);
  // A prepared track is used once: the GO takes it out, and another GO of this cue would have to
  // prepare it again.
  EXPECT_EQ(sched.ahead.size(), 0u);
}

// Quitting stops the pass that keeps cues prepared: a file stuck in its
// open must not hold it, and so the quit, until the open times out.
TEST_F(Play, AStoppedKeepPassGivesUpAFileStuckInItsOpenAtOnce) {
  host.project_.cues = {testing::cue("c", {audio_track("stall", "main", 5)})};
  host.files.delays["stall"] = 5s;
  // The spawned task gets a stop token and passes it on; without it the abort below would not
  // reach the pass while it waits for the file.
  auto keeping = runtime::spawn(io.get_executor(), [this](std::stop_token stop) {
    return keep_prepared(sched, host, {0}, stop);
  });
  // Waits until the file really is in its open. An abort before that point would end the pass too,
  // but for another reason. The pumping is limited to about 1 s, well below the file's 5 s.
  for (int i = 0; i < 100 && host.files.in_flight == 0; ++i) {
    io.restart();
    io.run_one_for(10ms);
  }
  ASSERT_EQ(host.files.in_flight, 1u);
  keeping.abort();
  // Well within the stuck open's 5 s.
  for (int i = 0; i < 100 && !keeping.is_finished(); ++i) {
    io.restart();
    io.run_one_for(10ms);
  }
  EXPECT_TRUE(keeping.is_finished());
  EXPECT_EQ(sched.ahead.size(), 0u);
}

// Two tracks of one file that differ only by their delay, prepared while
// the output's clock stood elsewhere: each keeps its own delay, counted
// from the frame base of the GO.
TEST_F(Play, TracksKeptPreparedKeepTheirDelaysOnTheFrameBaseOfTheGo) {
  model::Track first = audio_track("first", "main", 0.5);
  model::Track second =
      audio_track("second", "main", 0.5, Trigger::WithPreviousWithDelay, Duration(1, 500'000'000));
  // With the same path, the file alone cannot tell the two prepared tracks apart; mixing them up
  // would give one the other's delay.
  second.audio()->path = first.audio()->path;
  host.project_.cues = {testing::cue("c", {first, second})};
  testing::run(io, keep_prepared(sched, host, {0}));
  ASSERT_EQ(sched.ahead.size(), 2u);

  main->frame_clock_ = 1000 + kRate / 2;  // half a second later
  main->margin_frames_ = 512;
  go(0);
  EXPECT_EQ(host.files.requests.size(), 2u);  // nothing opened at the GO
  // 1000 + 24000 + 512 = 25512. The second track starts 72000 frames later, at 97512; a start
  // frame fixed at preparation time would lie half a second too early.
  const std::uint64_t base = 1000 + kRate / 2 + 512;
  ASSERT_EQ(main->batches.size(), 1u);
  EXPECT_EQ(main->batches[0].first.frame_base, base);
  EXPECT_EQ(main->started_track("first")->start_frame, base);
  EXPECT_EQ(main->started_track("second")->start_frame, base + 3 * kRate / 2);
}

// A GO wakes every output as it begins; the tracks bound for one still
// quiet are handed over once it runs again, or after the wake's limit with a
// warning, when they can only start after what its stream still queues.
struct QuietCase {
  const char* name;
  // How long main stays quiet after it is woken.
  std::chrono::milliseconds main_wakes_after;
  bool warned;
};

class PlayQuiet : public Play, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(PlayQuiet, AGoWakesEveryOutputAndHandsOverToAQuietOneOnceItRuns) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  host.project_.outputs.push_back(testing::output("other", "c"));
  auto other = add_multiplex(sched.manager, host.project_.outputs.back());
  // Were this output waited for, the GO would reach the wake's limit in both cases and a warning
  // would name it too.
  other->quiet_for = 1h;  // woken, and never waited for: no track goes there
  main->quiet_for = GetParam().main_wakes_after;
  log::Capture capture;
  const auto started = std::chrono::steady_clock::now();
  go(0);

  EXPECT_EQ(main->wakes, 1);
  EXPECT_EQ(other->wakes, 1);
  ASSERT_EQ(main->batches.size(), 1u);
  ASSERT_TRUE(main->handed_at && main->woken_at);
  const auto warnings =
      capture.find("output still waking at its GO; its tracks start after its queue");
  if (GetParam().warned) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("multiplex"), "Virtual-a");
    // Without a sign of life the GO holds the tracks back for at least 50 ms before it hands them
    // over regardless.
    EXPECT_GE(*main->handed_at - started, 50ms);
  } else {
    EXPECT_TRUE(warnings.empty());
    EXPECT_GE(*main->handed_at, *main->woken_at);
  }
  EXPECT_TRUE(sched.registry.is_cue_playing("c"));
}

// 20 ms is within the wake's limit; 24 h is as good as never for a test.
INSTANTIATE_TEST_SUITE_P(Play, PlayQuiet,
                         ::testing::Values(QuietCase{"WakesSoon", 20ms, false},
                                           QuietCase{"NeverWakes", 24h, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cue newly kept prepared is likely the next GO: its output's quiet
// interval starts again; a pass that prepares nothing new leaves it be.
TEST_F(Play, ANewlyPreparedCueWakesItsOutput) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  testing::run(io, keep_prepared(sched, host, {0}));
  EXPECT_EQ(main->wakes, 1);
  testing::run(io, keep_prepared(sched, host, {0}));
  // Waking on every pass would keep the output from ever going quiet while a cue is merely kept
  // prepared.
  EXPECT_EQ(main->wakes, 1);
}

TEST_F(Play, LoopingCuesNextPassStartsOnTheFrameAfterItsLastAndGoesWithAStop) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 2.0)})};
  host.project_.cues[0].loop = true;
  main->margin_frames_ = 600;
  go(0);
  ASSERT_EQ(main->batches.size(), 1u);
  // Kept to show that preparing the next pass does not replace the pass that is playing.
  const std::uint64_t pass = sched.registry.cues.at("c").pass;

  // The next pass must be placed by the end of the current one, 1600 + 96000 = 97600. Measured
  // from this clock and margin it would start at 49600, in the middle of the current pass.
  main->frame_clock_ = 1000 + kRate;  // a second into the pass
  testing::run(io, play_next_pass(sched, host, "c", limits));

  ASSERT_EQ(main->batches.size(), 2u);
  EXPECT_EQ(main->batches[1].first.frame_base, 1600u + 2 * kRate);
  EXPECT_EQ(main->started.back()->start_frame, 1600u + 2 * kRate);
  const CueEntry& cue = sched.registry.cues.at("c");
  EXPECT_EQ(cue.pass, pass);  // the current pass stays registered
  // The coming pass waits inside the cue's entry with a pass number of its own, and its start lies
  // exactly one cue length after the current one.
  ASSERT_TRUE(cue.next);
  EXPECT_NE(cue.next->entry.pass, pass);
  EXPECT_EQ(cue.next->entry.start - cue.start, 2s);
  const std::uint64_t next_id = main->started.back()->playback_id;

  // The next pass is already with the multiplex though it does not sound yet. The stop must cancel
  // it by its own playback id, or it would start after the cue was stopped.
  stop_cue(sched, host, 0);
  EXPECT_TRUE(std::ranges::any_of(main->commands, [next_id](const auto& command) {
    return command.kind == FakeMultiplex::Command::cancel && command.playback_id == next_id;
  }));
}

// The next pass goes after what the current pass plays: it follows the
// current pass's batch, so the render routine moves it as far as it moved
// that one; a pass begun inside its track ends where the track's audio
// does, which rounding the start position can put past the cue's planned
// frames; on a device opened again since, whose clock counts afresh, it is
// placed as a GO would be.
TEST_F(Play, LoopingCuesNextPassFollowsWhatTheCurrentPassPlays) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 0.5)})};
  host.project_.cues[0].loop = true;
  main->margin_frames_ = 600;
  // A failed ASSERT in here leaves just the lambda, so each use below checks the number of batches
  // before it reads them.
  const auto next_pass = [&] {
    const std::uint64_t pass = sched.registry.cues.at("c").pass;
    testing::run(io, play_next_pass(sched, host, "c", limits));
    EXPECT_EQ(sched.registry.cues.at("c").pass, pass);
    ASSERT_TRUE(sched.registry.cues.at("c").next);
  };

  go(0);
  next_pass();
  ASSERT_EQ(main->batches.size(), 2u);
  // These references are good until the next GO: further batches added to the list can move its
  // elements.
  const output::BatchPlacement& first = main->batches[0].first;
  const output::BatchPlacement& second = main->batches[1].first;
  EXPECT_EQ(second.frame_base, first.frame_base + kRate / 2);
  ASSERT_TRUE(first.start);
  // The link to the start of the current batch lets the next pass share any shift that batch gets
  // when it is rendered. A GO's batch has nothing to follow.
  EXPECT_EQ(second.follows, first.start);
  EXPECT_FALSE(first.follows);

  // A third of the way in, the track starts on frame 8000 of 24000 and
  // plays 16000; the 0.333… s of the cue left round down to 15999 frames.
  go(0, std::nullopt, 1.0 / 3.0);
  const std::shared_ptr<mixer::AudioTrackEntry> seeked = main->started.back();
  ASSERT_EQ(seeked->ramp_origin, 8000u);
  next_pass();
  ASSERT_EQ(main->batches.size(), 4u);
  // 24000 - 8000 = 16000 frames really play. A base worked out from the rounded cue length would
  // come after 15999 and cut into the last frame.
  EXPECT_EQ(main->batches[3].first.frame_base, main->batches[2].first.frame_base + 16000u);
  EXPECT_EQ(main->batches[3].first.follows, main->batches[2].first.start);

  go(0);
  // Takes over main's place under the same key. Its clock starts anew, so frames counted on the
  // old device mean nothing here: the pass goes to 300 + 100 = 400 and follows nothing.
  auto reopened = add_multiplex(sched.manager, host.project_.outputs[0]);
  reopened->frame_clock_ = 300;
  reopened->margin_frames_ = 100;
  next_pass();
  ASSERT_EQ(reopened->batches.size(), 1u);
  EXPECT_EQ(reopened->batches[0].first.frame_base, 400u);
  EXPECT_FALSE(reopened->batches[0].first.follows);
}

// Tracks whose files opened late join the current pass: beside the GO's
// batch they move as far as it does; alone on their output they are that
// pass's first batch there. Either way the next pass follows what the pass
// plays on that output, on the frame after its planned last.
TEST_F(Play, LateJoinedTracksMoveWithTheirPassAndTheNextPassFollowsThem) {
  host.project_.outputs.push_back(testing::output("side", "c"));
  auto side = add_multiplex(sched.manager, host.project_.outputs.back());
  // Differs from main's clock, so a base taken from the wrong output would show at once.
  side->frame_clock_ = 5000;
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 0.5),
                         audio_track("late", "main", 0.5, Trigger::WithPreviousWithDelay),
                         audio_track("alone", "side", 0.5, Trigger::WithPreviousWithDelay)})};
  host.project_.cues[0].loop = true;
  // Both late files take 150 ms, far beyond the 20 ms limit, so the GO hands over track a alone
  // and side gets no batch at first.
  limits = {.open_timeout = 5s, .join_late_after = 20ms};
  host.files.delays = {{"late", 150ms}, {"alone", 150ms}};
  main->margin_frames_ = 600;
  side->margin_frames_ = 100;
  go(0);
  ASSERT_EQ(main->batches.size(), 1u);
  // Both clocks move on by 4800 frames before the late tracks arrive. Their bases must stay those
  // of the GO.
  main->frame_clock_ += kRate / 10;
  side->frame_clock_ += kRate / 10;
  pump_until(io, [&] { return main->started_track("late") && side->started_track("alone"); });
  ASSERT_EQ(main->batches.size(), 2u);
  ASSERT_EQ(side->batches.size(), 1u);
  // Copies: the next pass's batches are added to the same lists below.
  const output::BatchPlacement first = main->batches[0].first;
  const output::BatchPlacement joined = main->batches[1].first;
  const output::BatchPlacement alone = side->batches[0].first;
  ASSERT_TRUE(first.start);
  EXPECT_TRUE(joined.joins);
  EXPECT_EQ(joined.follows, first.start);
  // The GO's batch already stands for the pass on this output, so the joined one brings no start
  // of its own.
  EXPECT_FALSE(joined.start);
  EXPECT_TRUE(alone.joins);
  EXPECT_EQ(alone.frame_base, 5100u) << "where the GO placed the side output's tracks";
  // No batch came before it on side, so it supplies the start that the next pass there follows.
  ASSERT_TRUE(alone.start);
  EXPECT_FALSE(alone.follows);

  host.files.delays.clear();
  testing::run(io, play_next_pass(sched, host, "c", limits));
  ASSERT_TRUE(sched.registry.cues.at("c").next);
  ASSERT_EQ(main->batches.size(), 3u);
  ASSERT_EQ(side->batches.size(), 2u);
  // 1600 + 24000 = 25600 on main and 5100 + 24000 = 29100 on side: each output continues from its
  // own base.
  EXPECT_EQ(main->batches[2].first.frame_base, first.frame_base + kRate / 2);
  EXPECT_EQ(main->batches[2].first.follows, first.start);
  EXPECT_EQ(side->batches[1].first.frame_base, alone.frame_base + kRate / 2);
  EXPECT_EQ(side->batches[1].first.follows, alone.start);
}

TEST_F(Play, NextPassOfACueStoppedMeanwhileStartsNothing) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 2.0)})};
  host.project_.cues[0].loop = true;
  // The file has to be waited for, or the hook below would have no moment to run in.
  host.files.delays["a"] = 50ms;
  go(0);
  // Set after the GO, so the stop falls into the opening of the next pass and not into that of the
  // first.
  host.files.while_waiting = [this] { stop_cue(sched, host, 0); };
  log::Capture capture;
  testing::run(io, play_next_pass(sched, host, "c", limits));
  // The one batch is the GO's; the next pass has given up its prepared track.
  EXPECT_EQ(main->batches.size(), 1u);
  EXPECT_FALSE(sched.registry.is_cue_playing("c"));
}

// A change made between preparation and GO, with what it should cost. The function works on the
// host, where project, settings and file stamps are all within reach.
struct Staleness {
  const char* name;
  std::function<void(FakeHost&)> change;
  std::size_t reopened;  // tracks opened again at GO
  bool file_changed;     // said so in the log
};

class PlayAhead : public Play, public ::testing::WithParamInterface<Staleness> {};

TEST_P(PlayAhead, AChangeSincePreparationPreparesTheTrackAgainAtGo) {
  host.project_.cues = {testing::cue(
      "c",
      {audio_track("a", "main", 5), audio_track("b", "main", 5, Trigger::WithPreviousWithDelay)})};
  testing::run(io, keep_prepared(sched, host, {0}));
  ASSERT_EQ(host.files.requests.size(), 2u);
  GetParam().change(host);
  log::Capture capture;
  go(0);

  // What changed opens again; the rest is handed over as prepared.
  ASSERT_EQ(host.files.requests.size(), 2u + GetParam().reopened);
  // Every change below touches track a, so a is the first to be opened again, whether or not b
  // follows.
  EXPECT_EQ(host.files.requests[2].track_id, "a");
  EXPECT_EQ(main->started.size(), 2u);
  // Edits to the project or the settings also lead to a new open, but without this message, which
  // is kept for the file itself.
  EXPECT_EQ(capture.contains("audio file changed since it was prepared; preparing it again"),
            GetParam().file_changed);
  // The next pass drops what is no longer wanted.
  testing::run(io, keep_prepared(sched, host, {}));
  EXPECT_EQ(sched.ahead.size(), 0u);
}

// An edit of the track or of its file affects a alone, so one open follows. The output's volume
// and the settings go into the preparation of both tracks, so both are opened again. A stamp that
// can no longer be read counts as a change.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayAhead,
    ::testing::Values(
        Staleness{"track edit",
                  [](FakeHost& h) { h.project_.cues[0].tracks[0].audio()->volume = 0.25; }, 1,
                  false},
        Staleness{"output volume", [](FakeHost& h) { h.project_.outputs[0].volume = 0.9; }, 2,
                  false},
        Staleness{"settings", [](FakeHost& h) { h.settings_.decode_ahead_time = Duration(7, 0); },
                  2, false},
        Staleness{"file on disk",
                  [](FakeHost& h) {
                    h.files.stamps["/show/a.wav"] = FileStamp{.size = 7, .modified_ns = 9};
                  },
                  1, true},
        Staleness{"file gone", [](FakeHost& h) { h.files.stamps["/show/a.wav"] = std::nullopt; }, 1,
                  true}),
    [](const auto& info) {
      // gtest allows no spaces in test names, so they are replaced.
      std::string name = info.param.name;
      std::ranges::replace(name, ' ', '_');
      return name;
    });

TEST_F(Play, KeepingPreparedFollowsTheWantedCuesWithinItsBounds) {
  std::vector<model::Track> many;
  for (int i = 0; i < 70; ++i) {
    many.push_back(audio_track("t" + std::to_string(i), "main", 5, Trigger::WithPreviousWithDelay));
  }
  host.project_.cues = {testing::cue("one", {audio_track("a", "main", 5)}),
                        testing::cue("many", std::move(many))};
  // 71 tracks are wanted, more than may be held. Cues are served in the order of the list, so the
  // one at the front gets its place before the limit is reached.
  testing::run(io, keep_prepared(sched, host, {0, 1}));
  EXPECT_EQ(sched.ahead.size(), PreparedAhead::kMaxTracks);  // the selected cue's track first
  testing::run(io, keep_prepared(sched, host, {0}));
  EXPECT_EQ(sched.ahead.size(), 1u);

  // A track that failed is tried again only once it or its file changed.
  host.files.failing.insert("a");
  // Drops the good preparation of a first, so that the next pass has to open it and fail.
  testing::run(io, keep_prepared(sched, host, {}));
  const std::size_t opened = host.files.requests.size();
  testing::run(io, keep_prepared(sched, host, {0}));
  testing::run(io, keep_prepared(sched, host, {0}));
  // Two passes, one open: the failure is remembered. Otherwise each pass would try a broken file
  // again.
  EXPECT_EQ(host.files.requests.size(), opened + 1);
  // A new stamp makes the remembered failure void, and the track gets one more try.
  host.files.stamps["/show/a.wav"] = FileStamp{.size = 1, .modified_ns = 2};
  testing::run(io, keep_prepared(sched, host, {0}));
  EXPECT_EQ(host.files.requests.size(), opened + 2);
  host.files.failing.clear();

  // A minute of stereo decode-ahead is a 32 MiB ring: eight fit.
  host.settings_.decode_ahead_time = Duration::from_seconds(60);
  testing::run(io, keep_prepared(sched, host, {1}));
  EXPECT_EQ(sched.ahead.size(), 8u);
  // Eight rings of 32 MiB are 256 MiB, exactly the limit, so reaching it is allowed and the ninth
  // track is the one left out.
  EXPECT_EQ(sched.ahead.ring_bytes(), PreparedAhead::kMaxRingBytes);
}

TEST_F(Play, UnpreparableTrackIsSkipped) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  host.files.failing.insert("a");
  go(0);
  // A track that cannot be prepared does not fail its cue: the cue counts as playing, with that
  // track finished from the start.
  EXPECT_TRUE(sched.registry.is_cue_playing("c"));
  EXPECT_TRUE(track("a")->finished);
  EXPECT_TRUE(main->started.empty());
}

TEST_F(Play, StopRacingASlowFileStartsNothing) {
  host.project_.cues = {
      testing::cue("c", {testing::control_track("k"), audio_track("slow", "main", 5)})};
  host.files.delays["slow"] = 50ms;
  // Runs while the GO waits for the file. It can take the lock because the GO has let go of it for
  // that time; if the GO held on, the stop would come too late to race it.
  host.files.while_waiting = [this] {
    // The lambda is passed uncalled, so co_spawn keeps the closure alive as long as the coroutine
    // needs its capture.
    runtime::asio::co_spawn(
        io,
        [this]() -> runtime::Task<void> {
          auto guard = co_await sched.lock.lock();
          stop_cue(sched, host, 0);
        },
        runtime::asio::detached);
  };
  log::Capture capture;
  go(0);
  io.run_for(20ms);

  EXPECT_TRUE(capture.contains("stop raced cue scheduling; dropping prepared tracks"));
  EXPECT_TRUE(main->started.empty());
  EXPECT_FALSE(sched.registry.is_cue_playing("c"));
  ASSERT_EQ(host.tasks.spawned.size(), 1u);
  // The control track was spawned before the stop came. Dropping the audio is not enough; this
  // task has to be aborted too.
  EXPECT_TRUE(*host.tasks.spawned[0].aborted);
}

// A loop whose next pass was not ready plays again from the top; a stop
// pressed in the gap finds nothing playing, and the loop must still end.
TEST_F(Play, ALoopStoppedInTheGapBeforeItPlaysAgainStaysStopped) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)}),
                        testing::cue("other", {audio_track("b", "main", 5)})};
  host.project_.cues[0].loop = true;
  // Each row is something that happens in the gap, and whether the loop should still go on after
  // it.
  const struct {
    const char* name;
    std::function<void()> stop;
    bool plays;
  } cases[] = {
      {"no stop", [] {}, true},
      {"the cue stopped", [this] { stop_cue(sched, host, 0); }, false},
      {"all stopped", [this] { stop_all(sched, host, LockedCues::stop); }, false},
      {"another cue stopped", [this] { stop_cue(sched, host, 1); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list grows over the whole test; without this, a start from an earlier row would count
    // for this one.
    main->started.clear();
    // Taken before the stop, as the end of a pass would do it. A stop that finds nothing playing
    // still changes the counts, and play_again compares them with this snapshot. Stopping another
    // cue leaves those of c as they were.
    const StopSnapshot ended_at = sched.manager.stops_of("c");
    c.stop();
    log::Capture capture;
    testing::run(io, play_again(sched, host, 0, ended_at, limits));
    EXPECT_EQ(sched.registry.is_cue_playing("c"), c.plays);
    EXPECT_EQ(main->started_track("a") != nullptr, c.plays);
    EXPECT_EQ(capture.contains("stop raced cue scheduling; the loop is not played again"),
              !c.plays);
    // Ends what this row may have started. The next row takes its snapshot after this, so this
    // stop does not count against it.
    stop_all(sched, host, LockedCues::stop);
  }
}

// In the full cue, b would wait for a and its delay, 5 + 9 = 14 s, and its tag would leave it out.
// Chosen by index, it starts on the current frame.
TEST_F(Play, SingleTrackPlaysAtOnceIgnoringTagsAndLoop) {
  host.project_.cues = {testing::cue(
      "c",
      {audio_track("a", "main", 5),
       audio_track("b", "main", 5, Trigger::AfterPreviousWithDelay, Duration::from_seconds(9))})};
  host.project_.cues[0].loop = true;
  host.project_.cues[0].tracks[1].tags = {{"missing-tag", true}};
  go(0, 1);
  ASSERT_EQ(main->started.size(), 1u);
  EXPECT_EQ(main->started_track("b")->start_frame, 1000u);
  // The cue's loop setting is not taken over, or the single track would be followed by passes of
  // the whole cue.
  EXPECT_FALSE(sched.registry.cues.at("c").loop);
  EXPECT_EQ(sched.registry.cues.at("c").tracks.size(), 1u);

  go(0, 5);  // past the tracks: nothing but the stop
  EXPECT_EQ(main->started.size(), 1u);
}

// The tag is off and track a asks for it to be on. A track left out takes no time either: b starts
// on frame 1000, not 5 s later.
TEST_F(Play, TagConditionsLeaveTracksOut) {
  host.project_.tags = {{"t", "Tag", false}};
  host.project_.cues = {
      testing::cue("c", {audio_track("a", "main", 5), audio_track("b", "main", 5)})};
  host.project_.cues[0].tracks[0].tags = {{"t", true}};
  go(0);
  EXPECT_EQ(sched.registry.cues.at("c").tracks.size(), 1u);
  EXPECT_EQ(main->started_track("b")->start_frame, 1000u);
}

TEST_F(Play, ReorderedCueListDropsThePlay) {
  host.project_.cues = {testing::cue("c1", {audio_track("a", "main", 5)}),
                        testing::cue("c2", {audio_track("b", "main", 5)})};
  log::Capture capture;
  // Hold the lock so play waits, then reorder.
  auto guard = sched.lock.try_lock();
  bool done = false;
  runtime::asio::co_spawn(io, play(sched, host, 0, std::nullopt, 0.0, limits),
                          [&done](std::exception_ptr) { done = true; });
  // Gives play time to note the cue and queue for the lock. Swapped before that, the list would
  // look unchanged to it.
  io.run_for(10ms);
  // Index 0 now means c2. Going by the index alone, play would start the wrong cue once it gets
  // the lock, so it compares ids.
  std::swap(host.project_.cues[0], host.project_.cues[1]);
  guard.reset();
  while (!done) io.run_one();

  auto logs = capture.find("cue list changed during scheduling; play dropped");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].field("cue"), "c1");
  EXPECT_TRUE(main->started.empty());
  EXPECT_TRUE(sched.registry.cues.empty());
}

TEST_F(Play, IndexOutOfRangeLogsCueNotFound) {
  log::Capture capture;
  go(4);
  auto errors = capture.find("cue not found");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("index"), "4");
  // The index is checked before anything is stopped, so a GO that hits no cue leaves the running
  // ones alone.
  EXPECT_EQ(sched.manager.stop_count, 0u);
}

TEST_F(Play, NoLiveOutputPlaysNothingAndSaysSo) {
  // Its backup has no multiplex in this test, so no route is left for the track.
  main->mark_dead();
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  log::Capture capture;
  go(0);
  EXPECT_TRUE(capture.contains("audio track skipped: no source_info / output unavailable"));
  EXPECT_TRUE(track("a")->finished);
}

TEST_F(Play, MultiplexClosedDuringPreparationDropsItsTrack) {
  host.project_.cues = {testing::cue("c", {audio_track("a", "main", 5)})};
  host.files.delays["a"] = 20ms;
  // The fixture still holds main, so the object lives on; what is gone is its place in the
  // manager, which is looked up again before the hand-over.
  host.files.while_waiting = [this] { sched.manager.multiplexes.clear(); };
  log::Capture capture;
  go(0);
  auto errors = capture.find("multiplex gone before track start; track dropped");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("multiplex"), "Virtual-a");
  EXPECT_TRUE(sched.registry.is_cue_playing("c"));
  // Unlike a track that could not be prepared, one whose multiplex has gone leaves no entry
  // behind, while its cue stays registered.
  EXPECT_EQ(sched.registry.cues.at("c").tracks.size(), 0u);
}

}  // namespace
}  // namespace qv::playback
