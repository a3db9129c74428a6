/*
 * Calls the cue list's row actions directly, without a page, and checks what they leave in the
 * store, the alerts, the recorded plays and stops and the list of edited rows. The fixture owns
 * all of these and hands them to the actions through one set of links. Play and seek reach the
 * control through the io context, so a test drains it before looking. Time for the minimum
 * interval comes from a field the tests move by hand. Rows are plain indices that may be stale,
 * and several tests pass one beyond the last cue.
 */
#include "ui/windows/main/cue_list_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/track_timing.h"
#include "runtime/blocking_pool.h"
#include "state/cue_store_ops.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;

using Play = state::testing::RecordingControl::Play;

// The name repeats the id so that a pasted copy, which gets a new id, can still be recognised by
// its name.
model::Cue named_cue(std::string id, std::string group = {}) {
  model::Cue c;
  c.id = std::move(id);
  c.name = c.id;
  c.group = std::move(group);
  return c;
}

// Member order matters: the actions come last because their links use the store, the alerts, the
// control and the io context, and being last they are also destroyed first.
struct CueListActionsTest : ::testing::Test {
  runtime::asio::io_context io;
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  std::shared_ptr<state::AlertStore> alerts =
      std::make_shared<state::AlertStore>(io.get_executor());
  state::testing::RecordingControl control;
  state::GlobalRowPlayback rows{store};
  timecode::ClockRegistry clocks;
  // Stands still unless a test assigns it, so two calls in a row are 0 ms apart.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::vector<std::size_t> edited;
  CueListActions actions{links_with(std::nullopt)};

  // The callbacks capture the fixture, so the actions built from them must not outlive it. Each
  // call of go_links builds new links that read the fixture's clock. Without analysis links a
  // paste measures nothing.
  CueListActionLinks links_with(std::optional<state::AnalysisLinks> analysis) {
    return CueListActionLinks{
        .store = store,
        .alerts = alerts,
        .control = &control,
        .go_links =
            [this] {
              state::GoLinks links(control, rows, clocks);
              links.now = [this] { return now; };
              return links;
            },
        .ui = io.get_executor(),
        .edit_cue = [this](std::size_t i) { edited.push_back(i); },
        .analysis = analysis,
    };
  }

  void SetUp() override {
    model::Project p;
    for (const char* id : {"c0", "c1", "c2", "c3"}) p.cues.push_back(named_cue(id));
    p.cues[3].group = "g";
    // Matches the four cues, so the next new cue gets number 5.
    p.highest_cue_number = 4;
    store->project.set(p);
    store->settings.update([](project::Settings& s) { s.play_cue_min_interval_ms = 250; });
  }
  // Once run() has used up its work the io context counts as stopped, and a second run() would
  // return at once without the restart.
  void drain() {
    io.restart();
    io.run();
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& c : store->project.peek().cues) out.push_back(c.id);
    return out;
  }
  // A cue counts as playing while it has an entry here. Tests set this themselves, since the
  // control just records what it is asked to do.
  void set_playing(const std::string& id, bool playing) {
    store->cue_manager.update([&](playback::CueManager& m) {
      if (playing) {
        m.cues[id] = playback::CueEntry{};
      } else {
        m.cues.erase(id);
      }
    });
  }
};

// The range runs from the selected row to the shifted one, both included: 1 and 3 give 1, 2, 3.
// Row 9 does not exist, so the selected cue still reads 1.
TEST_F(CueListActionsTest, SelectTakesShiftForARangeAndIgnoresStaleRows) {
  actions.select(1, false);
  EXPECT_EQ(store->selected_cue.peek(), 1u);
  actions.select(3, true);
  EXPECT_EQ(store->multi_selected.peek(), (std::vector<std::size_t>{1, 2, 3}));
  actions.select(9, false);
  EXPECT_EQ(store->selected_cue.peek(), 1u);
}

// Removing opens an alert and leaves all four cues in place; a stale row does not even ask.
TEST_F(CueListActionsTest, RemoveAsksFirst) {
  actions.remove(9);
  EXPECT_FALSE(alerts->view.peek().visible);
  actions.remove(1);
  EXPECT_TRUE(alerts->view.peek().visible);
  EXPECT_EQ(ids().size(), 4u);
}

// Play toggles a cue: GO when it is not playing, the guarded stop when it
// is; GO and stop share the 250 ms interval.
TEST_F(CueListActionsTest, PlayTogglesWithOneSharedInterval) {
  store->selected_cue.set(1);
  struct Step {
    // Counted from the start of the test, not from the step before.
    std::chrono::milliseconds at;
    bool playing;
    std::size_t plays;  // totals afterwards
    std::size_t stops;
  };
  // Ignored presses do not restart the interval. The stop at 300 ms comes 300 ms after the GO but
  // only 200 ms after the ignored press, and the GO at 560 ms comes 260 ms after the stop but 160
  // ms after the ignored ones.
  const std::vector<Step> steps = {
      {0ms, false, 1, 0},    // GO
      {100ms, false, 1, 0},  // within 250 ms of the GO: ignored
      {300ms, true, 1, 1},   // a playing cue: stopped
      {400ms, true, 1, 1},   // within 250 ms of the stop: ignored
      {400ms, false, 1, 1},  // a GO is ignored just the same
      {560ms, false, 2, 1},
  };
  const auto start = now;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    now = start + s.at;
    set_playing("c1", s.playing);
    actions.play(1);
    drain();
    EXPECT_EQ(control.plays().size(), s.plays);
    EXPECT_EQ(control.stops().size(), s.stops);
  }
  EXPECT_EQ(control.plays()[0], (Play{1, std::nullopt, 0.0}));
  EXPECT_EQ(store->selected_cue.peek(), 1u);  // the selection stays
  actions.play(9);
  drain();
  EXPECT_EQ(control.plays().size(), 2u);
}

// The fraction arrives as the last value of the recorded play, where a plain GO has 0.0. The clock
// is not moved, so the second seek falls 0 ms after the first and is dropped.
TEST_F(CueListActionsTest, SeekIsAGuardedGoFromTheFraction) {
  store->selected_cue.set(2);
  actions.seek(2, 0.25);
  drain();
  EXPECT_EQ(control.plays(), (std::vector<Play>{{2, std::nullopt, 0.25}}));
  EXPECT_EQ(store->selected_cue.peek(), 2u);
  actions.seek(2, 0.5);  // inside the interval
  actions.seek(7, 0.5);  // no such row
  drain();
  EXPECT_EQ(control.plays().size(), 1u);
}

TEST_F(CueListActionsTest, EditOpensTheRowsCue) {
  actions.edit(2);
  // Row 4 is one past the last of the four cues, so the callback is not called for it.
  actions.edit(4);
  EXPECT_EQ(edited, (std::vector<std::size_t>{2}));
}

TEST_F(CueListActionsTest, DragMovesTheBlockOnlyFromTheMultiSelection) {
  store->multi_selected.set({0, 1});
  actions.drag_finished(0, 3);  // the block moves below row 3
  EXPECT_EQ(ids(), (std::vector<std::string>{"c2", "c3", "c0", "c1"}));
  // The result also shows that the selection no longer covers rows 0 and 1: if it did, c2 and c3
  // would have moved together.
  actions.drag_finished(0, 3);  // c2 is not in the block: it alone moves
  EXPECT_EQ(ids(), (std::vector<std::string>{"c3", "c0", "c1", "c2"}));
  // Dropping a row on itself changes nothing.
  actions.drag_finished(1, 1);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c3", "c0", "c1", "c2"}));
}

TEST_F(CueListActionsTest, CopyPastPastTheEndEmptiesTheClipboard) {
  actions.copy(1);
  ASSERT_TRUE(store->clipboard_store.item.peek().has_value());
  EXPECT_EQ(std::get<model::Cue>(*store->clipboard_store.item.peek()).id, "c1");
  actions.copy(4);
  EXPECT_FALSE(store->clipboard_store.item.peek().has_value());
}

// The copy goes in at the given row, or without one at the end of the list or of the active group.
// An active group replaces the copy's own group.
TEST_F(CueListActionsTest, PasteInsertsACopyWithANewNumber) {
  struct Case {
    std::optional<std::size_t> index;
    std::string active_group;
    std::size_t at;
    std::string group;
  };
  const std::vector<Case> cases = {
      {1, "", 1, "copied"},
      {std::nullopt, "", 4, "copied"},  // appended, its group unchanged
      {0, "g", 0, "g"},
      {std::nullopt, "g", 4, "g"},  // after the active group's last cue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    // Puts back the four cues and the highest number for each case; otherwise the list would grow
    // past 5 and the new number past 5 as well.
    SetUp();
    model::Cue copied = named_cue("c1", "copied");
    store->clipboard_store.copy_item(state::ClipboardItem{copied});
    store->active_group.set(c.active_group);
    store->multi_selected.set({0, 2});
    actions.paste(c.index);
    const auto& cues = store->project.peek().cues;
    ASSERT_EQ(cues.size(), 5u);
    EXPECT_EQ(cues[c.at].name, "c1");
    EXPECT_NE(cues[c.at].id, "c1");
    EXPECT_EQ(cues[c.at].number, 5u);
    EXPECT_EQ(cues[c.at].group, c.group);
    // Rows below the new cue have shifted, so the old indices 0 and 2 could now mean other cues.
    EXPECT_TRUE(store->multi_selected.peek().empty());
  }
}

// The copy's file facts may be stale: every audio track of the pasted cue
// is measured again (ffmpeg's tones, by their frame counts), and the cue it
// was copied from keeps its own.
TEST_F(CueListActionsTest, PasteMeasuresThePastedAudioTracksAgain) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-paste-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Values that neither tone can yield, so a track that was not measured again is easy to tell.
  model::AudioSourceInfo stale;
  stale.frames = 1;
  stale.samplerate = 8000;
  stale.codec = "stale";
  model::Cue copied = named_cue("c1");
  for (const auto& [name, seconds] : {std::pair{"half.wav", "0.5"}, std::pair{"one.wav", "1"}}) {
    const auto path = (dir / name).string();
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
        std::string(seconds) + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    model::AudioTrack audio;
    audio.path = path;
    audio.sourceinfo = stale;
    // With a matching checksum, the new measurement cannot depend on the file having changed.
    audio.checksum = model::checksum(path).value_or(0);  // the file is unchanged
    audio.volume = 0.5;
    model::Track track;
    track.id = track.name = name;
    track.kind = audio;
    copied.tracks.push_back(std::move(track));
  }
  // A track without audio goes along to show that it is pasted too and does not disturb the
  // measuring.
  model::Track go;
  go.id = "go";
  go.kind = model::GoTrack{};
  copied.tracks.push_back(std::move(go));
  store->project.update([&](model::Project& p) { p.cues[1] = copied; });
  store->clipboard_store.copy_item(state::ClipboardItem{copied});

  runtime::BlockingPool pool(1);
  // The fixture's own actions have no analysis links, so this test builds a second set that has
  // them, with a pool of one thread.
  CueListActions measuring{links_with(state::AnalysisLinks{io.get_executor(), pool})};
  measuring.paste(2);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The count may still be 0 right after the paste, so the loop body has to run before the first
  // check. The deadline uses the real clock, as the work does, and not the fixture's.
  do {  // the analyses count themselves once their tasks run
    io.restart();
    io.run_for(5ms);
  } while (store->analyzing_count.peek() > 0 && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(store->analyzing_count.peek(), 0u);

  // The copy is at row 2, directly below the cue it came from at row 1.
  const auto& pasted = store->project.peek().cues.at(2);
  ASSERT_EQ(pasted.tracks.size(), 3u);
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(pasted.tracks[t].name);
    const model::AudioTrack* audio = pasted.tracks[t].audio();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->sourceinfo.has_value());
    EXPECT_EQ(audio->sourceinfo->samplerate, 48000u);
    // Half a second at 48000 samples per second is 24000 frames, and one second is 48000.
    EXPECT_EQ(audio->sourceinfo->frames, t == 0 ? 24000u : 48000u);
    EXPECT_TRUE(audio->waveform.has_value());
    EXPECT_EQ(audio->volume, 0.5);  // no import defaults on a paste
  }
  EXPECT_EQ(store->project.peek().cues[1].tracks[0].audio()->sourceinfo, stale);
  std::filesystem::remove_all(dir);
}

// Tries an empty clipboard, a track in place of a cue, and a row past the end. Row 9 is not taken
// to mean the end; only a paste without a row appends.
TEST_F(CueListActionsTest, PasteOfATrackOrNothingOrPastTheEndDoesNothing) {
  actions.paste(std::nullopt);
  store->clipboard_store.copy_item(state::ClipboardItem{model::Track{}});
  actions.paste(0);
  store->clipboard_store.copy_item(state::ClipboardItem{named_cue("c9")});
  actions.paste(9);
  EXPECT_EQ(ids().size(), 4u);
}

// Row 1 is part of the selection, so row 0 gets the group too. Cue 3 was in "g" from the start and
// must stay there.
TEST_F(CueListActionsTest, SetGroupCoversTheRowsSelection) {
  store->multi_selected.set({0, 1});
  actions.set_group(1, "g");
  actions.set_group(2, "h");  // not in the multi-selection: alone
  actions.set_group(9, "x");
  const auto& cues = store->project.peek().cues;
  EXPECT_EQ(cues[0].group, "g");
  EXPECT_EQ(cues[1].group, "g");
  EXPECT_EQ(cues[2].group, "h");
  EXPECT_EQ(cues[3].group, "g");
}

}  // namespace
}  // namespace qv::ui::windows
