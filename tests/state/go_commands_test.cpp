/*
 * Checks the guarded GO and stop commands on a test store, with a recording playback in place of
 * the scheduler and a page that keeps its scripts. The helpers set `now_` and run one command to
 * its end, so the minimum interval is measured in pretend time and no test has to sleep. An
 * accepted command reaches the recording playback, whose callback notes the cue's track order at
 * that moment. The tests then compare the recorded calls with the stamp, selection, scripts and
 * timecode clock left behind. The last test puts the real scheduler behind the same links.
 */
#include "state/go_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "runtime/notifier.h"
#include "state/playback_link.h"
#include "state/row_playback_impl.h"
#include "state/track_analysis.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;
using model::Duration;
using SteadyTime = std::chrono::steady_clock::time_point;

// An hour past the epoch keeps the tests' stamps apart from a default-constructed time point and
// leaves room for a clock that runs behind.
constexpr SteadyTime kStart = SteadyTime{} + 1h;

// Scripts are kept as text and never run, so a test can compare both their wording and their
// order.
class RecordedPage final : public PageScripts {
 public:
  void eval(std::string script) override { scripts.push_back(std::move(script)); }
  std::vector<std::string> scripts;
};

// The length comes from frames divided by sample rate: 10 s becomes 1000 frames at a rate of 100.
model::Track audio_track(std::string id, std::uint64_t length_s) {
  model::AudioTrack audio;
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->samplerate = 100;
  audio.sourceinfo->frames = length_s * 100;
  model::Track track;
  track.id = std::move(id);
  track.kind = audio;
  return track;
}

model::TimecodeSource go_source(std::string id, model::TimecodeKind kind,
                                model::TimecodeControl control) {
  model::TimecodeSource s;
  s.id = std::move(id);
  s.kind = kind;
  s.control = control;
  // This rate has to match the one set_timecode_cue gives its clock, as the expected frames are
  // worked out at 25 per second.
  s.fps = model::FrameRate::Fps25;
  return s;
}

class GoCommandsTest : public testing::StoreTest {
 protected:
  // The base class makes the store, so it goes first, and the row playback must exist before the
  // links that refer to it. The time source reads `now_` at each call, so setting that member is
  // enough to move time.
  void SetUp() override {
    StoreTest::SetUp();
    store_->main_window = page_;
    playback_.on_call = [this](const testing::RecordingControl::Call& call) { note_play(call); };
    row_playback_ = std::make_unique<GlobalRowPlayback>(store_);
    links_ = std::make_unique<GoLinks>(playback_, *row_playback_, clocks_);
    links_->now = [this] { return now_; };
    set_numbered_cues(4);
  }

  void set_interval_ms(std::uint64_t ms) {
    store_->settings.update([&](project::Settings& s) { s.play_cue_min_interval_ms = ms; });
  }
  // `at` counts from kStart, not from the GO before it, so a smaller value than last time turns
  // the clock back. The result tells whether the guard let the GO through.
  bool go_at(std::chrono::milliseconds at, std::size_t index,
             std::optional<std::size_t> track = std::nullopt, double position = 0.0,
             SelectNext next = SelectNext::no) {
    now_ = kStart + at;
    return run(play_cue_safe(*store_, *links_, index, track, position, next));
  }
  // Whether the guarded stop reached the show.
  bool stop_safe_at(std::chrono::milliseconds at, std::size_t index,
                    std::optional<Duration> fade = std::nullopt) {
    now_ = kStart + at;
    // Whether the stop got through is judged by the recording having grown, as the command's own
    // result is not looked at.
    const std::size_t before = playback_.calls.size();
    run(stop_cue_safe(*store_, *links_, index, fade));
    return playback_.calls.size() > before;
  }
  // The cue of 10 s that drives source "tc" from 01:00:00.
  void set_timecode_cue(std::vector<model::TimecodeSource> sources) {
    model::Cue c = cue("tc-cue");
    c.tracks = {audio_track("t", 10)};
    c.tcrunsource = "tc";
    c.tcrunstart = Duration::from_seconds(3600);
    set_cues({c});
    store_->project.update([&](model::Project& p) { p.timecode_sources = std::move(sources); });
    // The clock is made whatever the sources say, so a test that expects no start can still ask
    // for its state.
    clocks_.sync(std::vector<timecode::ClockSpec>{{"tc", model::FrameRate::Fps25, {}}});
  }
  // The frame the clock was anchored at, however long ago; none when it
  // does not run.
  std::optional<std::int64_t> anchored_frame() const { return clocks_.state("tc")->frames_at(0); }

  // Notes the cue's track order at the moment it is asked to play; with
  // playing_length set, the cue registers as playing that long.
  void note_play(const testing::RecordingControl::Call& call) {
    const auto* play = std::get_if<testing::RecordingControl::Play>(&call);
    const auto& cues = store_->project.peek().cues;
    // Stops carry no play, and a play past the end of the list has no tracks to note.
    if (!play || play->index >= cues.size()) return;
    std::string order;
    for (const auto& t : cues[play->index].tracks) order += t.id;
    orders_.push_back(order);
    if (playing_length_) {
      // The length is registered while the play is being carried out, so code that runs after the
      // play already finds it, as it would for a cue that really started.
      store_->cue_manager.update([&](playback::CueManager& registry) {
        registry.cues[cues[play->index].id].length = *playing_length_;
      });
    }
  }

  std::shared_ptr<RecordedPage> page_ = std::make_shared<RecordedPage>();
  std::vector<std::string> orders_;         // track ids of the cue, joined, per play
  std::optional<Duration> playing_length_;  // registers the cue as playing this long
  std::unique_ptr<GlobalRowPlayback> row_playback_;
  timecode::ClockRegistry clocks_;
  // Declared after the row playback and the clocks it refers to, so it is destroyed before them.
  std::unique_ptr<GoLinks> links_;
  SteadyTime now_ = kStart;
};

TEST_F(GoCommandsTest, GuardDropsOnlyGosInsideTheInterval) {
  struct Case {
    const char* name;
    std::uint64_t interval_ms;
    std::vector<std::chrono::milliseconds> at;
    std::vector<bool> accepted;
  };
  // The interval is counted from the last accepted GO. In the fourth case 249 ms is refused
  // without moving the stamp, so 250 ms passes, being 250 after 0 and not 1 after 249. With the
  // clock behind, 500 after 1000 counts as 0 ms and is refused at 250 but not at 0, and 1250 is
  // again exactly 250 later.
  const std::vector<Case> cases = {
      {"first GO after start", 250, {0ms}, {true}},
      {"interval 0 never refuses", 0, {0ms, 0ms, 1ms}, {true, true, true}},
      {"250 ms later passes", 250, {0ms, 250ms}, {true, true}},
      {"249 ms is refused and keeps the stamp", 250, {0ms, 249ms, 250ms}, {true, false, true}},
      {"a clock behind the stamp counts as 0 ms",
       250,
       {1000ms, 500ms, 1250ms},
       {true, false, true}},
      {"interval 0 with the clock behind", 0, {1000ms, 500ms}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store, so the stamp and the recorded calls of the case before are
    // cleared.
    store_->last_play_time.set(std::nullopt);
    playback_.calls.clear();
    set_interval_ms(c.interval_ms);
    std::optional<SteadyTime> last_accepted;
    std::size_t plays = 0;
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      EXPECT_EQ(go_at(c.at[i], 0), c.accepted[i]) << "GO " << i;
      if (c.accepted[i]) {
        last_accepted = kStart + c.at[i];
        ++plays;
      }
      // A refused GO has to leave the stamp as it was, which is why this is checked after each
      // one.
      EXPECT_EQ(store_->last_play_time.peek(), last_accepted) << "GO " << i;
    }
    EXPECT_EQ(playback_.calls.size(), plays);
  }
}

TEST_F(GoCommandsTest, GoIsRefusedWhileATrackOfTheCueAnalyses) {
  update_cue_analyzing(*store_, "c1", CountStep::raise);
  EXPECT_FALSE(go_at(0ms, 1));
  // Waiting a minute changes nothing: this refusal comes from the analysis count, not from the
  // interval. Neither attempt leaves a stamp, a call, a flash or a mark.
  EXPECT_FALSE(go_at(60s, 1));
  EXPECT_EQ(store_->last_play_time.peek(), std::nullopt);
  EXPECT_TRUE(playback_.calls.empty());
  EXPECT_TRUE(page_->scripts.empty());
  EXPECT_FALSE(store_->project.peek().cues[1].finished);

  EXPECT_TRUE(go_at(60s, 2)) << "another cue's analysis does not hold this one";
  update_cue_analyzing(*store_, "c1", CountStep::lower);
  EXPECT_TRUE(go_at(61s, 1));
  EXPECT_EQ(playback_.lines(), (std::vector<std::string>{"play 2", "play 1"}));
}

TEST_F(GoCommandsTest, GuardedStopSharesTheIntervalWithGo) {
  // The accepted commands are at 0, 300 and 550 ms. The stop at 100 ms is too soon after the GO,
  // and the GO at 400 ms too soon after the stop at 300; 550 is 250 ms after that stop and passes.
  // The two direct stops in between neither ask the guard nor move its stamp.
  ASSERT_TRUE(go_at(0ms, 0));
  EXPECT_FALSE(stop_safe_at(100ms, 0));  // a row's play button pressed again too soon
  now_ = kStart + 100ms;
  run(links_->control.stop_cue(0, {}));                            // the editor's stop acts at once
  run(links_->control.stop_all(playback::LockedCues::spare, {}));  // console stop
  EXPECT_TRUE(stop_safe_at(300ms, 0, Duration::from_millis(2000)));
  EXPECT_EQ(store_->last_play_time.peek(), kStart + 300ms);
  EXPECT_FALSE(go_at(400ms, 0)) << "the guarded stop starts the interval too";
  EXPECT_TRUE(go_at(550ms, 0));

  EXPECT_EQ(playback_.lines(),
            (std::vector<std::string>{"play 0", "stop 0", "stop all sparing locked",
                                      "stop 0 fade 2000ms", "play 0"}));
}

TEST_F(GoCommandsTest, StopsPassTheirFadeCurveAndLockedChoice) {
  run(links_->control.stop_cue(2, {Duration::from_millis(500), model::FadeCurve::Linear}));
  // A fade of zero is a choice of its own and arrives as "fade 0ms", while a missing fade leaves
  // no such text in the recorded line.
  run(links_->control.stop_all(playback::LockedCues::stop, {Duration::zero(), std::nullopt}));
  EXPECT_EQ(playback_.lines(), (std::vector<std::string>{
                                   "stop 2 fade 500ms curve " +
                                       std::to_string(static_cast<int>(model::FadeCurve::Linear)),
                                   "stop all with locked fade 0ms"}));
  EXPECT_EQ(store_->last_play_time.peek(), std::nullopt) << "unguarded stops leave the stamp";
}

TEST_F(GoCommandsTest, AcceptedGoFlashesMarksAndMovesTheSelectionOnlyWhenAsked) {
  struct Case {
    const char* name;
    SelectNext next;
    bool setting;
    std::size_t selected_before;
    std::size_t selected_after;
  };
  // GO is always given to cue 1. The selection moves to 2 only when cue 1 itself is selected, the
  // setting is on and the caller asked; each of the other rows takes away one of these.
  const std::vector<Case> cases = {
      {"GO of the selected cue moves on", SelectNext::yes, true, 1, 2},
      {"another cue selected stays", SelectNext::yes, true, 3, 3},
      {"setting off stays", SelectNext::yes, false, 1, 1},
      {"caller did not ask", SelectNext::no, true, 1, 1},
  };
  // Every case presses GO at the same instant, so the guard has to be off.
  set_interval_ms(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->settings.update([&](project::Settings& s) { s.select_next_cue_on_play = c.setting; });
    store_->selected_cue.set(c.selected_before);
    page_->scripts.clear();
    store_->project.update([](model::Project& p) { p.cues[1].finished = false; });

    EXPECT_TRUE(go_at(0ms, 1, std::nullopt, 0.0, c.next));
    EXPECT_EQ(store_->selected_cue.peek(), c.selected_after);
    std::vector<std::string> scripts{flash_cue_script(1)};
    // A scroll follows the flash only when the selection really moved.
    if (c.selected_after != c.selected_before)
      scripts.push_back(scroll_row_script(c.selected_after));
    EXPECT_EQ(page_->scripts, scripts);
    EXPECT_TRUE(store_->project.peek().cues[1].finished);
  }
}

TEST_F(GoCommandsTest, GoButtonPlaysTheSelectedCueAndSelectsTheNext) {
  // Cue 3 is the last of the four, so there is no next one to move to.
  store_->selected_cue.set(3);
  EXPECT_TRUE(run(go(*store_, *links_)));
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 3"});
  EXPECT_EQ(store_->selected_cue.peek(), 3u) << "the last cue stays selected";
}

TEST_F(GoCommandsTest, ConsoleGoPlaysTheSelectedCueThatTheGroupFilterHides) {
  // Only b belongs to the shown group. The selected cue a at index 0 is played all the same, and
  // the next one is b at index 1.
  set_cues({cue("a", "drums"), cue("b", "voice"), cue("c", "drums")});
  store_->settings.update([](project::Settings& s) { s.select_next_cue_on_play = true; });
  store_->active_group.set("voice");
  store_->selected_cue.set(0);
  EXPECT_TRUE(run(go(*store_, *links_)));
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 0"});
  EXPECT_EQ(store_->selected_cue.peek(), 1u) << "the selection moves on";
}

TEST_F(GoCommandsTest, SingleTrackPlayOnlyFlashesAndMayMoveTheSelection) {
  set_timecode_cue(
      {go_source("tc", model::TimecodeKind::Output, model::TimecodeControl::CueTriggered)});
  store_->project.update([](model::Project& p) {
    // The copy is taken before the first cue is changed. `push_back` may move the cues in memory,
    // which is why `c` is not used after it.
    model::Cue second = p.cues[0];
    second.id = "next";
    auto& c = p.cues[0];
    c.randomize_on_play = true;
    c.tracks = {audio_track("a", 10), audio_track("b", 10), audio_track("c", 10)};
    p.cues.push_back(second);
  });
  store_->selected_cue.set(0);

  // Playing one track is not a GO of the whole cue: the cue is not marked finished, its tracks are
  // not shuffled although it asks for that, and its timecode stays still. The flash and the move
  // to the next cue still happen.
  EXPECT_TRUE(go_at(0ms, 0, 1, 0.25, SelectNext::yes));
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 0 track 1 at 0.250000"});
  EXPECT_EQ(page_->scripts, (std::vector<std::string>{flash_cue_script(0), scroll_row_script(1)}));
  EXPECT_FALSE(store_->project.peek().cues[0].finished);
  EXPECT_EQ(track_ids(0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(anchored_frame(), std::nullopt);
  EXPECT_EQ(store_->selected_cue.peek(), 1u);
}

TEST_F(GoCommandsTest, TimecodeStartsAtRunStartPlusThePlayedFraction) {
  struct Case {
    double position;
    std::uint64_t start_s;
  };
  // The start is 3600 s plus the fraction of the 10 s cue, so 0.5 gives 3605. Fractions are held
  // between 0 and 1: 1.7 and infinity count as 1 and give 3610, while -0.2 and NaN count as 0 and
  // give 3600.
  const std::vector<Case> cases = {{0.5, 3605},
                                   {1.7, 3610},
                                   {-0.2, 3600},
                                   {std::numeric_limits<double>::quiet_NaN(), 3600},
                                   {std::numeric_limits<double>::infinity(), 3610}};
  set_timecode_cue(
      {go_source("tc", model::TimecodeKind::Output, model::TimecodeControl::CueTriggered)});
  set_interval_ms(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Without this stop, the anchor left by the case before could pass for a new start.
    clocks_.stop("tc");
    EXPECT_TRUE(go_at(0ms, 0, std::nullopt, c.position));
    EXPECT_EQ(anchored_frame(), timecode::frame_at_position(model::FrameRate::Fps25,
                                                            Duration::from_seconds(c.start_s)));
    EXPECT_EQ(clocks_.state("tc")->owner(), "tc-cue");
  }
}

TEST_F(GoCommandsTest, TimecodeStartUsesThePlayingLengthOfAPlayingCue) {
  set_timecode_cue(
      {go_source("tc", model::TimecodeKind::Output, model::TimecodeControl::CueTriggered)});
  // The file lasts 10 s but the cue registers as playing 20, so half of it is 10 s in and the
  // clock starts at 3610. Using the file's length would give 3605.
  playing_length_ = Duration::from_seconds(20);
  EXPECT_TRUE(go_at(0ms, 0, std::nullopt, 0.5));
  EXPECT_EQ(anchored_frame(),
            timecode::frame_at_position(model::FrameRate::Fps25, Duration::from_seconds(3610)));
}

TEST_F(GoCommandsTest, OnlyCueTriggeredOutputSourcesAreStarted) {
  using model::TimecodeControl;
  using model::TimecodeKind;
  struct Case {
    const char* name;
    std::vector<model::TimecodeSource> sources;
    std::string run_source;
  };
  // Each case breaks one condition for a start: the source's control, its kind, or the id the cue
  // names. The GO itself is accepted in all of them.
  const std::vector<Case> cases = {
      {"remote output", {go_source("tc", TimecodeKind::Output, TimecodeControl::Remote)}, "tc"},
      {"input", {go_source("tc", TimecodeKind::Input, TimecodeControl::CueTriggered)}, "tc"},
      {"unknown id",
       {go_source("tc", TimecodeKind::Output, TimecodeControl::CueTriggered)},
       "other"},
      {"no run source", {go_source("tc", TimecodeKind::Output, TimecodeControl::CueTriggered)}, ""},
  };
  set_interval_ms(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_timecode_cue(c.sources);
    store_->project.update([&](model::Project& p) { p.cues[0].tcrunsource = c.run_source; });
    EXPECT_TRUE(go_at(0ms, 0));
    EXPECT_EQ(anchored_frame(), std::nullopt);
  }
}

TEST_F(GoCommandsTest, ShuffleReordersTheStoredTracksBeforeTheyArePlaced) {
  store_->project.update([](model::Project& p) {
    p.cues[0].randomize_on_play = true;
    p.cues[0].tracks = {audio_track("a", 1), audio_track("b", 1), audio_track("c", 1)};
  });
  set_interval_ms(0);
  // Six orders are possible; forty GOs all giving "abc" would take a broken
  // shuffle (or odds of 6^-40).
  bool reordered = false;
  for (int i = 0; i < 40 && !reordered; ++i) {
    ASSERT_TRUE(go_at(0ms, 0));
    const std::string stored = track_ids(0)[0] + track_ids(0)[1] + track_ids(0)[2];
    // One order was noted when the play was called, the other is read from the project afterwards.
    // They agree only if the shuffle was stored before the play.
    EXPECT_EQ(orders_.back(), stored) << "the scheduler places the stored order";
    std::string sorted = stored;
    std::ranges::sort(sorted);
    // Sorting shows that the shuffle neither lost nor doubled a track.
    EXPECT_EQ(sorted, "abc");
    reordered = stored != "abc";
  }
  EXPECT_TRUE(reordered);
}

TEST_F(GoCommandsTest, GoPastTheListIsLeftToTheScheduler) {
  set_timecode_cue(
      {go_source("tc", model::TimecodeKind::Output, model::TimecodeControl::CueTriggered)});
  // The list has one cue, so index 7 names none. The stamp, the flash and the play go ahead as
  // usual, while the mark and the timecode, which need the cue itself, are skipped.
  EXPECT_TRUE(go_at(0ms, 7));
  EXPECT_EQ(store_->last_play_time.peek(), kStart);
  EXPECT_EQ(page_->scripts, std::vector<std::string>{flash_cue_script(7)});
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 7"});
  EXPECT_FALSE(store_->project.peek().cues[0].finished);
  EXPECT_EQ(anchored_frame(), std::nullopt);
}

TEST_F(GoCommandsTest, FlashWithoutTheMainWindowIsLoggedAndTheGoGoesOn) {
  store_->main_window.reset();
  log::Capture capture;
  EXPECT_TRUE(go_at(0ms, 2));
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 2"});
  const auto records = capture.records();
  // Exactly one record is allowed, so the missing window is reported once and the rest of the GO
  // logs nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].message, "main window desktop context unavailable for cue flash");
  EXPECT_EQ(records[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"target", "shared_ui::events"}}));
}

TEST_F(GoCommandsTest, OfTwoGosInFlightTogetherOnlyTheFirstPasses) {
  // The held play keeps the first GO unfinished while the second is tried. Both come at the same
  // pretend instant, so the second is refused only if the first left its stamp before its play
  // ended.
  playback_.hold_plays = true;
  std::vector<bool> results;
  for (int i = 0; i < 2; ++i) {
    runtime::asio::co_spawn(ui_,
                            play_cue_safe(*store_, *links_, 0, std::nullopt, 0.0, SelectNext::no),
                            [&](std::exception_ptr e, bool accepted) {
                              ASSERT_FALSE(e);
                              results.push_back(accepted);
                            });
  }
  settle();
  EXPECT_EQ(results, std::vector<bool>{false}) << "the second is dropped while the first plays";
  playback_.release();
  run_until([&] { return results.size() == 2; });
  // The results are in order of completion: the refused second GO finishes first, and the first
  // only after the release.
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 0"});
}

// The real scheduler behind its lock: a stop raises the cue's stop count and
// gives the lock back.
TEST_F(GoCommandsTest, SchedulerLinkStopsUnderTheSchedulersLock) {
  runtime::asio::thread_pool workers(1);
  control::DeviceSenders senders;
  ControlTrackTasks tasks(workers.get_executor(), *store_, senders);
  playback::PoolPreparer files(pool_);
  playback::Scheduler scheduler;
  StorePlayback host(*store_, scheduler, tasks, files, clocks_);
  SchedulerLink link(scheduler, host);
  GoLinks links(link, *row_playback_, clocks_);
  auto& manager = scheduler.manager;
  // The counts are read beforehand, so the test relies on the difference and not on where they
  // begin.
  const std::uint64_t cue_stops = manager.cue_stop_count("c1");
  const std::uint64_t all_stops = manager.stop_count;

  run(links.control.stop_cue(1, {}));
  run(links.control.stop_all(playback::LockedCues::stop, {}));

  // The stop of all cues raises the general count and not the cue's own, so each count goes up by
  // exactly one.
  EXPECT_EQ(manager.cue_stop_count("c1"), cue_stops + 1);
  EXPECT_EQ(manager.stop_count, all_stops + 1);
  // `try_lock` gives a value only while nobody holds the lock, so neither stop has kept it.
  EXPECT_TRUE(scheduler.lock.try_lock().has_value());
  workers.join();
}

}  // namespace
}  // namespace qv::state
