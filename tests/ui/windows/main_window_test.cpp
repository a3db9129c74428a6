/*
 * Tests the main window from its smallest rules up to the mounted whole. The title text and the
 * cue text panel rule are checked as plain functions over case tables. Keys go as JSON messages
 * through one handler, with callbacks and a recording control noting what came out, and file drops
 * run against real files in a temporary folder. The last two tests mount the window on a headless
 * page and pump an io context by hand until a condition holds. Work put on that context makes
 * progress only while a test runs it, so a test runs it before reading a result that depends on
 * such work.
 */
#include "ui/windows/main/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "project/project_file.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "show/session.h"
#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/main/cue_drop.h"
#include "ui/windows/main/main_keys.h"
#include "ui/windows/main/window_title.h"
#include "ui/windows/tone_show.h"

namespace qv::ui::windows {
namespace {

// Serves nothing and returns at once, so a store can be built without any remote control running
// behind it.
class NoServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// The settings place loads defaults and drops whatever is saved, so tests neither read nor write
// settings on the machine and do not affect one another through them.
std::shared_ptr<state::GlobalStore> make_store() {
  state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
  return state::GlobalStore::create(std::make_shared<NoServer>(), std::move(place));
}

// The name doubles as the tag id, so names within one list should differ.
model::Project with_tags(std::vector<std::pair<std::string, bool>> tags) {
  model::Project p;
  for (auto& [name, active] : tags) p.tags.push_back({.id = name, .name = name, .active = active});
  return p;
}

TEST(MainWindowTitle, StemAndSortedActiveTags) {
  struct Case {
    model::Project project;
    std::filesystem::path path;
    std::string title;
  };
  std::vector<Case> cases;
  // With no path there is no file stem to show, and the title falls back to the unsaved wording.
  cases.push_back({model::Project{}, "", "Quorvelle - Unsaved"});
  // The tags go in as Speech, Band, Choir. Choir is inactive and drops out, and the other two come
  // back sorted, so Band stands before Speech.
  cases.push_back({with_tags({{"Speech", true}, {"Band", true}, {"Choir", false}}),
                   "/shows/Gala 2026.qvproject", "Quorvelle - Gala 2026 - Band, Speech"});
  // With no active tag the title ends after the stem, without a trailing separator.
  cases.push_back(
      {with_tags({{"Speech", false}}), "/shows/Gala 2026.qvproject", "Quorvelle - Gala 2026"});
  cases.push_back({with_tags({{"b", true}, {"B", true}}), "/x/show.qvproject",
                   "Quorvelle - show - B, b"});  // byte order
  // A lone byte e9 is Latin-1 and not valid UTF-8. Such a name must not reach the title, so the
  // expected text is the unsaved one even though a path is set.
  cases.push_back({model::Project{}, std::string("/x/caf\xe9.qvproject"), "Quorvelle - Unsaved"});
  // A path that ends in a slash has an empty file name and therefore no stem.
  cases.push_back({model::Project{}, "/x/", "Quorvelle - Unsaved"});
  for (const auto& c : cases) EXPECT_EQ(main_window_title(c.project, c.path), c.title) << c.path;
}

// The pad view outranks the setting: it hides the panel even on Show. Outside it, Show needs no
// selected cue, Hide wins over a cue that has text, and Dynamic shows the panel only for a
// selected cue with text.
TEST(MainWindowLayout, CueTextPanelFollowsTheViewAndVisibility) {
  using V = model::CueTextVisibility;
  model::Cue with_text;
  with_text.text = "<p>Stand by</p>";
  model::Cue without_text;
  struct Case {
    bool pad_view;
    V visibility;
    std::optional<model::Cue> selected;
    bool shown;
  };
  for (const auto& c : std::vector<Case>{{false, V::Show, std::nullopt, true},
                                         {false, V::Hide, with_text, false},
                                         {false, V::Dynamic, with_text, true},
                                         {false, V::Dynamic, without_text, false},
                                         {false, V::Dynamic, std::nullopt, false},
                                         {true, V::Show, with_text, false}}) {
    project::Settings s;
    s.pad_view = c.pad_view;
    s.cue_text_visibility = c.visibility;
    EXPECT_EQ(cue_text_shown(s, c.selected), c.shown)
        << c.pad_view << " " << static_cast<int>(c.visibility);
  }
}

using Play = state::testing::RecordingControl::Play;

// Holds the state the key handler works on and the records of what it called. Members are built in
// declaration order, so links has to stay below the ones it is made from, and io above the alerts
// that take its executor.
struct KeyFixture : ::testing::Test {
  runtime::asio::io_context io;
  std::shared_ptr<state::GlobalStore> store = make_store();
  state::AlertStore alerts{io.get_executor()};
  state::ImportStore imports;
  state::testing::RecordingControl control;
  // Cue indexes in the order the handler asked for them; nothing is really played here.
  std::vector<std::size_t> played;
  int stop_alls = 0;
  // Empty until the first stop-all, so comparing it with a value also proves that a stop came.
  std::optional<playback::LockedCues> stopped_locked;
  std::vector<std::size_t> edited;
  std::vector<std::size_t> text_edited;
  // Stands for any open dropdown, popup panel or context menu. The last callback in links closes
  // it and answers whether it had been open, so a second Escape in a row gets false and goes on to
  // the next thing.
  bool dropdown_open = false;
  MainKeyLinks links{store,
                     alerts,
                     imports,
                     control,
                     [this](std::size_t cue) { played.push_back(cue); },
                     [this](playback::LockedCues locked) {
                       ++stop_alls;
                       stopped_locked = locked;
                     },
                     [this](std::size_t cue) { edited.push_back(cue); },
                     [this](std::size_t cue) { text_edited.push_back(cue); },
                     [this] { return std::exchange(dropdown_open, false); }};

  // Gives three cues: c0 and c1 in the unnamed group, c2 in g2. The key table also calls this by
  // hand to get a fresh project for each row.
  void SetUp() override {
    model::Project p;
    for (int i = 0; i < 3; ++i) {
      model::Cue cue;
      cue.id = "c" + std::to_string(i);
      cue.group = i == 2 ? "g2" : "";
      p.cues.push_back(cue);
    }
    store->project.set(p);
  }
  // Sends one keydown without a repeat field, which the handler takes as a fresh press.
  void key(const char* code, bool ctrl = false, bool shift = false) {
    handle_main_window_message(
        {{"type", "keydown"}, {"code", code}, {"ctrl", ctrl}, {"shift", shift}}, links);
  }
  std::size_t cue_count() const { return store->project.peek().cues.size(); }
};

// What one key does on cue 1 of three, by what is open: the selection, the
// played marks, GO, the stops, the openers, the delete question, the
// multi-selection and the multitrack dialog.
TEST_F(KeyFixture, TheKeyTable) {
  // What is open before the key arrives. The value popup is an open dropdown with no multitrack
  // dialog behind it; multitrack_dropdown has both.
  enum Open { nothing, dialog, multitrack, multitrack_dropdown, pad_view, other_group, popup };
  struct Case {
    const char* code;
    bool ctrl;
    bool shift;
    Open open;
    std::size_t selected;  // afterwards
    // Read from cue 0 alone, whose finished mark is set before the key.
    bool played_marks_cleared;
    bool go;
    int stop_alls;
    int edits;       // cue editor openings
    int text_edits;  // cue text editor openings
    // Checked only in rows with no dialog, multitrack dialog or popup open, since an alert put up
    // beforehand would be visible too.
    bool asks_to_delete;
    bool multi_selection_cleared;
    // Checked only for the dialog and multitrack rows; in the others it is a filler false.
    bool dialog_stays;  // the dialog or multitrack dialog that was open
  };
  // Rows start with cue 1 selected and cues 0 and 1 multi-selected, so ArrowDown must end on 2 and
  // ArrowUp on 0. In the other_group row the shown group is g2 while cue 1 is in the unnamed
  // group: Space plays nothing but still clears the multi-selection. The lower-case keye row shows
  // that key codes are matched by exact case.
  const std::vector<Case> cases = {
      {"ArrowDown", false, false, nothing, 2, false, false, 0, 0, 0, false, true, false},
      {"ArrowDown", false, true, nothing, 2, false, false, 0, 0, 0, false, true, false},
      {"ArrowUp", false, false, nothing, 0, false, false, 0, 0, 0, false, true, false},
      {"ArrowUp", false, true, nothing, 0, false, false, 0, 0, 0, false, true, false},
      {"Escape", false, false, nothing, 1, false, false, 1, 0, 0, false, false, false},
      {"Escape", false, true, nothing, 1, false, false, 1, 0, 0, false, false, false},
      {"Delete", false, false, nothing, 1, false, false, 0, 0, 0, true, false, false},
      {"Backspace", true, false, nothing, 1, false, false, 0, 0, 0, true, false, false},
      {"Backspace", false, false, nothing, 1, false, false, 0, 0, 0, false, false, false},
      {"KeyR", true, false, nothing, 1, true, false, 0, 0, 0, false, false, false},
      {"KeyR", true, true, nothing, 1, true, false, 0, 0, 0, false, false, false},
      {"KeyR", false, false, nothing, 1, false, false, 0, 0, 0, false, false, false},
      {"KeyE", true, false, nothing, 1, false, false, 0, 1, 0, false, false, false},
      {"KeyE", true, true, nothing, 1, false, false, 0, 1, 0, false, false, false},
      {"KeyE", false, false, nothing, 1, false, false, 0, 0, 0, false, false, false},
      {"KeyT", true, false, nothing, 1, false, false, 0, 0, 1, false, false, false},
      {"KeyT", false, false, nothing, 1, false, false, 0, 0, 0, false, false, false},
      {"Space", false, false, nothing, 1, false, true, 0, 0, 0, false, true, false},
      {"Space", true, false, nothing, 1, false, true, 0, 0, 0, false, true, false},
      {"Space", false, false, pad_view, 1, false, false, 0, 0, 0, false, false, false},
      {"Space", false, false, other_group, 1, false, false, 0, 0, 0, false, true, false},
      {"Enter", false, false, nothing, 1, false, false, 0, 0, 0, false, false, false},
      {"keye", true, false, nothing, 1, false, false, 0, 0, 0, false, false, false},
      // An open dialog takes every key: Escape cancels it, Enter answers
      // it, the rest are swallowed.
      {"Escape", false, false, dialog, 1, false, false, 0, 0, 0, false, false, false},
      {"Space", false, false, dialog, 1, false, false, 0, 0, 0, false, false, true},
      {"KeyE", true, false, dialog, 1, false, false, 0, 0, 0, false, false, true},
      {"ArrowDown", false, false, dialog, 1, false, false, 0, 0, 0, false, false, true},
      {"Delete", false, false, dialog, 1, false, false, 0, 0, 0, false, false, true},
      // An open dropdown, popup panel or context menu takes Escape only.
      {"Escape", false, false, popup, 1, false, false, 0, 0, 0, false, false, false},
      {"Escape", false, true, popup, 1, false, false, 0, 0, 0, false, false, false},
      {"Space", false, false, popup, 1, false, true, 0, 0, 0, false, true, false},
      // The multitrack dialog: only Escape acts, first on an open dropdown.
      {"Escape", false, false, multitrack, 1, false, false, 0, 0, 0, false, false, false},
      {"Escape", false, false, multitrack_dropdown, 1, false, false, 0, 0, 0, false, false, true},
      {"Space", false, false, multitrack, 1, false, false, 0, 0, 0, false, false, true},
      {"Delete", false, false, multitrack, 1, false, false, 0, 0, 0, false, false, true},
      {"ArrowUp", false, false, multitrack, 1, false, false, 0, 0, 0, false, false, true},
      {"KeyE", true, false, multitrack, 1, false, false, 0, 0, 0, false, false, true},
      {"KeyR", true, false, multitrack, 1, false, false, 0, 0, 0, false, false, true},
  };
  // One fixture serves all rows, so whatever a row may leave behind has to be reset here before
  // the next key. The context io is not run in this test; the checks read what the handler has
  // done by the time it returns.
  for (const auto& c : cases) {
    SetUp();
    // A Delete row leaves its question open, and an open question would take the key of the next
    // row.
    alerts.hide();
    imports.close_multitrack();
    store->settings.update([&](project::Settings& s) { s.pad_view = c.open == pad_view; });
    store->active_group.set(c.open == other_group ? "g2" : "");
    // Marks every cue as played, since otherwise Ctrl+R would have nothing to clear and its rows
    // could not be told from the rest.
    store->project.update([](model::Project& p) {
      for (auto& cue : p.cues) cue.finished = true;
    });
    store->selected_cue.set(1);
    store->multi_selected.set({0, 1});
    if (c.open == dialog) {
      alerts.show(
          {.title = "Exit", .yes = "Save", .cancel = state::CancelButton::shown},
          [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
    }
    if (c.open == multitrack || c.open == multitrack_dropdown) {
      imports.multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
    }
    // Also puts the flag back to false for the other rows, because the Space row with a popup
    // leaves it true.
    dropdown_open = c.open == multitrack_dropdown || c.open == popup;
    // The records are emptied last, right before the key, so they hold the effects of this row
    // only.
    stop_alls = 0;
    played.clear();
    edited.clear();
    text_edited.clear();
    key(c.code, c.ctrl, c.shift);
    SCOPED_TRACE(std::string(c.code) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : "") +
                 " open " + std::to_string(c.open));
    EXPECT_EQ(store->selected_cue.peek(), c.selected);
    EXPECT_EQ(!store->project.peek().cues[0].finished, c.played_marks_cleared);
    EXPECT_EQ(played, c.go ? std::vector<std::size_t>{1} : std::vector<std::size_t>{});
    EXPECT_EQ(stop_alls, c.stop_alls);
    EXPECT_EQ(edited.size(), static_cast<std::size_t>(c.edits));
    EXPECT_EQ(text_edited.size(), static_cast<std::size_t>(c.text_edits));
    // The editor callbacks must be given the selected cue, index 1. The row says which of the two
    // lists to look in: KeyE fills edited, KeyT fills text_edited.
    if (c.edits + c.text_edits > 0) {
      EXPECT_EQ(c.edits ? edited[0] : text_edited[0], 1u);
    }
    EXPECT_EQ(store->multi_selected.peek().empty(), c.multi_selection_cleared);
    if (c.open == popup) {
      // Only Escape closes the popup; the Space row leaves it open and still plays. Comparing with
      // a std::string compares the text and not the pointers.
      EXPECT_EQ(dropdown_open, c.code != std::string("Escape"));
    } else if (c.open == nothing || c.open == pad_view || c.open == other_group) {
      // No alert was put up in these rows, so a visible one can only be the delete question.
      EXPECT_EQ(alerts.view.peek().visible, c.asks_to_delete);
    } else if (c.open == dialog) {
      EXPECT_EQ(alerts.view.peek().visible, c.dialog_stays);
    } else {
      // The dialog counts as open while multitrack_files holds a value. After Escape on the
      // dropdown row that value is still there, and only the dropdown flag has gone.
      EXPECT_EQ(imports.multitrack_files.peek().has_value(), c.dialog_stays);
      EXPECT_FALSE(dropdown_open);
    }
  }
}

// Plain Escape spares the locked cues and Shift makes the stop include them. Adding Ctrl to Shift
// changes nothing.
TEST_F(KeyFixture, ShiftEscapeStopsTheLockedCuesToo) {
  key("Escape");
  EXPECT_EQ(stopped_locked, playback::LockedCues::spare);
  key("Escape", false, true);
  EXPECT_EQ(stopped_locked, playback::LockedCues::stop);
  key("Escape", true, true);
  EXPECT_EQ(stopped_locked, playback::LockedCues::stop);
}

TEST_F(KeyFixture, TheDeleteQuestionTakesEnterAndEscapeFirst) {
  store->selected_cue.set(1);
  key("Delete");
  // Fatal on failure, because the keys that follow mean something else when no question is open.
  ASSERT_TRUE(alerts.view.peek().visible);
  key("Escape");  // cancels the question, stops nothing
  EXPECT_EQ(stop_alls, 0);
  EXPECT_FALSE(alerts.view.peek().visible);
  key("Delete");
  key("Space");  // swallowed: no GO
  key("Enter");  // deletes: no GO
  // Work that the answer put on io runs here, so the cue count and the stops can be read only
  // afterwards.
  io.run();
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(cue_count(), 2u);
  // Deleting also sends one stop through the control, which is a different path from the stop-all
  // callback.
  EXPECT_EQ(control.stops().size(), 1u);
}

// Index 0 points at nothing in an empty project, so the handler has to check the selection against
// the cue list before it asks.
TEST_F(KeyFixture, DeleteWithoutASelectedCueAsksNothing) {
  store->project.set(model::Project{});
  store->selected_cue.set(0);
  key("Delete");
  key("Backspace", true);
  EXPECT_FALSE(alerts.view.peek().visible);
}

TEST_F(KeyFixture, EscapeClosesTheMultitrackDialogAndItsTargetOnly) {
  imports.multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
  imports.multitrack_target_cue.set("cue-1");
  // An import source is kept in the same store as the multitrack state. Closing the dialog clears
  // the files and the target cue but must leave this one alone.
  imports.import_project.set(state::ImportedProject{});
  store->selected_cue.set(1);
  for (const char* code : {"Space", "Delete", "ArrowUp", "ArrowDown"}) key(code);
  EXPECT_TRUE(played.empty());
  EXPECT_FALSE(alerts.view.peek().visible);
  EXPECT_EQ(store->selected_cue.peek(), 1u);
  key("Escape");
  EXPECT_EQ(stop_alls, 0);
  EXPECT_FALSE(imports.multitrack_files.peek().has_value());
  EXPECT_FALSE(imports.multitrack_target_cue.peek().has_value());
  EXPECT_TRUE(imports.import_project.peek().has_value());
  // With the dialog gone, the same key falls through to its usual meaning and stops playback.
  key("Escape");
  EXPECT_EQ(stop_alls, 1);
}

// A string or a number in place of a JSON boolean counts as not pressed and must not throw. KeyR
// then arrives as a plain key, which does nothing, so the mark on cue 0 stays.
TEST_F(KeyFixture, OddModifiersReadAsFalse) {
  store->project.update([](model::Project& p) { p.cues[0].finished = true; });
  handle_main_window_message({{"type", "keydown"}, {"code", "KeyR"}, {"ctrl", "yes"}}, links);
  handle_main_window_message({{"type", "keydown"}, {"code", "KeyR"}, {"ctrl", 1}}, links);
  EXPECT_TRUE(store->project.peek().cues[0].finished);
}

TEST_F(KeyFixture, SpaceEndsTheMultiSelectionAndPlaysTheSelectedCue) {
  store->selected_cue.set(1);
  store->multi_selected.set({0, 1});
  key("Space");
  EXPECT_TRUE(store->multi_selected.peek().empty());
  // Only the selected cue plays; cue 0 was in the multi-selection too and stays silent.
  EXPECT_EQ(played, (std::vector<std::size_t>{1}));
}

TEST_F(KeyFixture, SpaceOutsideTheShownGroupOnlyClearsTheMultiSelection) {
  // Cue 0 belongs to the unnamed group, so it is not among the cues shown once g2 is active.
  store->selected_cue.set(0);
  store->active_group.set("g2");
  store->multi_selected.set({2});
  key("Space");
  EXPECT_TRUE(store->multi_selected.peek().empty());
  EXPECT_TRUE(played.empty());
}

// Unlike a selection outside the shown group, the pad view leaves the multi-selection as it was:
// both entries are still there afterwards.
TEST_F(KeyFixture, SpaceInThePadViewDoesNothing) {
  store->settings.update([](project::Settings& s) { s.pad_view = true; });
  store->multi_selected.set({0, 1});
  key("Space");
  EXPECT_EQ(store->multi_selected.peek().size(), 2u);
  EXPECT_TRUE(played.empty());
}

TEST_F(KeyFixture, AnOpenDialogOrMultitrackDialogTakesTheKeyFirst) {
  alerts.show(
      {.title = "Delete cue", .yes = "Delete"},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
  key("Space");
  EXPECT_TRUE(played.empty());
  alerts.hide();
  imports.multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
  key("Space");
  EXPECT_TRUE(played.empty());
  key("Escape");
  EXPECT_FALSE(imports.multitrack_files.peek().has_value());
  // The same key that was swallowed twice now plays, which shows that the open dialogs were what
  // held it back.
  key("Space");
  EXPECT_EQ(played.size(), 1u);
}

// One Escape does one thing. The first finds the dropdown open and closes it, the second finds it
// closed and takes the dialog, and neither reaches the stop-all.
TEST_F(KeyFixture, InTheMultitrackDialogTheFirstEscapeClosesTheDropdownTheNextTheDialog) {
  imports.multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
  dropdown_open = true;
  key("Escape");
  EXPECT_TRUE(imports.multitrack_files.peek().has_value());
  key("Escape");
  EXPECT_FALSE(imports.multitrack_files.peek().has_value());
  EXPECT_EQ(stop_alls, 0);
}

TEST_F(KeyFixture, OddMessagesAreIgnoredAndTheCueTextScrollEndsThePendingScroll) {
  store->pending_scroll_into_view_after_cue_text.set(true);
  // In turn: not an object, a code that is not a string, a key release, and a message without a
  // type. None may throw, play a cue or touch the pending scroll.
  for (const auto& m :
       {nlohmann::json(3), nlohmann::json{{"type", "keydown"}, {"code", 7}},
        nlohmann::json{{"type", "keyup"}, {"code", "Space"}}, nlohmann::json{{"code", "Space"}}}) {
    handle_main_window_message(m, links);
  }
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(store->pending_scroll_into_view_after_cue_text.peek());
  // This message type alone, with no further fields, ends the pending scroll.
  handle_main_window_message({{"type", "cueTextDidScroll"}}, links);
  EXPECT_FALSE(store->pending_scroll_into_view_after_cue_text.peek());
}

// A held Space: the keyboard repeats the keydown about every 33 ms. Only
// the press is a GO; the 250 ms guard would let a repeat through in each
// interval and walk the held key down the list. A held Escape stops once.
TEST_F(KeyFixture, AHeldSpaceIsOneGoAndAHeldEscapeOneStop) {
  state::GlobalRowPlayback rows{store};
  timecode::ClockRegistry clocks;
  const auto start = std::chrono::steady_clock::now();
  // A hand-driven clock. The play path reads it through go.now, so the guard sees simulated time
  // and the test never sleeps.
  auto now = start;
  // A copy with only the play callback replaced. The stop-all callback is still the fixture's, so
  // stop_alls goes on counting.
  MainKeyLinks held = links;
  held.play_selected = [&](std::size_t cue) {
    // The spawned work runs after this callback has returned, so cue is captured by value; what is
    // captured by reference lives in the test body and outlasts the run.
    runtime::spawn(io.get_executor(), [&, cue](std::stop_token) {
      return keyboard_go(
          store,
          [&] {
            state::GoLinks go(control, rows, clocks);
            go.now = [&] { return now; };
            return go;
          },
          cue);
    });
  };
  store->selected_cue.set(0);
  // With a 250 ms guard alone, the presses at 0, 264 and 528 ms would each pass and play three
  // cues. Only the first carries repeat false, so one play is expected.
  for (int repeat = 0; repeat < 18; ++repeat) {  // 0 ms to 561 ms
    now = start + repeat * std::chrono::milliseconds(33);
    handle_main_window_message({{"type", "keydown"}, {"code", "Space"}, {"repeat", repeat > 0}},
                               held);
    // A context that has run out of work is stopped, and run would return at once without this
    // restart.
    io.restart();
    io.run();
  }
  EXPECT_EQ(control.plays(), (std::vector<Play>{{0, std::nullopt, 0.0}}));
  // The one GO moved the selection from cue 0 to cue 1; a repeat that got through would have moved
  // it further.
  EXPECT_EQ(store->selected_cue.peek(), 1u);
  // Released and pressed again past the guard: the next cue.
  now += std::chrono::milliseconds(300);
  // The clock now stands at 561 + 300 = 861 ms, and repeat is false, so this counts as a new press
  // and plays the next cue.
  handle_main_window_message({{"type", "keydown"}, {"code", "Space"}, {"repeat", false}}, held);
  io.restart();
  io.run();
  EXPECT_EQ(control.plays().size(), 2u);
  EXPECT_EQ(store->selected_cue.peek(), 2u);

  for (int repeat = 0; repeat < 10; ++repeat) {
    handle_main_window_message({{"type", "keydown"}, {"code", "Escape"}, {"repeat", repeat > 0}},
                               held);
  }
  EXPECT_EQ(stop_alls, 1);
}

// Works on real files, because dropped projects are read from disk. The process id in the folder
// name keeps test processes that run side by side apart.
struct DropFixture : ::testing::Test {
  std::shared_ptr<state::GlobalStore> store = make_store();
  state::ImportStore imports;
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-drop-" + std::to_string(getpid()));

  void SetUp() override {
    // An earlier process with the same id may have left files here.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* name : {"a", "b"}) {
      model::Project source;
      model::Cue cue;
      cue.id = name;
      cue.name = name;
      source.cues.push_back(cue);
      // A fatal failure in SetUp makes the framework skip the test body, so no test runs on
      // missing project files.
      ASSERT_TRUE(project::save_project(source, dir / (std::string(name) + ".qvproject")));
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test reads it.
    std::ofstream(dir / "bad.qvproject") << "not a project";
    // Four bytes are no playable audio. The drop tests look only at the cues made from the names,
    // and the upper-case extension has to count as audio too.
    for (const char* name : {"one.wav", "two.WAV"}) std::ofstream(dir / name) << "RIFF";
  }
  std::string at(const char* name) const { return (dir / name).string(); }
  std::vector<std::string> cue_names() const {
    std::vector<std::string> names;
    for (const auto& cue : store->project.peek().cues) names.push_back(cue.name);
    return names;
  }
};

// The project lies between the audio files on purpose: it becomes the import source, and the cues
// keep the drop order, named by file stem.
TEST_F(DropFixture, OneProjectAndTwoAudioFilesGiveTwoCuesAndAnImportSource) {
  drop_files_on_cue_list(*store, imports, {at("one.wav"), at("a.qvproject"), at("two.WAV")});
  EXPECT_EQ(cue_names(), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(imports.import_project.peek().has_value());
  EXPECT_EQ(imports.import_project.peek()->path, dir / "a.qvproject");
}

// The second path has its extension in upper case and still must not turn into a cue. The loaded
// project is told by its one cue, named a.
TEST_F(DropFixture, OfTwoProjectsOnlyTheFirstLoadsAndNeitherBecomesACue) {
  drop_files_on_cue_list(*store, imports, {at("a.qvproject"), at("b.QVPROJECT")});
  EXPECT_TRUE(cue_names().empty());
  ASSERT_TRUE(imports.import_project.peek().has_value());
  ASSERT_EQ(imports.import_project.peek()->project.cues.size(), 1u);
  EXPECT_EQ(imports.import_project.peek()->project.cues[0].name, "a");
}

// The bad file comes first, so a drop that gave up at the first error would yield no cues.
TEST_F(DropFixture, AnUnreadableProjectIsNotifiedAndTheOtherFilesStillBecomeCues) {
  drop_files_on_cue_list(*store, imports, {at("bad.qvproject"), at("one.wav"), at("two.WAV")});
  EXPECT_EQ(cue_names(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(imports.import_project.peek().has_value());
  const auto& notes = store->notifications.peek();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, state::NotificationLevel::error);
  // Only the fixed start of the message is compared; the rest may vary with the reason.
  EXPECT_TRUE(notes[0].message.starts_with("Failed to load project for import: "))
      << notes[0].message;
}

// No picker is ever shown here: every question is cancelled.
class NoPicker final : public state::ProjectFileDialogs {
 public:
  runtime::Task<std::optional<std::filesystem::path>> pick_project(
      std::optional<std::filesystem::path>) override {
    co_return std::nullopt;
  }
  runtime::Task<std::optional<std::filesystem::path>> pick_save_path(
      std::optional<std::filesystem::path>, std::string) override {
    co_return std::nullopt;
  }
};

// The whole window on a headless page over a show session on the Virtual
// host. Its mount reports itself once, with handed-over files already taken
// (the program sets UI_READY there and from then on hands files to
// `open_file`); the start-up task gives the unsaved show a new project; a
// handed-over file opens; the focus overlay covers the page only while the
// window lacks the focus.
TEST(MainWindowMount, ReportsTheMountOnceThenOpensHandedOverFilesAndShowsTheOverlayUnfocused) {
  using namespace std::chrono_literals;
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-mount-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  model::Project handed;
  handed.cues.push_back(model::Cue{});
  handed.cues[0].id = "handed";
  handed.cues[0].name = "Handed over";
  ASSERT_TRUE(project::save_project(handed, dir / "handed.qvproject"));

  runtime::asio::io_context io;
  auto store = make_store();
  // The pool and the picker are handed to links as bare addresses, so they are declared before
  // links and outlive it.
  runtime::BlockingPool pool(1);
  NoPicker picker;
  auto session = std::make_shared<show::ShowSession>(
      store, io.get_executor(), show::SessionOptions{.hosts = {.use_pulse = false}});
  auto links = std::make_shared<MainWindowLinks>();
  links->store = store;
  links->session = session;
  links->ui = io.get_executor();
  links->pool = &pool;
  links->dialogs = &picker;
  int mounts = 0;
  bool took_files_at_mount = false;
  // Set before the mount, since it fires during it. It notes whether open_file was already in
  // place at that moment.
  links->mounted = [&] {
    ++mounts;
    took_files_at_mount = static_cast<bool>(links->open_file);
  };
  // Runs io in slices of 5 ms until the condition holds, for 30 s at most. The condition is asked
  // once more at the end, so the result is its final state and not merely whether time ran out.
  const auto settle_until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
    }
    return done();
  };

  // Has to exist before the mount, or the start line the test waits for could be logged unseen.
  log::Capture logs;
  core::Renderer renderer{io.get_executor()};
  auto page = std::make_shared<core::HeadlessPage>();
  auto root = renderer.mount(page, main_window(MainWindowProps{links}));
  // Checked before io has run at all, so the report must come from within the mount call itself.
  EXPECT_EQ(mounts, 1);
  EXPECT_TRUE(took_files_at_mount);
  ASSERT_TRUE(settle_until([&] { return logs.contains("main window started"); }));
  EXPECT_EQ(store->project_path.peek(), std::filesystem::path());
  EXPECT_TRUE(store->project.peek().cues.empty());

  // The open question first, though nothing was edited: "No" opens without
  // saving.
  links->open_file(dir / "handed.qvproject");
  // Looks the button up by its text, as a card can hold several. It searches anew on each call
  // because the card appears only after io has run.
  const auto no_button = [&]() -> std::optional<core::NodeId> {
    for (core::NodeId b : page->query(".alert-card button")) {
      if (page->text_content(b) == "No") return b;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(settle_until([&] { return no_button().has_value(); }));
  page->fire(*no_button(), core::EventType::click, core::PointerEvent{});
  // The path is the sign that the handed-over project has been taken in, so the cues are read only
  // after it.
  ASSERT_TRUE(settle_until([&] { return store->project_path.peek() == dir / "handed.qvproject"; }));
  ASSERT_EQ(store->project.peek().cues.size(), 1u);
  EXPECT_EQ(store->project.peek().cues[0].name, "Handed over");

  // Gives an empty string when there is no overlay node, which lets the waits below treat gone and
  // empty alike.
  const auto overlay = [&] {
    auto node = page->query_one(".focus-overlay");
    return node ? page->text_content(*node) : std::string();
  };
  EXPECT_EQ(overlay(), "");
  store->main_window_focused.set(false);
  ASSERT_TRUE(settle_until([&] { return !overlay().empty(); }));
  // The words run together because text content joins the overlay's pieces without a space between
  // them.
  EXPECT_EQ(overlay(), "Window not in focusShortcuts won't work!");
  store->main_window_focused.set(true);
  ASSERT_TRUE(settle_until([&] { return overlay().empty(); }));
  // Counted again after the project and the focus have changed: updates to the page must not
  // report another mount.
  EXPECT_EQ(mounts, 1);

  // The window is taken down first, while the session it uses is still running.
  root.reset();
  auto stopping =
      runtime::spawn(io.get_executor(), [&](std::stop_token) { return session->stop(); });
  // The stop has to finish here, because it was spawned with references to locals that are about
  // to go away.
  ASSERT_TRUE(settle_until([&] { return stopping.is_finished(); }));
  std::filesystem::remove_all(dir);
}

// The start is told done only once the selected cue's files are open and
// filled, so the first GO after it opens nothing; before, the tick's first
// keep pass began a tick period after the log line.
TEST(MainWindowMount, TheStartIsToldDoneOnceTheSelectedCueIsPrepared) {
  using namespace std::chrono_literals;
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-ready-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The cue needs a real audio file to open, so a missing tool ends the test here with a clear
  // reason.
  ASSERT_TRUE(window_tests::make_tone(dir / "tone.wav", 0.5, 1.0)) << "ffmpeg made no tone";
  model::Project show;
  model::Output output;
  output.id = "o1";
  output.name = "Main";
  output.type = "Virtual";
  // Names the device with id stage that is added to the virtual host further down; the two have to
  // match.
  output.device = "virtual:stage";
  show.outputs = {output};
  show.cues = {window_tests::tone_cue(dir / "tone.wav", "o1", window_tests::kToneRateHz)};
  ASSERT_TRUE(project::save_project(show, dir / "show.qvproject"));

  runtime::asio::io_context io;
  auto store = make_store();
  runtime::BlockingPool pool(1);
  NoPicker picker;
  auto session = std::make_shared<show::ShowSession>(
      store, io.get_executor(), show::SessionOptions{.hosts = {.use_pulse = false}});
  // Added before the mount so that the show's output finds its device when the start-up opens the
  // project.
  session->hosts().virtual_host().add_device(window_tests::real_time_device("stage", "Stage", 2));
  auto links = std::make_shared<MainWindowLinks>();
  links->store = store;
  links->session = session;
  links->ui = io.get_executor();
  links->pool = &pool;
  links->dialogs = &picker;
  // Gives the start-up task a file, so it opens this show where the test above got a new, empty
  // project.
  links->take_startup_file = [&] { return std::optional(dir / "show.qvproject"); };
  const auto settle_until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
    }
    return done();
  };

  log::Capture logs;
  core::Renderer renderer{io.get_executor()};
  auto page = std::make_shared<core::HeadlessPage>();
  auto root = renderer.mount(page, main_window(MainWindowProps{links}));
  // No further wait follows on purpose: the checks below must already hold when the line is
  // logged, and settling any longer would hide a start that reports too early.
  ASSERT_TRUE(settle_until([&] { return logs.contains("main window started"); }));
  ASSERT_EQ(store->project.peek().cues.size(), 1u);
  EXPECT_EQ(store->project.peek().cues[0].analyzing, 0u) << "a GO now would be refused";
  // The show has a single cue, so one entry in ahead means that cue has been prepared.
  EXPECT_EQ(session->scheduler().ahead.size(), 1u) << "the start ended before the cue was prepared";

  // Same order as in the test above: unmount, let the session's stop run to its end, then remove
  // the files.
  root.reset();
  auto stopping =
      runtime::spawn(io.get_executor(), [&](std::stop_token) { return session->stop(); });
  ASSERT_TRUE(settle_until([&] { return stopping.is_finished(); }));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::ui::windows
