/*
 * Drives the playback tick over a real store and checks what it leaves there: the mirror of the
 * playing registry, the server flag and the JSON text sent to remotes. A test changes the store or
 * the scheduler's registry, then either calls update_ui() by hand or spawns run_playback_tick on
 * the ui_ context, and looks at the store again. Work that a tick starts, such as playing a cue,
 * finishes only while ui_ is being run, hence the run_until and settle calls. The tests of the
 * loop also check when it must stay asleep and when the tracks of upcoming cues are prepared.
 */
#include "state/playback_tick_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "playback/fakes.h"
#include "playback/multiplex_manager.h"
#include "reactive/tracking.h"
#include "state/playback_link.h"
#include "state/remote_snapshot.h"
#include "state/show_registries.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;
using model::Duration;

// A store with a scheduler, the playback host and a tick that no loop drives. Each optional takes
// a reference to an earlier one, so they are filled in order of declaration and destroyed in
// reverse.
class StoreTickTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    tasks_.emplace(ui_.get_executor(), *store_, shared_.device_senders);
    host_.emplace(*store_, scheduler_, *tasks_, files_, shared_.clocks);
    // The steady clock stands at 100 s, the same instant register_playing uses as a start. Such a
    // cue has played for 0 s at every tick, so it never runs out and repeated ticks find nothing
    // moved.
    tick_.emplace(store_, *host_, scheduler_, ui_.get_executor(),
                  playback::TickClock{[] { return std::chrono::steady_clock::time_point{100s}; },
                                      [] { return std::chrono::system_clock::time_point{}; }});
  }

  // A playing entry with one running audio track, as play leaves it.
  void register_playing(const std::string& cue_id, Duration length, std::uint64_t started_ms) {
    scheduler_.write_registry([&](playback::CueManager& registry) {
      playback::CueEntry& entry = registry.cues[cue_id];
      entry.start = std::chrono::steady_clock::time_point{100s};
      entry.length = length;
      entry.started_at_epoch_ms = started_ms;
      // The track is entered twice: under its cue, and in the map from track id back to cue id.
      // The cue needs at least one track, since a cue with none is taken as ended at the next
      // tick.
      entry.tracks.emplace(cue_id + "-t",
                           playback::TrackEntry::make_audio(
                               std::make_shared<mixer::AudioTrackEntry>(), {}, length, {}, 0));
      registry.tracks[cue_id + "-t"] = cue_id;
    });
  }

  playback::Scheduler scheduler_;
  ShowRegistries shared_;
  std::optional<ControlTrackTasks> tasks_;  // made once the store exists
  playback::PoolPreparer files_{pool_};
  std::optional<StorePlayback> host_;
  std::optional<StoreTick> tick_;
};

TEST_F(StoreTickTest, SnapshotTextHoldsCuesSelectionSettingsAndOutputs) {
  model::Cue opening = cue("a");
  opening.number = 1;
  opening.name = "Opening";
  opening.text = "<b>hi</b>";
  model::AudioTrack audio;
  model::AudioSourceInfo info;
  info.samplerate = 48000;
  info.frames = 120000;  // 2.5 s
  audio.sourceinfo = info;
  opening.tracks.push_back(track("t", audio));
  model::Cue second = cue("b");
  second.number = 2;
  second.finished = true;
  set_cues({opening, second});
  store_->project.update([](model::Project& p) {
    model::Output main;
    main.id = "main";
    main.name = "Main";
    main.volume = 0.5;
    p.outputs = {main};
  });
  // For a playing cue the length comes from the registry entry: 4 s and 200,000,000 ns give 4200
  // ms, though the cue itself has no tracks. Cue "a" does not play, so its 2500 ms is worked out
  // from its audio file.
  register_playing("b", Duration(4, 200'000'000), 1234);
  store_->selected_cue.set(1);
  store_->go_select_seq.set(3);
  store_->settings.update([](project::Settings& s) { s.multiplay = false; });

  tick_->update_ui();

  // The text is compared whole, so the order of the keys and the zero start time of an idle cue
  // are fixed here too.
  EXPECT_EQ(
      store_->remote_state_tx.borrow(),
      R"({"cues":[{"id":"a","number":1,"name":"Opening","text":"<b>hi</b>","playing":false,)"
      R"("started_at_epoch_ms":0,"length_ms":2500,"finished":false},{"id":"b","number":2,)"
      R"("name":"b","text":"","playing":true,"started_at_epoch_ms":1234,"length_ms":4200,)"
      R"("finished":true}],"selected_cue":1,"go_select_seq":3,"settings":{"multiplay":false,)"
      R"("select_next_cue_on_play":true},"outputs":[{"id":"main","name":"Main","volume":0.5}]})");
}

TEST_F(StoreTickTest, SnapshotIsPublishedOnlyWhenItsTextChanges) {
  set_numbered_cues(2);
  // The receiver stands for a connected browser. borrow_and_update marks the current text as seen,
  // so a later has_changed can only mean that something was sent since.
  auto browser = store_->remote_state_tx.subscribe();

  tick_->update_ui();
  ASSERT_TRUE(browser.has_changed());
  (void)browser.borrow_and_update();
  // The version would rise even if the same text were sent again, which comparing the text alone
  // would not show.
  const auto version = store_->remote_state_tx.version();

  tick_->update_ui();
  tick_->update_ui();
  EXPECT_FALSE(browser.has_changed()) << "an idle show sends nothing";
  EXPECT_EQ(store_->remote_state_tx.version(), version);

  store_->selected_cue.set(1);
  tick_->update_ui();
  EXPECT_TRUE(browser.has_changed());
  EXPECT_NE(browser.borrow_and_update().find(R"("selected_cue":1)"), std::string::npos);
}

TEST_F(StoreTickTest, DamagedCueNameIsCarriedWithReplacementCharacters) {
  model::Cue damaged = cue("a");
  // The byte 0xff never occurs in UTF-8, so it cannot go into JSON as it is. It becomes U+FFFD,
  // the bytes EF BF BD, and the rest of the name is kept.
  damaged.name = "bad \xff name";
  set_cues({damaged});
  tick_->update_ui();
  EXPECT_NE(store_->remote_state_tx.borrow().find("bad \xEF\xBF\xBD name"), std::string::npos);
}

TEST_F(StoreTickTest, CueTextHtmlReachesTheRemoteOnlySanitised) {
  model::Cue hostile = cue("a");
  // Of this only the bold text may remain: the handler attribute goes, and so do the image and the
  // script together with its content. The closing quote in the expected text proves that nothing
  // follows.
  hostile.text = "<b onclick=\"go()\">Bold</b><img src=x onerror=\"go()\"><script>go()</script>";
  model::Cue plain = cue("b");
  plain.text = "a < b & <3\nnext";
  set_cues({hostile, plain});
  tick_->update_ui();
  const std::string& sent = store_->remote_state_tx.borrow();
  EXPECT_NE(sent.find(R"("text":"<b>Bold</b>")"), std::string::npos) << sent;
  // Plain text as text, as the desktop shows it.
  EXPECT_NE(sent.find(R"("text":"a &lt; b &amp; &lt;3<br>next")"), std::string::npos) << sent;
  EXPECT_EQ(store_->project.peek().cues[0].text, hostile.text);  // stored text untouched
}

TEST_F(StoreTickTest, SnapshotEdgeCases) {
  store_->settings.update([](project::Settings& s) {
    s.multiplay = false;
    s.select_next_cue_on_play = false;
  });
  // With no cues and no outputs the lists are still written, as empty arrays.
  tick_->update_ui();
  EXPECT_EQ(store_->remote_state_tx.borrow(),
            R"({"cues":[],"selected_cue":0,"go_select_seq":0,"settings":{"multiplay":false,)"
            R"("select_next_cue_on_play":false},"outputs":[]})");

  model::Cue timed = cue("a");
  model::AudioTrack audio;
  model::AudioSourceInfo info;
  info.samplerate = 10000;
  // 19999 frames at 10000 Hz are 1999.9 ms. The length is cut to 1999, not rounded to 2000.
  info.frames = 19999;  // 1.9999 s
  audio.sourceinfo = info;
  timed.tracks.push_back(track("t", audio));
  set_cues({timed});
  // JSON has no form for NaN or the infinities. They must become null, as a bare nan would make
  // the whole snapshot unreadable.
  const double volumes[] = {0.5, std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  store_->project.update([&](model::Project& p) {
    for (std::size_t i = 0; i < std::size(volumes); ++i) {
      model::Output out;
      out.id = "o" + std::to_string(i);
      out.name = out.id;
      out.volume = volumes[i];
      p.outputs.push_back(out);
    }
  });
  tick_->update_ui();
  // A copy, because the channel's text is replaced by later ticks and this one is compared again
  // at the end.
  const std::string idle = store_->remote_state_tx.borrow();
  EXPECT_NE(idle.find(R"("playing":false,"started_at_epoch_ms":0,"length_ms":1999,)"),
            std::string::npos)
      << idle;
  EXPECT_NE(
      idle.find(R"("outputs":[{"id":"o0","name":"o0","volume":0.5},)"
                R"({"id":"o1","name":"o1","volume":null},{"id":"o2","name":"o2","volume":null},)"
                R"({"id":"o3","name":"o3","volume":null}])"),
      std::string::npos)
      << idle;

  // Cut to whole milliseconds as well: 7 s and 999,999,999 ns give 7999.
  register_playing("a", Duration(7, 999'999'999), 42);
  tick_->update_ui();
  EXPECT_NE(store_->remote_state_tx.borrow().find(
                R"("playing":true,"started_at_epoch_ms":42,"length_ms":7999,)"),
            std::string::npos);
  // Both maps are emptied together, so no track is left pointing to a cue that is gone. The next
  // snapshot must then equal the idle one exactly, with the length taken from the file again.
  scheduler_.write_registry([](playback::CueManager& registry) {
    registry.cues.clear();
    registry.tracks.clear();
  });
  tick_->update_ui();
  EXPECT_EQ(store_->remote_state_tx.borrow(), idle);
}

TEST_F(StoreTickTest, CueTextsAreSanitisedAgainWhenTheyChange) {
  model::Cue a = cue("a");
  a.text = "<i>one</i>";
  set_cues({a, cue("b")});
  // The memo keeps sanitised texts from one snapshot to the next. The call without a memo works
  // everything out afresh and so serves as the reference: a stale entry would make the two differ.
  CueTextMemo memo;
  const GlobalRowPlayback rows(store_);
  for (const std::string text : {"<i>one</i>", "<u onclick=\"x\">two</u>", "<u>two</u>", "plain"}) {
    store_->project.update([&](model::Project& p) { p.cues[0].text = text; });
    EXPECT_EQ(to_json(remote_snapshot(*store_, rows, &memo)),
              to_json(remote_snapshot(*store_, rows)))
        << text;
  }
  // A cue gone and back is sanitised afresh.
  set_cues({cue("b")});
  (void)remote_snapshot(*store_, rows, &memo);
  set_cues({a, cue("b")});
  EXPECT_NE(to_json(remote_snapshot(*store_, rows, &memo)).find("<i>one</i>"), std::string::npos);
}

TEST_F(StoreTickTest, ServerFlagFollowsTheServerThreadAndIsWrittenOnlyOnChange) {
  int writes = 0;
  reactive::Observer bar([&] { ++writes; });
  // Reading the value inside run() is what subscribes the observer. watch() is called again after
  // each counted change so that the next one is counted too.
  const auto watch = [&] { bar.run([&] { (void)store_->server_running.get(); }); };
  watch();

  // The server thread already runs, but the flag turns true only when a tick looks, and that is
  // the one write counted.
  tick_->update_ui();
  EXPECT_TRUE(store_->server_running.peek());
  EXPECT_EQ(writes, 1);
  watch();
  tick_->update_ui();
  EXPECT_EQ(writes, 1);

  store_->server_token.cancel();
  // The thread ends in its own time after the cancel. Waiting at most 1000 times 10 ms, about 10
  // s, makes a stuck server fail the test instead of hanging it.
  for (int i = 0; i < 1000 && !store_->server_handle.is_finished(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  tick_->update_ui();
  EXPECT_FALSE(store_->server_running.peek());
  EXPECT_EQ(writes, 2);
}

// Rows and the remote read the registry's mirror: a tick that changes
// nothing in it tells them nothing.
TEST_F(StoreTickTest, TheMirrorIsWrittenOnlyWhenTheRegistryChanged) {
  set_numbered_cues(1);
  int writes = 0;
  reactive::Observer rows([&] { ++writes; });
  const auto watch = [&] { rows.run([&] { (void)store_->cue_manager.get(); }); };
  watch();
  tick_->update_ui();
  EXPECT_EQ(writes, 0) << "nothing plays";
  // Writing the registry updates the mirror at once, without a tick, which is why one write is
  // counted before update_ui() is called.
  register_playing("c0", Duration::from_seconds(10), 1);
  EXPECT_EQ(writes, 1);
  watch();
  tick_->update_ui();  // the first tick sets the times
  EXPECT_EQ(writes, 2);
  watch();
  tick_->update_ui();  // the clock stands still: nothing moves
  tick_->update_ui();
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(store_->cue_manager.peek().is_cue_playing("c0"));
}

// The loop as the show runs it. While nothing plays it ticks only for the
// keep-prepared check (an hour here) or when something the tick shows
// changed: a store value the snapshot read, the registry, the server's end.
TEST_F(StoreTickTest, AnIdleLoopSleepsUntilSomethingItShowsChanges) {
  set_numbered_cues(2);
  // Counts readings of the steady clock, which stand for ticks here: the check after the first
  // idle stretch expects exactly one.
  std::atomic<int> ticks{0};
  StoreTick tick(store_, *host_, scheduler_, ui_.get_executor(),
                 playback::TickClock{[&ticks] {
                                       ++ticks;
                                       return std::chrono::steady_clock::now();
                                     },
                                     [] { return std::chrono::system_clock::now(); }},
                 1h);
  std::stop_source stop;
  bool ended = false;
  // The coroutine uses the locals of this test by reference, so the test may not return before
  // `ended` is set.
  runtime::asio::co_spawn(ui_, run_playback_tick(tick, stop.get_token()),
                          [&ended](std::exception_ptr) { ended = true; });
  const auto remote = [&] { return store_->remote_state_tx.borrow(); };
  run_until([&] { return remote().find(R"("id":"c1")") != std::string::npos; });
  // Runs the context for the whole span, whatever happens in it. restart() is needed because a
  // context that has run out of work stays stopped, and the 10 ms steps keep the end time checked.
  const auto idle_for = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      ui_.restart();
      ui_.run_one_for(10ms);
    }
  };
  idle_for(500ms);
  EXPECT_EQ(ticks.load(), 1) << "ten at the 50 ms rate";

  // Nothing calls the tick here. With the keep period an hour long, only the changed selection can
  // have woken the loop.
  store_->selected_cue.set(1);
  run_until([&] { return remote().find(R"("selected_cue":1)") != std::string::npos; });

  // Playing: every 50 ms, the registry's times kept up to date.
  register_playing("c0", Duration::from_seconds(100), 1);
  // The cue is 100 s long, so it cannot end during the test and the ticks counted from here are
  // those of steady playing.
  const int before = ticks.load();
  run_until([&] { return ticks.load() >= before + 4; });
  EXPECT_NE(remote().find(R"("playing":true)"), std::string::npos);
  scheduler_.write_registry([](playback::CueManager& registry) {
    registry.cues.clear();
    registry.tracks.clear();
  });
  run_until([&] { return remote().find(R"("playing":true)") == std::string::npos; });
  // Lets the ticks still due after the cue went away pass before the count is taken; from then on
  // it must not move.
  idle_for(300ms);
  const int idle = ticks.load();
  idle_for(300ms);
  EXPECT_EQ(ticks.load(), idle);

  // This change comes from the server's thread and not from a store value, and it must wake the
  // sleeping loop just the same.
  store_->server_token.cancel();
  run_until([&] { return !store_->server_running.peek(); });
  stop.request_stop();
  run_until([&] { return ended; });
}

// The selected cue and the one after it are kept prepared; they are planned
// again when the project, the selection or the playing cues change, never
// merely because time passed: a show where nothing changes leaves the loop
// asleep.
TEST_F(StoreTickTest, CuesAreKeptPreparedAgainOnlyWhenWhatTheyArePlannedFromChanges) {
  const model::Output main = playback::testing::output("main", "virtual:main");
  store_->project.update([&](model::Project& project) {
    project.outputs = {main};
    // Cue "c0" has track "a0" and so on, so the ids prepared below tell which cues were planned.
    for (int i = 0; i < 3; ++i) {
      const std::string id = std::to_string(i);
      project.cues.push_back(
          playback::testing::cue("c" + id, {playback::testing::audio_track("a" + id, "main", 5)}));
    }
  });
  playback::testing::add_multiplex(scheduler_.manager, main);
  // Records every request it is given, repeats included. The scheduler's `ahead` holds only what
  // is prepared now, so the two together tell a new preparation from one that was kept.
  playback::testing::FakePreparer files;
  StorePlayback host(*store_, scheduler_, *tasks_, files, shared_.clocks);
  std::atomic<int> ticks{0};
  // The keep period is only 10 ms, so a loop that prepared again merely because time passed would
  // show up within the idle stretches below.
  StoreTick tick(store_, host, scheduler_, ui_.get_executor(),
                 playback::TickClock{[&ticks] {
                                       ++ticks;
                                       return std::chrono::steady_clock::now();
                                     },
                                     [] { return std::chrono::system_clock::now(); }},
                 10ms);
  std::stop_source stop;
  bool ended = false;
  runtime::asio::co_spawn(ui_, run_playback_tick(tick, stop.get_token()),
                          [&ended](std::exception_ptr) { ended = true; });
  const auto prepared = [&] {
    std::vector<std::string> ids;
    for (const auto& request : files.requests) ids.push_back(request.track_id);
    return ids;
  };
  const auto idle_for = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      ui_.restart();
      ui_.run_one_for(10ms);
    }
  };
  run_until([&] { return scheduler_.ahead.size() == 2; });
  EXPECT_EQ(prepared(), (std::vector<std::string>{"a0", "a1"}));
  // Gives the ticks that follow the first preparation time to run out, so the 400 ms after it
  // measure a loop at rest.
  idle_for(100ms);
  const int settled = ticks.load();
  idle_for(400ms);
  EXPECT_EQ(ticks.load(), settled) << "the loop woke with nothing changed";

  store_->selected_cue.set(1);
  // Now "c1" and "c2" are wanted. "a1" is still prepared from before, so "a2" is the only new
  // request and the total goes from 2 to 3.
  run_until([&] { return prepared().size() == 3; });
  EXPECT_EQ(prepared().back(), "a2");

  // A new volume changes what "a2" is planned from, so it is requested again, while "a1" is left
  // alone.
  store_->project.update(
      [](model::Project& project) { project.cues[2].tracks[0].audio()->volume = 0.5; });
  run_until([&] { return prepared().size() == 4; });
  EXPECT_EQ(prepared().back(), "a2");

  // A GO takes its cue's tracks out; once it plays, they are prepared again.
  scheduler_.ahead.keep_only({});
  idle_for(100ms);
  EXPECT_EQ(prepared().size(), 4u);
  register_playing("c1", Duration::from_seconds(100), 1);
  // The newly playing cue starts a new plan. With nothing left in `ahead`, both "a1" and "a2" are
  // requested, which takes the total from 4 to 6.
  run_until([&] { return prepared().size() == 6; });
  EXPECT_EQ(scheduler_.ahead.size(), 2u);

  stop.request_stop();
  run_until([&] { return ended; });
  // Run to its end here, while the host and the preparer that the keep pass works with still
  // exist; both are locals of this test.
  run(tick.stop_keeping());
}

// A start that waits until the selected cue is prepared does not wait for
// the keep period's turn (an hour here), and only a change makes it prepare
// again; no tick runs meanwhile.
TEST_F(StoreTickTest, PreparedRunsTheWaitingKeepPassAtOnceAndReturnsWhenItEnded) {
  const model::Output main = playback::testing::output("main", "virtual:main");
  store_->project.update([&](model::Project& project) {
    project.outputs = {main};
    for (int i = 0; i < 3; ++i) {
      const std::string id = std::to_string(i);
      project.cues.push_back(
          playback::testing::cue("c" + id, {playback::testing::audio_track("a" + id, "main", 5)}));
    }
  });
  playback::testing::add_multiplex(scheduler_.manager, main);
  playback::testing::FakePreparer files;
  StorePlayback host(*store_, scheduler_, *tasks_, files, shared_.clocks);
  // No loop is spawned for this tick and its keep period is an hour, so a request can come only
  // from the prepared() calls.
  StoreTick tick(store_, host, scheduler_, ui_.get_executor(), {}, 1h);
  const auto prepared = [&] {
    std::vector<std::string> ids;
    for (const auto& request : files.requests) ids.push_back(request.track_id);
    return ids;
  };

  ASSERT_TRUE(run(tick.prepared({})));
  EXPECT_EQ(prepared(), (std::vector<std::string>{"a0", "a1"}));
  EXPECT_EQ(scheduler_.ahead.size(), 2u);

  ASSERT_TRUE(run(tick.prepared({})));
  EXPECT_EQ(prepared().size(), 2u) << "prepared again with nothing changed";

  // Only "a2" is added to the requests, as "a1" is kept. `ahead` stays at two, so "a0" must have
  // been let go.
  store_->selected_cue.set(1);
  ASSERT_TRUE(run(tick.prepared({})));
  EXPECT_EQ(prepared(), (std::vector<std::string>{"a0", "a1", "a2"}));
  EXPECT_EQ(scheduler_.ahead.size(), 2u);
  run(tick.stop_keeping());
}

TEST_F(StoreTickTest, AutoStartMarksTheCueFinishedAndPlaysItOnce) {
  model::Cue all_day = cue("auto");
  all_day.autoplay = true;
  // 86399 s is 23:59:59. A window reaching the last second of the day holds the fixed wall clock
  // in whatever time zone the test runs.
  all_day.endtime = Duration::from_seconds(24 * 3600 - 1);
  set_cues({all_day});

  tick_->update_ui();
  // The tick sets the flag itself, but playing goes through ui_, so the cue is seen as playing
  // only after that has run.
  EXPECT_TRUE(store_->project.peek().cues[0].finished);
  run_until([&] { return store_->cue_manager.peek().is_cue_playing("auto"); });

  // A cue without tracks ends at the next tick; the finished flag keeps it
  // from starting again inside the same window.
  tick_->update_ui();
  // Runs whatever the tick has queued; a second start would have happened by the time the check is
  // made.
  settle();
  EXPECT_FALSE(store_->cue_manager.peek().is_cue_playing("auto"));
}

TEST_F(StoreTickTest, LoopingCueIsPlayedAgainThroughTheScheduler) {
  model::Cue looping = cue("loop");
  looping.loop = true;
  set_cues({looping});
  scheduler_.write_registry([](playback::CueManager& registry) {
    registry.cues["loop"].loop = true;  // no tracks left: it has ended
  });

  tick_->update_ui();
  // The tick takes the ended entry out at once. The replay is still waiting for ui_ to run, so for
  // a moment the cue does not play.
  EXPECT_FALSE(store_->cue_manager.peek().is_cue_playing("loop"));
  run_until([&] { return store_->cue_manager.peek().is_cue_playing("loop"); });
  // The entry is a new one, so it must have taken the loop flag from the cue again, or the cue
  // would repeat only once.
  EXPECT_TRUE(store_->cue_manager.peek().cues.at("loop").loop);
  EXPECT_FALSE(store_->project.peek().cues[0].finished) << "a replay is not a GO";
}

}  // namespace
}  // namespace qv::state
