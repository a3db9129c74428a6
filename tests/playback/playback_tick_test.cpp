/*
 * Checks the periodic playback step at two levels. The first group builds a CueManager by hand and
 * calls advance_registry with an explicit steady-clock time. The TickRun group calls
 * PlaybackTick::run with a fake host, recorded actions and fixed clocks, to see what a tick asks
 * for after cues end or a start window opens. Cues go into the registry before their tracks, since
 * the track helpers look the cue up by id. Playback time moves when a test passes a later time or
 * raises `now`, and task tracks progress when a test drives the event loop that owns them.
 */
#include "playback/playback_tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "playback/fakes.h"
#include "playback/stop.h"
#include "runtime/task.h"
#include "runtime/timer.h"

namespace qv::playback {
namespace {

using namespace std::chrono_literals;
using model::Duration;
using Clock = std::chrono::steady_clock;

// Gives seconds since midnight, so hms(22, 0) is 79200. Nothing checks the ranges.
constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) {
  return h * 3600 + m * 60 + s;
}

Duration ms(std::uint64_t millis) {
  return Duration::from_millis(millis);
}

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // replaced the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A variable that was absent is removed again, since an empty TZ is not the same as none. The
  // last tzset makes the C library pick up the restored value. Nested instances unwind in reverse
  // order, each back to the zone around it.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point utc(std::chrono::year_month_day day, std::uint32_t seconds) {
  return std::chrono::sys_days{day} + std::chrono::seconds(seconds);
}

// Logs what a tick asks for, in call order, without playing anything, so tests can compare whole
// lists of requests.
class RecordingActions final : public TickActions {
 public:
  explicit RecordingActions(model::Project& project) : project_(project) {}
  void mark_finished(std::size_t index) override {
    // The one call with a real effect: a later tick must find the flag set, or it would start the
    // same cue again within its window. An index outside the project throws.
    project_.cues.at(index).finished = true;
    marked.push_back(index);
  }
  void play_from_start(std::size_t index) override { played.push_back(index); }
  void play_again(std::size_t index, StopSnapshot ended_at) override {
    played_again.emplace_back(index, ended_at);
  }
  void play_next_pass(std::string cue_id) override { next_passes.push_back(std::move(cue_id)); }

  std::vector<std::size_t> marked;
  std::vector<std::size_t> played;
  std::vector<std::pair<std::size_t, StopSnapshot>> played_again;
  std::vector<std::string> next_passes;

 private:
  // Held by reference, so the project must outlive this object. TickRun declares its host before
  // the actions for that reason.
  model::Project& project_;
};

// A playing cue of `length` whose position 0 was at `start`.
CueEntry& add_cue(CueManager& registry, const std::string& cue_id, Clock::time_point start,
                  Duration length) {
  // An id already in the registry is reused, with its start and length overwritten and its tracks
  // kept.
  CueEntry& cue = registry.cues[cue_id];
  cue.start = start;
  cue.length = length;
  return cue;
}

// The cue must already be registered, as at() throws otherwise. The returned entry is shared with
// the track, so a test can set its finished or fading flag later and the next tick sees it.
std::shared_ptr<mixer::AudioTrackEntry> add_audio(CueManager& registry, const std::string& cue_id,
                                                  const std::string& track_id, Duration start,
                                                  Duration length, Duration offset = {}) {
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  entry->track_id = track_id;
  registry.cues.at(cue_id).tracks.insert_or_assign(
      track_id, TrackEntry::make_audio(entry, start, length, offset, 0));
  // The reverse map from track to cue has to agree with the cue's own track list; the pruning
  // tests check that both are cleared together.
  registry.tracks[track_id] = cue_id;
  return entry;
}

// Passing no handle leaves the track in its cue with nothing in registry.tasks, which the tick
// takes as a completed task.
void add_task(CueManager& registry, const std::string& cue_id, const std::string& track_id,
              Duration start, Duration length, std::optional<TrackTask> handle) {
  registry.cues.at(cue_id).tracks.insert_or_assign(track_id,
                                                   TrackEntry::make_task(start, length, 0));
  registry.tracks[track_id] = cue_id;
  if (handle) registry.tasks.insert_or_assign(track_id, std::move(*handle));
}

// Runs the tasks of control and go tracks. Endless ones end at release, so
// none is left pending when the test ends.
struct TaskLoop {
  ~TaskLoop() {
    // The order matters. The stop request wakes the sleeping tasks, restart clears the stopped
    // state left by an earlier run() that ran out of work, and run() then drains what is left.
    // Without restart that last run() could return at once and leave tasks pending.
    release.request_stop();
    io.restart();
    io.run();
  }
  // The body never suspends, yet the task is not complete until the loop has run, which lets a
  // test tick before and after completion.
  TrackTask finishing() {
    return runtime::spawn(io.get_executor(),
                          [](std::stop_token) -> runtime::Task<void> { co_return; });
  }
  TrackTask endless() {
    return runtime::spawn(io.get_executor(),
                          [until = release.get_token()](std::stop_token) -> runtime::Task<void> {
                            (void)co_await runtime::sleep_for(1h, until);
                          });
  }

  runtime::asio::io_context io;
  std::stop_source release;
};

struct TimesCase {
  const char* name;
  // Measured from the moment the run was created, not from position 0 of the cue. The two differ
  // when start_offset is set.
  Clock::duration since_created;
  Duration latency;
  Duration start_offset;
  // Expected values in whole seconds, with fractions cut off rather than rounded.
  std::uint64_t cue_elapsed_s, cue_remaining_s;
  std::uint64_t until_start_s, track_elapsed_s, track_remaining_s;
};

class TickTimes : public ::testing::TestWithParam<TimesCase> {};

// The cue is 10.5 s long; its one audio track starts 2 s in, runs 5 s and
// begins 1.5 s into its file.
TEST_P(TickTimes, CountWholeSecondsFromTheAudibleStart) {
  const TimesCase& c = GetParam();
  const Clock::time_point created{100s};
  CueManager registry;
  // As play registers a run from a position: position 0 lies that far back.
  const auto offset = std::chrono::seconds(c.start_offset.seconds()) +
                      std::chrono::nanoseconds(c.start_offset.subsec_nanos());
  // For a run from 2.5 s, position 0 lies at 97.5 s. A tick 500 ms after creation, at 100.5 s,
  // therefore reads 3 s on the cue's clock.
  CueEntry& cue = add_cue(registry, "c", created - offset, ms(10'500));
  cue.start_latency = c.latency;
  cue.start_offset = c.start_offset;
  add_audio(registry, "c", "t", Duration::from_seconds(2), Duration::from_seconds(5), ms(1500));

  // No cue ends here, not even in the case 12 s into a 10.5 s cue: the audio entry's finished flag
  // is still unset, and passing the length alone does not end an audio track.
  EXPECT_TRUE(advance_registry(registry, created + c.since_created).empty());

  const CueEntry& after = registry.cues.at("c");
  EXPECT_EQ(after.elapsed, Duration::from_seconds(c.cue_elapsed_s));
  EXPECT_EQ(after.remaining, Duration::from_seconds(c.cue_remaining_s));
  const TrackEntry& track = after.tracks.at("t");
  EXPECT_FALSE(track.finished);
  EXPECT_EQ(track.until_start, Duration::from_seconds(c.until_start_s));
  EXPECT_EQ(track.elapsed, Duration::from_seconds(c.track_elapsed_s));
  EXPECT_EQ(track.remaining, Duration::from_seconds(c.track_remaining_s));
}

// Elapsed time is cut to whole seconds before the rest is worked out. At 1299 ms with 300 ms
// latency, 999 ms counts as 0, so the track is still 2 s away, not 1. At 3400 ms, 3.1 s counts as
// 3: the track shows 1 + 1.5 = 2.5, cut to 2, and 5 - 2 = 3 remain. Past the end, the values stop
// at the 10 whole seconds of the cue and the 5 s of the track.
INSTANTIATE_TEST_SUITE_P(Cases, TickTimes,
                         ::testing::Values(
                             // Not yet audible: the latency is not over.
                             TimesCase{"BeforeTheLatencyEnds", 200ms, ms(300), {}, 0, 10, 2, 0, 5},
                             TimesCase{"JustShortOfASecond", 1299ms, ms(300), {}, 0, 10, 2, 0, 5},
                             TimesCase{"FirstSecond", 1300ms, ms(300), {}, 1, 9, 1, 0, 5},
                             // 3 s of cue time: 1 s into the track, plus its 1.5 s offset.
                             TimesCase{"TrackUnderWay", 3400ms, ms(300), {}, 3, 7, 0, 2, 3},
                             TimesCase{"PastTheCueLength", 12s, {}, {}, 10, 0, 0, 5, 0},
                             // A run from 2.5 s into the cue: 3 s on the cue's clock is 0.5 s of
                             // the run, 1.5 s before the track starts (whole seconds: 1).
                             TimesCase{"RunFromAPosition", 500ms, {}, ms(2500), 3, 7, 1, 0, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second cue claims 4 s of length and is ticked at its very start, so its end must follow from
// having nothing left to play, not from the clock.
TEST(Tick, CueWithNoTracksOrOnlySkippedOnesEndsAtItsFirstTick) {
  const Clock::time_point now{100s};
  CueManager registry;
  add_cue(registry, "empty", now, {});
  add_cue(registry, "skipped", now, Duration::from_seconds(4))
      .tracks.emplace("s", TrackEntry::make_skipped({}, Duration::from_seconds(4)));
  // Added by hand because the helpers cover audio and task tracks. It proves that the reverse
  // entry goes away with a skipped track too.
  registry.tracks["s"] = "skipped";

  const auto ended = advance_registry(registry, now);

  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].cue_id, "empty");
  EXPECT_EQ(ended[1].cue_id, "skipped");
  EXPECT_TRUE(registry.cues.empty());
  EXPECT_TRUE(registry.tracks.empty());
}

TEST(Tick, GoTrackOnlyCueEndsOnTheFirstTickAfterItsTask) {
  TaskLoop tasks;
  const Clock::time_point now{100s};
  CueManager registry;
  add_cue(registry, "c", now, {});
  // Start and length are both zero, so nothing but the task's completion can end this track.
  add_task(registry, "c", "go", {}, {}, tasks.finishing());

  EXPECT_TRUE(advance_registry(registry, now).empty()) << "the task has not run yet";
  EXPECT_FALSE(registry.cues.at("c").tracks.at("go").finished);

  tasks.io.run();
  const auto ended = advance_registry(registry, now + 50ms);

  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(registry.cues.empty());
  EXPECT_TRUE(registry.tracks.empty());
  EXPECT_TRUE(registry.tasks.empty());
}

// `ended` is the expected result for the whole cue. Its control track is the only one, so the end
// of the track shows as the end of the cue.
struct TaskCase {
  const char* name;
  Duration length;
  bool has_handle;
  Clock::duration since_start;
  bool ended;
};

class TickTasks : public ::testing::TestWithParam<TaskCase> {};

// A control track 1 s into the cue whose task never completes by itself.
TEST_P(TickTasks, ControlTrackEndsWithItsTaskOrItsLength) {
  const TaskCase& c = GetParam();
  TaskLoop tasks;
  const Clock::time_point start{100s};
  CueManager registry;
  add_cue(registry, "c", start, Duration::from_seconds(3));
  std::optional<TrackTask> handle;
  if (c.has_handle) handle = tasks.endless();
  add_task(registry, "c", "ctl", Duration::from_seconds(1), c.length, std::move(handle));
  // Lets the task reach its sleep without blocking. Calling run() here would wait for the full
  // hour.
  tasks.io.poll();

  EXPECT_EQ(advance_registry(registry, start + c.since_start).size(), c.ended ? 1u : 0u);
  if (c.ended) {
    EXPECT_TRUE(registry.tasks.empty()) << "the handle is released";
  }
}

// A zero length means no time limit, so that track still runs after 60 s. With a length of 2 s and
// a start at 1 s the track ends at 3 s: 2999 ms is still inside, and exactly 3 s is over.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickTasks,
    ::testing::Values(TaskCase{"RunningWithoutLength", {}, true, 60s, false},
                      TaskCase{"InsideItsLength", Duration::from_seconds(2), true, 2999ms, false},
                      TaskCase{"AtTheEndOfItsLength", Duration::from_seconds(2), true, 3s, true},
                      // An id without a handle counts as completed.
                      TaskCase{"WithoutHandle", Duration::from_seconds(2), false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fading track no longer holds its cue open, even though sound may still be coming from it.
TEST(Tick, FadingAudioTrackCountsAsFinishedAtOnce) {
  const Clock::time_point start{100s};
  CueManager registry;
  add_cue(registry, "c", start, Duration::from_seconds(20));
  auto fading = add_audio(registry, "c", "fading", {}, Duration::from_seconds(20));
  auto other = add_audio(registry, "c", "other", {}, Duration::from_seconds(20));
  fading->fading.store(true);

  EXPECT_TRUE(advance_registry(registry, start + 1s).empty());
  const TrackEntry& track = registry.cues.at("c").tracks.at("fading");
  EXPECT_TRUE(track.finished);
  // One second has passed, but a finished track shows its full length as elapsed and nothing
  // remaining.
  EXPECT_EQ(track.elapsed, Duration::from_seconds(20));
  EXPECT_EQ(track.remaining, Duration{});
  EXPECT_FALSE(registry.cues.at("c").tracks.at("other").finished);

  // The last running track starts its fade: the cue ends at that tick.
  other->fading.store(true);
  EXPECT_EQ(advance_registry(registry, start + 2s).size(), 1u);
  EXPECT_TRUE(registry.cues.empty());
}

TEST(Tick, PruningKeepsTheOtherCuesTracksAndTasks) {
  TaskLoop tasks;
  const Clock::time_point start{100s};
  CueManager registry;
  add_cue(registry, "ends", start, {});
  // The flag is set through the returned entry, so this cue ends at the tick while the other one
  // plays on.
  add_audio(registry, "ends", "a", {}, Duration::from_seconds(1))->finished.store(true);
  add_cue(registry, "plays", start, Duration::from_seconds(60));
  add_task(registry, "plays", "ctl", {}, {}, tasks.endless());
  registry.tasks.insert_or_assign("stray", tasks.endless());  // belongs to no playing track
  tasks.io.poll();

  EXPECT_EQ(advance_registry(registry, start + 1s).size(), 1u);

  EXPECT_FALSE(registry.cues.contains("ends"));
  EXPECT_EQ(registry.tracks.size(), 1u);
  EXPECT_EQ(registry.tracks.at("ctl"), "plays");
  // Two handles went in. The stray one is dropped because no track in the registry refers to it,
  // while the handle of the playing cue must survive.
  ASSERT_EQ(registry.tasks.size(), 1u);
  EXPECT_TRUE(registry.tasks.contains("ctl"));
}

struct WindowCase {
  std::uint32_t opens, closes, now;
  bool inside;
};

class AutoStartWindow : public ::testing::TestWithParam<WindowCase> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << "opens " << c.opens << " s, closes " << c.closes << " s, now " << c.now << " s";
}

TEST_P(AutoStartWindow, IncludesBothEndsAndWrapsPastMidnight) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(in_auto_start_window(Duration::from_seconds(c.opens), Duration::from_seconds(c.closes),
                                 c.now),
            c.inside);
}

// When the window opens later than it closes it spans midnight: with 79200 to 7200, a time of
// 01:00 (3600) is inside and 03:00 (10800) is outside. Equal ends give a window of a single
// second, not a whole day.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoStartWindow,
    ::testing::Values(WindowCase{hms(22, 0), hms(2, 0), hms(23, 30), true},
                      WindowCase{hms(22, 0), hms(2, 0), hms(1, 0), true},
                      WindowCase{hms(22, 0), hms(2, 0), hms(3, 0), false},
                      WindowCase{hms(22, 0), hms(2, 0), hms(22, 0), true},
                      WindowCase{hms(22, 0), hms(2, 0), hms(2, 0), true},
                      WindowCase{hms(22, 0), hms(2, 0), hms(21, 59, 59), false},
                      WindowCase{hms(10, 0), hms(10, 0), hms(10, 0), true},
                      WindowCase{hms(10, 0), hms(10, 0), hms(9, 59, 59), false},
                      WindowCase{hms(10, 0), hms(10, 0), hms(10, 0, 1), false},
                      WindowCase{hms(9, 0), hms(17, 0), hms(12, 0), true},
                      WindowCase{hms(9, 0), hms(17, 0), hms(17, 0, 1), false}));

TEST(LocalTime, FollowsTheZoneAcrossDaylightSavingChanges) {
  using namespace std::chrono;
  // A POSIX rule string, so no installed zone database is needed. The sign is reversed from common
  // use: -1 means one hour ahead of UTC. Summer time runs from the last Sunday in March to the
  // last Sunday in October.
  ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    system_clock::time_point when;
    std::uint32_t local;
  };
  const Case cases[] = {
      {utc(2026y / March / 29, hms(0, 30)), hms(1, 30)},    // winter time, UTC+1
      {utc(2026y / March / 29, hms(1, 30)), hms(3, 30)},    // summer time, UTC+2
      {utc(2026y / October / 25, hms(0, 30)), hms(2, 30)},  // still summer time
      {utc(2026y / October / 25, hms(1, 30)), hms(2, 30)},  // the repeated hour
      {utc(2026y / December / 31, hms(23, 59, 59)), hms(0, 59, 59)},
  };
  for (const Case& c : cases) {
    // The result stays within one day: 23:59:59 UTC on 31 December is 00:59:59 local, expected as
    // 3599 rather than 89999. The streamed epoch seconds tell which row failed.
    EXPECT_EQ(local_seconds_of_day(c.when), c.local)
        << duration_cast<seconds>(c.when.time_since_epoch()).count();
  }
}

class TickRun : public ::testing::Test {
 protected:
  // The host takes its executor from io and the actions refer to the host's project, so the
  // members must stay declared in that order.
  TickRun() : host(io.get_executor()), actions(host.project_) {
    sched.registry_changed = [this](const CueManager&) { ++registry_writes; };
  }

  // Adding another cue may move the earlier ones, so the returned reference is used before the
  // next call.
  model::Cue& add_project_cue(const std::string& id) {
    host.project_.cues.push_back(testing::cue(id, {}));
    return host.project_.cues.back();
  }
  model::Cue& add_auto_start(const std::string& id, std::uint32_t opens, std::uint32_t closes) {
    model::Cue& c = add_project_cue(id);
    // A start time alone does not make a cue start by itself; the "manual" cue further down has
    // one without this flag and stays silent.
    c.autoplay = true;
    c.starttime = Duration::from_seconds(opens);
    c.endtime = Duration::from_seconds(closes);
    return c;
  }
  // A registered cue whose only track has ended.
  void register_ended(const std::string& id, bool loop) {
    // The cue starts at the present `now`, so its 1 s is not over at the tick; the finished flag
    // on the track is what ends it. The loop flag here belongs to the registered run and is
    // separate from the one on the project cue.
    add_cue(sched.registry, id, now, Duration::from_seconds(1)).loop = loop;
    add_audio(sched.registry, id, id + "-t", {}, Duration::from_seconds(1))->finished.store(true);
  }
  void tick_at(std::chrono::system_clock::time_point wall) {
    // Each tick gets a new PlaybackTick, so whatever must last from one tick to the next cannot
    // live in that object. The steady clock reads `now` at call time, while the wall time is fixed
    // for this tick.
    PlaybackTick tick(sched, host, actions,
                      TickClock{[this] { return now; }, [wall] { return wall; }});
    tick.run();
  }
  // Noon local time as well, because the fixture sets the zone to UTC. That puts it inside the
  // 11:00 to 13:00 windows.
  void tick() { tick_at(utc(std::chrono::year{2026} / 6 / 1, hms(12, 0))); }

  ScopedTimeZone zone{"UTC0"};
  runtime::asio::io_context io;
  testing::FakeHost host;
  Scheduler sched;
  int registry_writes = 0;  // changes told through the scheduler
  RecordingActions actions;
  Clock::time_point now{100s};
};

TEST_F(TickRun, LoopingCuePlaysAgainAfterItsNaturalEnd) {
  add_project_cue("a");
  add_project_cue("loop").loop = true;
  register_ended("loop", true);
  register_ended("a", false);
  // Raised before the tick, so the snapshot handed to play_again must already contain it. A
  // snapshot without it would make this old stop look like a new one and end the loop.
  ++sched.manager.stop_count;  // a stop of everything, before the pass ended

  tick();

  EXPECT_TRUE(sched.registry.cues.empty());
  // Played again unless a stop comes after the counters the pass ended on.
  ASSERT_EQ(actions.played_again.size(), 1u);
  EXPECT_EQ(actions.played_again[0].first, 1u);
  EXPECT_EQ(actions.played_again[0].second, (StopSnapshot{1, 0}));
  EXPECT_TRUE(actions.played.empty());
  EXPECT_GE(registry_writes, 1);
}

TEST_F(TickRun, LoopingCueAsksForItsNextPassOnceWithinTheLeadOfItsEnd) {
  add_project_cue("loop").loop = true;
  add_cue(sched.registry, "loop", now, Duration::from_seconds(10)).loop = true;
  add_audio(sched.registry, "loop", "t", {}, Duration::from_seconds(10));

  now += 7900ms;  // 2.1 s left
  tick();
  EXPECT_TRUE(actions.next_passes.empty());
  // 8.1 s played leaves 1.9 s, so the request is due, as it was not at 2.1 s. The third tick, at
  // 1.7 s, must not ask again although no next pass has been attached yet.
  now += 200ms;
  tick();
  EXPECT_EQ(actions.next_passes, (std::vector<std::string>{"loop"}));
  now += 200ms;
  tick();
  EXPECT_EQ(actions.next_passes.size(), 1u);
  EXPECT_TRUE(actions.played.empty());
}

TEST_F(TickRun, EndedLoopingCueIsFollowedByItsNextPassInsteadOfPlayingAgain) {
  TaskLoop tasks;
  add_project_cue("loop").loop = true;
  register_ended("loop", true);
  auto next = std::make_shared<NextPass>();
  // An arbitrary number that lets the test tell the new pass from the old one under the same cue
  // id.
  next->entry.pass = 7;
  next->entry.loop = true;
  next->entry.start = now;
  next->entry.length = Duration::from_seconds(1);
  // The track id is the same one the ended pass used, so clearing the old pass must not take away
  // the reverse entry the new pass needs.
  next->entry.tracks.emplace("loop-t",
                             TrackEntry::make_audio(std::make_shared<mixer::AudioTrackEntry>(), {},
                                                    Duration::from_seconds(1), {}, 0));
  next->entry.tracks.emplace("loop-go", TrackEntry::make_task({}, {}, 0));
  next->tasks.emplace_back("loop-go", tasks.endless());
  // Attached by hand, since the recording actions note a request for a next pass but prepare none.
  sched.registry.cues.at("loop").next = next;

  tick();

  ASSERT_TRUE(sched.registry.cues.contains("loop"));
  EXPECT_EQ(sched.registry.cues.at("loop").pass, 7u);
  EXPECT_EQ(sched.registry.tracks.at("loop-t"), "loop");
  EXPECT_TRUE(sched.registry.tasks.contains("loop-go"));
  EXPECT_TRUE(actions.played_again.empty());
  // The pass now playing is a second long: its own next pass is due.
  EXPECT_EQ(actions.next_passes, (std::vector<std::string>{"loop"}));
}

TEST_F(TickRun, StoppedLoopingCueIsNotPlayedAgain) {
  add_project_cue("loop").loop = true;
  register_ended("loop", true);
  // The track has already ended when the stop arrives, but no tick has seen it yet. The stop must
  // still win over the loop.
  stop_cue(sched, host, 0);

  tick();

  EXPECT_TRUE(actions.played_again.empty());
}

TEST_F(TickRun, LoopingCueDeletedWhilePlayingIsDroppedQuietly) {
  // This cue has a timecode source so that the test would notice a stop sent to the wrong cue. The
  // ended cue has no project entry, hence no index to replay and no source to stop.
  add_project_cue("other").tcrunsource = "tc";
  register_ended("gone", true);

  tick();

  EXPECT_TRUE(sched.registry.cues.empty());
  EXPECT_TRUE(actions.played_again.empty());
  EXPECT_TRUE(host.run_stops.empty());
}

TEST_F(TickRun, EndedCueStopsItsTimecodeSourceAndStillLoops) {
  add_project_cue("plain").tcrunsource = "tc1";
  model::Cue& looping = add_project_cue("loop");
  looping.tcrunsource = "tc2";
  looping.loop = true;
  register_ended("plain", false);
  register_ended("loop", true);

  tick();

  using Stop = std::pair<std::string, std::string>;
  // "loop" comes first although "plain" was registered before it: the expected order follows the
  // cue ids, not the order of registration.
  EXPECT_EQ(host.run_stops, (std::vector<Stop>{{"tc2", "loop"}, {"tc1", "plain"}}));
  ASSERT_EQ(actions.played_again.size(), 1u);
  EXPECT_EQ(actions.played_again[0].first, 1u);
}

// The cues differ in one respect each, so a wrong start points to its cause. Indices follow the
// order of adding: "due" is 0 and "analysing" is 3.
TEST_F(TickRun, AutoStartsOncePerWindowAndSkipsWhatCannotStart) {
  add_auto_start("due", hms(11, 0), hms(13, 0));
  add_auto_start("later", hms(13, 0), hms(14, 0));
  add_auto_start("finished", hms(11, 0), hms(13, 0)).finished = true;
  add_auto_start("analysing", hms(11, 0), hms(13, 0)).analyzing = 1;
  add_auto_start("playing", hms(11, 0), hms(13, 0));
  // The unfinished track keeps this cue registered through the ticks, and a cue already playing
  // must not be started a second time.
  add_cue(sched.registry, "playing", now, Duration::from_seconds(60));
  add_audio(sched.registry, "playing", "p", {}, Duration::from_seconds(60));
  add_project_cue("manual").starttime = Duration::from_seconds(hms(11, 0));

  tick();
  EXPECT_EQ(actions.marked, (std::vector<std::size_t>{0}));
  EXPECT_EQ(actions.played, (std::vector<std::size_t>{0}));

  tick();  // the finished flag holds it until the played cues are reset
  EXPECT_EQ(actions.played.size(), 1u);

  // The analysis ends while the window is still open.
  host.project_.cues[3].analyzing = 0;
  tick();
  // Only index 3 is new: "due" is still inside its window but carries the finished flag from its
  // first start.
  EXPECT_EQ(actions.played, (std::vector<std::size_t>{0, 3}));
}

TEST_F(TickRun, WrappingWindowAcrossTheSpringChange) {
  ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  add_auto_start("night", hms(22, 0), hms(2, 0));
  using namespace std::chrono;

  // At this instant the local clock jumps from 02:00 to 03:00. Using the winter offset would give
  // 02:00, which still counts as inside. The closed case has to come first, because a start marks
  // the cue finished and would then hide a wrong start.
  tick_at(utc(2026y / March / 29, hms(1, 0)));  // 03:00 summer time: closed
  EXPECT_TRUE(actions.played.empty());
  // The wall time goes back one second while the cue is still unstarted, so the same window now
  // lets it start.
  tick_at(utc(2026y / March / 29, hms(0, 59, 59)));  // 01:59:59 winter time
  EXPECT_EQ(actions.played, (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace qv::playback
