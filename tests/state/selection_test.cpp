/*
 * Checks how the selected cue, the multi-selection and the active group change together and when
 * the page is told to scroll. The selection is an index into the whole cue list, while a scroll
 * script takes the row's position among the cues of the active group, so the two differ as soon as
 * a group is active. The tests set cues, group and selection directly in the store, call one
 * command and compare the result, with the scripts collected by the page that SetUp installs.
 */
#include "state/selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reactive/tracking.h"
#include "state/cue_list_commands.h"
#include "state/page_scripts.h"
#include "state/project_store_ops.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using Indices = std::vector<std::size_t>;

// Collects scripts instead of running them; an empty list therefore means that nothing asked the
// page to scroll.
class SelectionPage final : public PageScripts {
 public:
  void eval(std::string script) override { scripts.push_back(std::move(script)); }
  std::vector<std::string> scripts;
};

class SelectionTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_->main_window = page_;
  }
  // Cues c0.. with these groups ("" for none).
  void set_grouped_cues(const std::vector<std::string>& groups) {
    std::vector<model::Cue> cues;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // The id repeats the index, so cue "c3" is the one at index 3.
      cues.push_back(cue("c" + std::to_string(i), groups[i]));
    }
    set_cues(std::move(cues));
  }
  std::size_t selected() const { return store_->selected_cue.peek(); }
  const Indices& multi() const { return store_->multi_selected.peek(); }
  bool pending() const { return store_->pending_scroll_into_view_after_cue_text.peek(); }

  std::shared_ptr<SelectionPage> page_ = std::make_shared<SelectionPage>();
};

TEST_F(SelectionTest, SelectCueClampsIntoTheList) {
  struct Case {
    std::size_t cues;
    std::int64_t index;
    std::size_t selected;
  };
  // An index below 0 becomes 0 and one past the end becomes the last: 1000 of 10 cues gives 9. An
  // empty list gives 0 as well, but there index 0 names no cue, which the check on
  // get_selected_cue shows.
  for (const Case c : {Case{10, -5, 0}, Case{10, 1000, 9}, Case{10, 9, 9}, Case{10, 4, 4},
                       Case{0, 3, 0}, Case{0, -1, 0}}) {
    SCOPED_TRACE(std::to_string(c.cues) + " cues, index " + std::to_string(c.index));
    set_numbered_cues(c.cues);
    // Filled again for each case, so the empty multi-selection below is the work of select_cue.
    store_->multi_selected.set({1, 2});
    select_cue(*store_, c.index, Scroll::no);
    EXPECT_EQ(selected(), c.selected);
    EXPECT_TRUE(multi().empty());
    EXPECT_EQ(get_selected_cue(*store_).has_value(), c.cues > 0);
  }
  EXPECT_TRUE(page_->scripts.empty()) << "no scrolling was asked for";
}

TEST_F(SelectionTest, ScrollingWaitsForTheCueTextOrCentresTheRowAtOnce) {
  set_grouped_cues({"A", "", "A", "A"});
  store_->project.update([](model::Project& p) { p.cues[2].text = "<p>Doors</p>"; });
  store_->active_group.set("A");

  select_cue(*store_, 2, Scroll::into_view);
  EXPECT_TRUE(pending()) << "a cue with text scrolls once its text is shown";
  EXPECT_TRUE(page_->scripts.empty());

  // Cue 3 has no text to wait for, so it scrolls at once and also ends the wait left by cue 2.
  // Group A holds cues 0, 2 and 3, which puts cue 3 in row 2, counted from 0.
  select_cue(*store_, 3, Scroll::into_view);
  EXPECT_FALSE(pending());
  EXPECT_EQ(page_->scripts, std::vector<std::string>{scroll_row_script(2)})
      << "cue 3 is the third row of group A";

  store_->pending_scroll_into_view_after_cue_text.set(true);
  select_cue(*store_, 0, Scroll::no);
  EXPECT_FALSE(pending()) << "a plain click drops a waiting scroll";
}

TEST_F(SelectionTest, ShiftSelectTakesTheRangeInsideTheActiveGroup) {
  set_grouped_cues({"A", "B", "A", "A", "", "A", "B", "A", "A"});
  struct Case {
    const char* name;
    std::string group;
    std::size_t anchor;
    std::size_t index;
    Indices multi;
  };
  const std::vector<Case> cases = {
      {"upwards in group A", "A", 7, 3, {3, 5, 7}},
      {"downwards with all cues shown", "", 2, 5, {2, 3, 4, 5}},
      {"past the end stops at the last cue", "B", 4, 100, {6}},
      {"on the anchor itself", "", 4, 4, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->active_group.set(c.group);
    store_->selected_cue.set(c.anchor);
    shift_select_cue(*store_, c.index);
    EXPECT_EQ(multi(), c.multi);
    EXPECT_EQ(selected(), c.anchor) << "the anchor stays selected";
  }

  set_cues({});
  store_->active_group.set("");
  shift_select_cue(*store_, 3);
  EXPECT_TRUE(multi().empty()) << "an empty list has nothing to select";
}

TEST_F(SelectionTest, SelectionForAnswersTheMultiSelectionOnlyForItsRows) {
  set_numbered_cues(6);
  store_->selected_cue.set(1);
  shift_select_cue(*store_, 3);
  // Row 2 belongs to the multi-selection, so an action on it covers 1 to 3. Row 5 does not, so it
  // stands for itself.
  EXPECT_EQ(selection_for(*store_, 2), (Indices{1, 2, 3}));
  EXPECT_EQ(selection_for(*store_, 5), (Indices{5}));
}

TEST_F(SelectionTest, ArrowsStopAtTheEndsOfTheListAndOfTheGroup) {
  set_grouped_cues({"A", "B", "A", "B", "A", "B"});
  struct Case {
    const char* name;
    std::string group;
    std::size_t from;
    int step;
    std::size_t to;
  };
  const std::vector<Case> cases = {
      {"up on the first cue", "", 0, -1, 0},
      {"down on the last cue", "", 5, +1, 5},
      {"down", "", 2, +1, 3},
      {"down in group B", "B", 1, +1, 3},
      {"down on the last cue of group A", "A", 4, +1, 4},
      {"up in group A", "A", 4, -1, 2},
      {"up on the first cue of group B", "B", 1, -1, 1},
      {"only the sign counts in a group", "A", 0, +5, 2},
      {"from a cue outside the group", "B", 2, -1, 1},
      {"selection past the list, group A", "A", 40, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->active_group.set(c.group);
    store_->selected_cue.set(c.from);
    store_->multi_selected.set({0, 1});
    page_->scripts.clear();
    select_adjacent_cue(*store_, c.step);
    EXPECT_EQ(selected(), c.to);
    // Scrolling and the cleared multi-selection are demanded where the selection moved; for a step
    // stopped at an end the test leaves both open.
    if (c.to != c.from) {
      EXPECT_EQ(page_->scripts,
                std::vector<std::string>{scroll_row_script(visible_cue_pos(*store_, c.to))});
      EXPECT_TRUE(multi().empty());
    }
  }
}

TEST_F(SelectionTest, ActivateGroupMovesTheSelectionIntoTheGroup) {
  set_grouped_cues({"", "A", "", "B", "B", "A"});
  store_->selected_cue.set(2);
  store_->multi_selected.set({1, 2});

  activate_group(*store_, "B");
  EXPECT_EQ(store_->active_group.peek(), "B");
  EXPECT_EQ(selected(), 3u) << "the group's first cue";
  EXPECT_TRUE(multi().empty());
  // Cue 3 is the first member of group B, so it is row 0 there.
  EXPECT_EQ(page_->scripts, std::vector<std::string>{scroll_row_script(0)});

  store_->selected_cue.set(4);
  activate_group(*store_, "B");
  EXPECT_EQ(selected(), 4u) << "a member stays selected";

  activate_group(*store_, "empty-group");
  // No cue could be chosen here, so the selection stays on cue 4 outside the active group.
  // Returning to "" below makes it visible again without moving it.
  EXPECT_EQ(selected(), 4u) << "a group without cues leaves the selection";
  activate_group(*store_, "");
  EXPECT_EQ(selected(), 4u);
  EXPECT_TRUE(selected_cue_visible(*store_));
  EXPECT_EQ(page_->scripts.size(), 1u) << "only the first switch scrolled";
}

TEST_F(SelectionTest, SelectAllInGroupKeepsAllCuesShownOrSwitchesGroup) {
  set_grouped_cues({"A", "B", "A", "", "B"});
  store_->selected_cue.set(3);

  // With all cues shown, the group is marked without being made active. Cue 3 is not a member, so
  // the selection moves to the first one, cue 1.
  select_all_in_group(*store_, "B");
  EXPECT_EQ(store_->active_group.peek(), "") << "all cues stay shown";
  EXPECT_EQ(multi(), (Indices{1, 4}));
  EXPECT_EQ(selected(), 1u);

  // With a group already active, the call has to switch to group A, because its cues would not be
  // visible in B.
  store_->active_group.set("B");
  select_all_in_group(*store_, "A");
  EXPECT_EQ(store_->active_group.peek(), "A");
  EXPECT_EQ(multi(), (Indices{0, 2}));
  EXPECT_EQ(selected(), 0u);

  store_->selected_cue.set(2);
  select_all_in_group(*store_, "A");
  EXPECT_EQ(selected(), 2u) << "a member stays the selected cue";

  select_all_in_group(*store_, "none");
  EXPECT_TRUE(multi().empty());
}

TEST_F(SelectionTest, VisibilityAnswersForRowsOfTheActiveGroup) {
  set_grouped_cues({"A", "B", "A", "B"});
  store_->active_group.set("B");
  // The position is the number of group members in front of the index: cue 1 lies before cue 3, so
  // 1. For 99 both members of B count, which gives 2.
  EXPECT_EQ(visible_cue_pos(*store_, 3), 1u);
  EXPECT_EQ(visible_cue_pos(*store_, 1), 0u);
  EXPECT_EQ(visible_cue_pos(*store_, 99), 2u) << "counts only existing cues";
  store_->selected_cue.set(2);
  EXPECT_FALSE(selected_cue_visible(*store_));
  store_->selected_cue.set(3);
  EXPECT_TRUE(selected_cue_visible(*store_));
  store_->selected_cue.set(99);
  EXPECT_FALSE(selected_cue_visible(*store_));
  EXPECT_EQ(get_selected_cue(*store_), std::nullopt);
  store_->active_group.set("");
  // Without a group the index is the row and is returned unchanged, even past the end. Visibility
  // likewise answers true there, although no cue 99 exists, so it does not replace the check for a
  // selected cue.
  EXPECT_EQ(visible_cue_pos(*store_, 99), 99u);
  EXPECT_TRUE(selected_cue_visible(*store_));
}

TEST_F(SelectionTest, DeletingTheActiveGroupShowsAllCuesWithItsCuesUngrouped) {
  set_grouped_cues({"A", "B", "A"});
  store_->project.update([](model::Project& p) {
    p.groups = {model::Group{"A", "Act 1", 0}, model::Group{"B", "Act 2", 1}};
  });
  store_->active_group.set("A");
  // Both marked cues belong to the group being removed. The marks must go with it, while cue 1
  // keeps group B.
  store_->multi_selected.set({0, 2});

  remove_group(*store_, "A");
  EXPECT_EQ(store_->active_group.peek(), "");
  EXPECT_TRUE(multi().empty());
  const auto& project = store_->project.peek();
  ASSERT_EQ(project.cues.size(), 3u);
  EXPECT_EQ(project.cues[0].group, "");
  EXPECT_EQ(project.cues[1].group, "B");
  EXPECT_EQ(project.cues[2].group, "");
  ASSERT_EQ(project.groups.size(), 1u);
  EXPECT_EQ(project.groups[0].id, "B");
}

TEST_F(SelectionTest, ResetPlayedCuesClearsEveryMark) {
  set_numbered_cues(3);
  store_->project.update([](model::Project& p) {
    for (auto& c : p.cues) c.finished = true;
  });
  reset_played_cues(*store_);
  for (const auto& c : store_->project.peek().cues) EXPECT_FALSE(c.finished) << c.id;
}

TEST_F(SelectionTest, ClearingAnEmptyMultiSelectionTellsNoReader) {
  int changes = 0;
  reactive::Observer reader([&] { ++changes; });
  // get subscribes the observer, unlike the peek used in the other checks.
  reader.run([&] { (void)store_->multi_selected.get(); });
  clear_multi_select(*store_);
  EXPECT_EQ(changes, 0);
  // A real change is reported, which proves that the reader was listening and that the 0 above
  // comes from the clear itself.
  store_->multi_selected.set({1});
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace qv::state
