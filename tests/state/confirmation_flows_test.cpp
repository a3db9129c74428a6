/*
 * Checks the flows that ask before something is deleted, renamed, replaced or closed. A confirm_
 * function puts a question into alerts_, the test inspects it through view(), and answer() emits a
 * result and runs the event loop so that the chosen action can finish. Effects are then read from
 * the store, the playback and dialog fakes, or files in folder_. The flows work asynchronously on
 * the shared ui_ context, so a test that checks an effect without letting the loop run would see
 * the old state.
 */
#include "state/confirmation_flows.h"

#include <gtest/gtest.h>

#include <fstream>

#include "project/project_file.h"
#include "state/cue_list_commands.h"
#include "state/removal_confirmations.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using testing::StoreTest;

class ConfirmationFlows : public StoreTest {
 protected:
  // Answers the open question and runs what the answer does.
  void answer(AlertResult result) {
    // Runs what is already queued, so the question's own task gets its turn before the answer
    // arrives.
    settle();
    alerts_.emit(result);
    // One action may pass through several tasks and timers, each queuing the next. Fifty rounds of
    // at most 10 ms give such a chain up to about half a second; a round ends early when the
    // context has no work left.
    for (int i = 0; i < 50; ++i) settle_with_timers();
  }
  void settle_with_timers() {
    // As with any io_context that ran dry, restart() is needed before it runs again. run_for then
    // waits for timers that fall due within the 10 ms, which a plain poll would not do.
    ui_.restart();
    ui_.run_for(std::chrono::milliseconds(10));
  }
  const AlertView& view() const { return alerts_.view.peek(); }
  // An edit since the project was last saved or opened.
  void edit() {
    store_->project.update([](model::Project& p) {
      // The id comes from the current number of tags: the first edit of a project without tags
      // adds "t0", the next "t1".
      p.tags.push_back({.id = "t" + std::to_string(p.tags.size()), .name = "edit"});
    });
  }

  // Uses the ui_ context inherited from the base fixture, which is constructed before this member.
  AlertStore alerts_{ui_.get_executor()};
};

TEST_F(ConfirmationFlows, QuestionsCarryTheirExactTexts) {
  struct Case {
    AlertQuestion question;
    std::string title, content, yes;
    AlertButtonVariant variant;
    std::optional<std::string> no;
  };
  const auto danger = AlertButtonVariant::Danger;
  const auto submit = AlertButtonVariant::Submit;
  const std::string save_first = "Do you wish to save your current project?";
  // One cue is asked about in the singular without a number, several with their count. The
  // removals offer only Delete and Cancel, while the save questions add a "No" that goes on
  // without saving.
  const Case cases[] = {
      {delete_cues_question(1), "Delete cue", "Are you sure you want to delete this cue?", "Delete",
       danger, std::nullopt},
      {delete_cues_question(3), "Delete cues", "Are you sure you want to delete 3 cues?", "Delete",
       danger, std::nullopt},
      {remove_track_question(), "Delete Track", "Are you sure you want to delete this track?",
       "Delete", danger, std::nullopt},
      {remove_output_question(), "Delete Output", "Are you sure you want to delete this output?",
       "Delete", danger, std::nullopt},
      {remove_control_device_question(), "Delete Control Device",
       "Are you sure you want to delete this control device?", "Delete", danger, std::nullopt},
      {remove_timecode_source_question(), "Delete Timecode Source",
       "Are you sure you want to delete this timecode source?", "Delete", danger, std::nullopt},
      {new_project_question(), "New project", save_first, "Save", submit, "No"},
      {open_project_question(), "Open project", save_first, "Save", submit, "No"},
      {quit_question(), "Exit", "Would you like to save changes before exiting?", "Save", submit,
       "No"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.question.title, c.title);
    EXPECT_EQ(c.question.content, c.content);
    EXPECT_EQ(c.question.yes, c.yes);
    EXPECT_EQ(c.question.yes_variant, c.variant) << c.title;
    EXPECT_EQ(c.question.no, c.no) << c.title;
    EXPECT_EQ(c.question.cancel, CancelButton::shown) << c.title;
  }
}

TEST_F(ConfirmationFlows, DeletingThreeSelectedCuesRemovesThemHighestFirstAndSelectsTheOldPlace) {
  set_numbered_cues(5);
  store_->multi_selected.set({1, 4, 2});
  store_->selected_cue.set(4);
  // Cue 4 belongs to the multi-selection, so the request covers the whole selection of three.
  confirm_delete_cue(store_, alerts_, playback_, 4);
  EXPECT_EQ(view().title, "Delete cues");
  EXPECT_EQ(view().content, "Are you sure you want to delete 3 cues?");
  EXPECT_EQ(cue_ids().size(), 5u) << "nothing goes while the question is open";

  answer(AlertResult::Yes);
  // The selection was given as 1, 4, 2 but is worked off from the highest index down. Removing 4
  // leaves 2 and 1 where they were; going upwards would shift the later ones.
  EXPECT_EQ(playback_.stopped_cues(), (std::vector<std::size_t>{4, 2, 1}));
  EXPECT_EQ(cue_ids(), (std::vector<std::string>{"c0", "c3"}));
  // Only c0 and c3 are left, so the last valid index is 1 and the old place 4 is brought down to
  // it.
  EXPECT_EQ(store_->selected_cue.peek(), 1u) << "old place 4, clamped";
  EXPECT_TRUE(store_->multi_selected.peek().empty());
}

TEST_F(ConfirmationFlows, DeletingACueOutsideTheMultiSelectionDeletesOnlyIt) {
  set_numbered_cues(5);
  store_->multi_selected.set({1, 2, 3});
  // Cue 0 is not one of the selected cues 1 to 3, so the selection is ignored and the singular
  // question appears.
  confirm_delete_cue(store_, alerts_, playback_, 0);
  EXPECT_EQ(view().content, "Are you sure you want to delete this cue?");
  answer(AlertResult::Yes);
  EXPECT_EQ(cue_ids(), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
}

TEST_F(ConfirmationFlows, DeleteRemovesTheCuesAskedAboutEvenAfterTheListMoved) {
  set_numbered_cues(4);
  confirm_delete_cue(store_, alerts_, playback_, 2);
  move_cue(*store_, 2, 0);  // c2 moves to the top while the question is open
  answer(AlertResult::Yes);
  EXPECT_EQ(cue_ids(), (std::vector<std::string>{"c0", "c1", "c3"}));
  // The list was c2, c0, c1, c3 when the answer came. The stop goes to c2's new index 0, which
  // shows that the cue is found again at the answer and not by the index 2 from the question.
  EXPECT_EQ(playback_.stopped_cues(), std::vector<std::size_t>{0});
}

TEST_F(ConfirmationFlows, DeleteSkipsACueRemovedWhileTheSchedulerWasBusy) {
  set_numbered_cues(3);
  store_->multi_selected.set({0, 1});
  confirm_delete_cue(store_, alerts_, playback_, 1);
  // Holds the stop back so that the list can change in the middle of the deletion, between
  // stopping a cue and erasing it.
  playback_.hold_stops = true;
  answer(AlertResult::Yes);
  // c1 is being stopped; meanwhile c0 is deleted by someone else.
  store_->project.update([](model::Project& p) { p.cues.erase(p.cues.begin()); });
  // With c0 gone the list is c1, c2, so the index 1 that c1 had now belongs to c2. Erasing by the
  // old index would take the wrong cue.
  playback_.release();
  for (int i = 0; i < 10; ++i) settle();
  // Lets through a further stop, should the flow have asked for one after the first was released.
  playback_.release();
  for (int i = 0; i < 10; ++i) settle();
  EXPECT_EQ(cue_ids(), std::vector<std::string>{"c2"});
}

TEST_F(ConfirmationFlows, DeletingTheOnlyCueLeavesIndexZeroAndCancelKeepsTheCue) {
  set_numbered_cues(1);
  confirm_delete_cue(store_, alerts_, playback_, 0);
  answer(AlertResult::Cancel);
  EXPECT_EQ(cue_ids().size(), 1u);
  confirm_delete_cue(store_, alerts_, playback_, 0);
  answer(AlertResult::Yes);
  EXPECT_TRUE(cue_ids().empty());
  // With an empty list there is no last index to clamp to, and count minus one would wrap around
  // for an unsigned index; the selection rests at 0.
  EXPECT_EQ(store_->selected_cue.peek(), 0u);
}

TEST_F(ConfirmationFlows, ASecondQuestionDropsTheFirstAction) {
  int first = 0, second = 0;
  confirm_remove_output(alerts_, [&]() -> runtime::Task<void> {
    ++first;
    co_return;
  });
  // Gives the first question time to start waiting, so the second has to push it out. Its action
  // must then stay unrun for good, even though the answer is Yes.
  settle();
  confirm_remove_track(alerts_, [&]() -> runtime::Task<void> {
    ++second;
    co_return;
  });
  answer(AlertResult::Yes);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ConfirmationFlows, RenameGroupTrimsAndIgnoresABlankName) {
  store_->project.update([](model::Project& p) { p.groups = {{"g1", "Drums", 0}}; });
  // The order of the pairs counts, because both rounds work on the same group. The blank name
  // leaves "Drums" in place, so the second round starts from it and ends with the trimmed "Brass".
  for (auto [typed, expected] : {std::pair{"   ", "Drums"}, std::pair{"  Brass ", "Brass"}}) {
    confirm_rename_group(store_, alerts_, "g1");
    EXPECT_EQ(view().input, store_->project.peek().groups[0].name);
    // Stands in for typing: the flow reads the name from the view when the answer comes.
    alerts_.view.update([&](AlertView& v) { v.input = typed; });
    answer(AlertResult::Yes);
    EXPECT_EQ(store_->project.peek().groups[0].name, expected);
  }
}

TEST_F(ConfirmationFlows, NewGroupProposesTheFirstFreeNumber) {
  auto groups = [](std::vector<std::string> names) {
    std::vector<model::Group> out;
    for (auto& n : names) out.push_back({n, n, 0});
    return out;
  };
  // The lowest gap is filled: 1 and 3 are taken, so 2 is proposed and not 4. The comparison minds
  // upper and lower case, so "group 1" below does not occupy "Group 1".
  EXPECT_EQ(propose_group_name(groups({"Group 1", "Group 3"})), "Group 2");
  EXPECT_EQ(propose_group_name(groups({"group 1"})), "Group 1");
  EXPECT_EQ(propose_group_name(groups({})), "Group 1");

  std::vector<std::string> added;
  confirm_add_group(*store_, alerts_, [&](std::string name) { added.push_back(name); });
  EXPECT_EQ(view().title, "New Group");
  EXPECT_EQ(view().input, "Group 1");
  answer(AlertResult::Yes);
  EXPECT_EQ(added, std::vector<std::string>{"Group 1"});
}

TEST_F(ConfirmationFlows, NewProjectSaveWithThePickerClosedKeepsTheProject) {
  set_cues({cue("current")});
  confirm_new_project(links(), alerts_);
  // The project has no path yet, so Save has to open the picker. It closes without a choice,
  // nothing is saved, and the flow must stop there: no cue is lost and playback is not stopped.
  answer(AlertResult::Yes);
  EXPECT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(cue_ids(), std::vector<std::string>{"current"});
  EXPECT_EQ(playback_.stop_alls().size(), 0u);

  confirm_new_project(links(), alerts_);
  answer(AlertResult::No);
  EXPECT_TRUE(cue_ids().empty());
  EXPECT_EQ(store_->project.peek().settings.name, "New Project");
}

TEST_F(ConfirmationFlows, OpenFromARecentPathWithNoOpensWithoutAPicker) {
  model::Project p;
  p.cues.push_back(cue("recent"));
  const auto path = folder_ / "recent.qvproject";
  ASSERT_TRUE(project::save_project(p, path));
  // Leaves an unsaved change, which No gives up; the path passed in takes the place of the picker.
  edit();
  confirm_open_project(links(), alerts_, path);
  answer(AlertResult::No);
  EXPECT_TRUE(dialogs_.calls.empty());
  EXPECT_EQ(cue_ids(), std::vector<std::string>{"recent"});
}

TEST_F(ConfirmationFlows, QuitExitsOnlyWhenSavedOrDeclined) {
  // A plain file where a folder is needed: writing to file/show.qvproject must fail, since its
  // parent is not a directory.
  std::ofstream(folder_ / "file") << "x";
  struct Case {
    std::string name;
    std::string key;  // the answer, as a key or a button
    std::filesystem::path project_path;
    bool exits;
  };
  const Case cases[] = {
      {"Enter saves, then exits", "Enter", folder_ / "show.qvproject", true},
      {"save picker closed", "Save", {}, false},
      {"failed write", "Save", folder_ / "file" / "show.qvproject", false},
      {"No", "No", {}, true},
      {"Escape", "Escape", folder_ / "show.qvproject", false},
  };
  for (const Case& c : cases) {
    store_->project_path.set(c.project_path);
    bool exited = false;
    confirm_quit(links(), alerts_, [&] { exited = true; });
    if (c.key == "Save") {
      answer(AlertResult::Yes);
    } else if (c.key == "No") {
      answer(AlertResult::No);
    } else {
      // Enter and Escape take the keyboard route and not emit, so the key must be consumed and
      // still lead to the same save or cancel.
      EXPECT_TRUE(alerts_.consume_keydown_when_modal(c.key));
      for (int i = 0; i < 20; ++i) settle_with_timers();
    }
    EXPECT_EQ(exited, c.exits) << c.name;
  }
  // The Enter round wrote this file. The Escape round uses the same path but only cancels, so it
  // neither adds nor removes anything.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "show.qvproject"));
}

TEST_F(ConfirmationFlows, ASecondQuitRequestReplacesTheQuestionAndOnlyItsAnswerActs) {
  int first = 0;
  int second = 0;
  confirm_quit(links(), alerts_, [&] { ++first; });
  confirm_quit(links(), alerts_, [&] { ++second; });
  EXPECT_EQ(view().title, "Exit");
  answer(AlertResult::No);
  // The first No already closed the question, so this one finds none to answer. Without that rule
  // `second` would reach 2.
  answer(AlertResult::No);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ConfirmationFlows, TagGroupAndSettingsQuestionsActOnlyOnYes) {
  store_->project.update([](model::Project& p) {
    p.tags = {{"t1", "Encore", false}};
    p.groups = {{"g1", "Drums", 0}};
  });
  store_->settings.update([](project::Settings& s) { s.target_loudness = -16.0; });

  confirm_remove_tag(store_, alerts_, "t1");
  EXPECT_EQ(view().title, "Remove Tag");
  answer(AlertResult::Cancel);
  EXPECT_EQ(store_->project.peek().tags.size(), 1u);
  confirm_remove_tag(store_, alerts_, "t1");
  answer(AlertResult::Yes);
  EXPECT_TRUE(store_->project.peek().tags.empty());

  confirm_delete_group(store_, alerts_, "g1");
  EXPECT_EQ(view().content,
            "Are you sure you want to delete this group? Its cues will be ungrouped.");
  answer(AlertResult::Yes);
  EXPECT_TRUE(store_->project.peek().groups.empty());

  confirm_reset_settings(store_, alerts_);
  EXPECT_EQ(view().yes, "Reset");
  answer(AlertResult::Yes);
  // Compared with a default-constructed Settings and not with a fixed number, so the check follows
  // the default if it changes. The reset must also be saved, which the next line looks for.
  EXPECT_EQ(store_->settings.peek().target_loudness, project::Settings{}.target_loudness);
  EXPECT_FALSE(saved_settings_.empty());
}

// Quitting asks every time, whatever was saved: a close button pressed by
// mistake mid-show must not end it. The show goes on under the question.
TEST_F(ConfirmationFlows, EveryQuitAsksEvenRightAfterASaveOrAnOpen) {
  // A running total over the whole test, so each check also proves that no earlier question acted
  // late.
  int exits = 0;
  const auto quit_and_answer = [&](AlertResult result) {
    confirm_quit(links(), alerts_, [&] { ++exits; });
    // The flow gets a few rounds before the checks, so one that skipped the question and exited
    // would be noticed here.
    for (int i = 0; i < 5; ++i) settle_with_timers();
    EXPECT_TRUE(view().visible);
    EXPECT_EQ(view().title, "Exit");
    answer(result);
  };
  // Guards the point of the test: without changes to save, a flow that asked only when needed
  // would stay silent in the next step.
  ASSERT_FALSE(project_has_changes(*store_));
  quit_and_answer(AlertResult::Cancel);  // the store's first, empty project
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(view().visible);

  set_cues({cue("one")});
  store_->project_path.set(folder_ / "show.qvproject");
  EXPECT_TRUE(run(save_project(links())));
  ASSERT_FALSE(project_has_changes(*store_));
  quit_and_answer(AlertResult::Cancel);  // Ctrl+Q right after the save
  EXPECT_EQ(exits, 0);
  quit_and_answer(AlertResult::No);
  EXPECT_EQ(exits, 1);
  // Covers every step so far, the accepted quit included, not only the questions that were
  // cancelled.
  EXPECT_TRUE(playback_.calls.empty()) << "the question stops nothing";

  confirm_open_project(links(), alerts_, folder_ / "show.qvproject");
  answer(AlertResult::No);
  ASSERT_FALSE(project_has_changes(*store_));
  quit_and_answer(AlertResult::Yes);  // right after the open: saved again, then exits
  EXPECT_EQ(exits, 2);
}

// New, Open, Open Recent and a file handed over by the system ask every
// time, also right after a save or an open; the show is replaced only once
// the answer allows it.
TEST_F(ConfirmationFlows, NewAndOpenAskEvenRightAfterASaveOrAnOpen) {
  const auto asked = [&](const std::string& title) {
    for (int i = 0; i < 5; ++i) settle_with_timers();
    EXPECT_TRUE(view().visible) << title;
    EXPECT_EQ(view().title, title);
    EXPECT_EQ(view().content, "Do you wish to save your current project?");
    EXPECT_EQ(view().yes, "Save");
    EXPECT_EQ(view().no, "No");
  };
  const auto path = folder_ / "show.qvproject";
  set_cues({cue("one")});
  store_->project_path.set(path);
  ASSERT_TRUE(run(save_project(links())));
  ASSERT_FALSE(project_has_changes(*store_));

  confirm_new_project(links(), alerts_);
  asked("New project");
  answer(AlertResult::Cancel);
  ASSERT_EQ(cue_ids(), std::vector<std::string>{"one"}) << "Cancel replaces nothing";

  // The mark exists only in memory, which makes it a probe: if it is gone after No, the project
  // was really read from the file again. Had the flow skipped the already open path, the mark
  // would still be there.
  store_->project.update([](model::Project& p) { p.cues[0].finished = true; });  // not in the file
  confirm_open_project(links(), alerts_, path);  // Open Recent, or a file from the system
  asked("Open project");
  answer(AlertResult::No);
  EXPECT_FALSE(store_->project.peek().cues.at(0).finished) << "the file was opened again";
  EXPECT_TRUE(dialogs_.calls.empty());

  // Without a path the same flow must open the picker after the answer, which gives the first
  // dialog call of this test.
  confirm_open_project(links(), alerts_, std::nullopt);  // right after the open
  asked("Open project");
  answer(AlertResult::No);
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].kind, "open");

  confirm_new_project(links(), alerts_);
  asked("New project");
  answer(AlertResult::Yes);  // saved to its path, then replaced
  EXPECT_TRUE(cue_ids().empty());
  EXPECT_EQ(store_->project.peek().settings.name, "New Project");
  // Still the one call from the open above, so the count would show a save that went through the
  // picker.
  EXPECT_EQ(dialogs_.calls.size(), 1u) << "a project with a path saves without a picker";
  // The store is empty by now, so the cue is looked for in the file, which must hold the project
  // from before it was replaced.
  auto reread = project::load_project(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->project.cues.at(0).id, "one");
}

// The save question before the update's restart comes only when saving
// would write something new: not right after a save or an open, nor for
// played marks, which the file does not hold; an edit, or a save that
// failed, asks again.
TEST_F(ConfirmationFlows, TheUpdatesSaveQuestionComesOnlyWithChangesSinceTheLastSaveOrOpen) {
  // Counts the runs of the continuation: 1 for the empty project, unchanged through two cancelled
  // questions, 2 after the save, 3 with a played mark, 4 after the open.
  int went_on = 0;
  const auto before_update = [&] {
    confirm_save_before(links(), alerts_, "Update", [&]() -> runtime::Task<void> {
      ++went_on;
      co_return;
    });
    for (int i = 0; i < 5; ++i) settle_with_timers();
  };
  before_update();  // the store's first, empty project
  EXPECT_EQ(went_on, 1);
  EXPECT_FALSE(view().visible);

  set_cues({cue("one")});
  before_update();
  EXPECT_EQ(view().title, "Update");
  answer(AlertResult::Cancel);
  EXPECT_EQ(went_on, 1);

  // A save to a folder that vanished fails and keeps the question.
  std::filesystem::create_directories(folder_ / "gone");
  store_->project_path.set(folder_ / "gone" / "show.qvproject");
  std::filesystem::remove(folder_ / "gone");
  // A failed save must not count as the last saved state. If it did, the next update would go
  // ahead without asking and the cue would be lost.
  EXPECT_FALSE(run(save_project(links())));
  EXPECT_TRUE(project_has_changes(*store_));
  before_update();
  EXPECT_TRUE(view().visible);
  answer(AlertResult::Cancel);
  EXPECT_EQ(store_->project.peek().cues.size(), 1u) << "the show stays open";

  store_->project_path.set(folder_ / "show.qvproject");
  EXPECT_TRUE(run(save_project(links())));
  before_update();  // right after the save
  EXPECT_EQ(went_on, 2);
  EXPECT_FALSE(view().visible);

  // A change to the project that does not count as one for saving, so the update goes on without a
  // question.
  store_->project.update([](model::Project& p) { p.cues[0].finished = true; });
  before_update();  // played marks are not in the file
  EXPECT_EQ(went_on, 3);
  EXPECT_FALSE(view().visible);

  confirm_open_project(links(), alerts_, folder_ / "show.qvproject");
  answer(AlertResult::No);
  EXPECT_EQ(cue_ids(), std::vector<std::string>{"one"});
  before_update();  // right after the open
  EXPECT_EQ(went_on, 4);
  edit();
  // A single edit brings the question back, so the state recorded by the open is compared with the
  // project again on each call.
  before_update();
  EXPECT_EQ(view().title, "Update");
}

// Before the update's restart: the same question, and only Cancel stops it.
TEST_F(ConfirmationFlows, SaveBeforeGoesOnOnceSavedOrDeclined) {
  int went_on = 0;
  // The lambda is a coroutine that uses its captures by reference, so the closure and went_on must
  // outlive each run; as locals of the test, both do.
  const auto then = [&]() -> runtime::Task<void> {
    ++went_on;
    co_return;
  };
  // Nothing has changed yet, so the continuation runs straight away and no question is left open.
  confirm_save_before(links(), alerts_, "Update", then);
  for (int i = 0; i < 5; ++i) settle_with_timers();
  EXPECT_EQ(went_on, 1);
  EXPECT_FALSE(view().visible);
  edit();
  confirm_save_before(links(), alerts_, "Update", then);
  EXPECT_EQ(view().title, "Update");
  EXPECT_EQ(view().content, "Would you like to save changes first?");
  EXPECT_EQ(view().yes, "Save");
  EXPECT_EQ(view().no, "No");
  answer(AlertResult::Cancel);
  EXPECT_EQ(went_on, 1);
  confirm_save_before(links(), alerts_, "Update", then);
  answer(AlertResult::No);
  EXPECT_EQ(went_on, 2);
  // With a path set, Yes saves without a picker, and the continuation runs only because that save
  // succeeds.
  store_->project_path.set(folder_ / "show.qvproject");
  confirm_save_before(links(), alerts_, "Update", then);
  answer(AlertResult::Yes);
  EXPECT_EQ(went_on, 3);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "show.qvproject"));
}

}  // namespace
}  // namespace qv::state
