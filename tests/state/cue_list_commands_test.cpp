/*
 * Exercises the commands that add, move and select cues in the list. They work on cue indices, so
 * the tests check both the resulting order and how the selection indices follow it. Adding depends
 * on the active group, while moving a block reads the multi-selection, which must be set before
 * the call.
 */
#include "state/cue_list_commands.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::state {
namespace {

using testing::StoreTest;

class CueListCommands : public StoreTest {};

TEST_F(CueListCommands, InsertionFollowsTheActiveGroup) {
  // The last cue of group B sits at 5, so the new one goes to 6 and joins the group. That makes
  // nine cues, and with no active group the next lands at 9. A group without cues also gets its
  // first one at the end, at 10.
  set_numbered_cues(8);
  store_->project.update([](model::Project& p) {
    p.cues[2].group = "B";
    p.cues[5].group = "B";
  });
  store_->active_group.set("B");
  EXPECT_EQ(cue_insertion_index(*store_), 6u);
  EXPECT_EQ(add_cue(*store_), 6u);
  EXPECT_EQ(store_->project.peek().cues[6].group, "B");

  store_->active_group.set("");
  EXPECT_EQ(add_cue(*store_), 9u);

  store_->active_group.set("empty-group");
  EXPECT_EQ(add_cue(*store_), 10u);
  EXPECT_EQ(store_->project.peek().cues[10].group, "empty-group");
}

TEST_F(CueListCommands, AddCueNumbersConsecutivelyWithFreshIdsAndClearsTheMultiSelection) {
  store_->multi_selected.set({0});
  store_->selected_cue.set(0);
  add_cue(*store_);
  add_cue(*store_);
  const auto& cues = store_->project.peek().cues;
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].number, 1u);
  EXPECT_EQ(cues[1].number, 2u);
  EXPECT_EQ(cues[0].name, "New cue");
  for (const auto& c : cues) {
    // A UUID in text form has 36 characters, and the one at index 14 is its version digit.
    ASSERT_EQ(c.id.size(), 36u);
    EXPECT_EQ(c.id[14], '4') << "version 4";
  }
  EXPECT_NE(cues[0].id, cues[1].id);
  EXPECT_TRUE(store_->multi_selected.peek().empty());
}

TEST_F(CueListCommands, MoveCueLandsAtTheTargetAndIgnoresTheEndIndex) {
  set_numbered_cues(8);
  // The target is the index the cue has afterwards: c2 ends at 5 while c3 to c5 each move up one.
  // Target 8 equals the list size, so the second move changes nothing.
  move_cue(*store_, 2, 5);
  EXPECT_EQ(cue_ids(), (std::vector<std::string>{"c0", "c1", "c3", "c4", "c5", "c2", "c6", "c7"}));
  move_cue(*store_, 1, 8);
  EXPECT_EQ(cue_ids()[1], "c1");
}

TEST_F(CueListCommands, MoveCuesCarriesTheBlockAndTheSelectionFollows) {
  struct Case {
    std::vector<std::size_t> block;
    std::size_t selected, dragged, target;
    std::vector<std::string> order;
    std::vector<std::size_t> multi;
    std::size_t new_selected;
  };
  // Moving down, the block's last cue lands on the target: c1 and c3 end at 5 and 6. Moving up,
  // its first cue does: c4 and c5 start at 1, and the selected c3 is pushed from 3 to 5. A target
  // inside the block changes nothing.
  const Case cases[] = {
      {{1, 3}, 3, 1, 6, {"c0", "c2", "c4", "c5", "c6", "c1", "c3", "c7"}, {5, 6}, 6},
      {{4, 5}, 3, 5, 1, {"c0", "c4", "c5", "c1", "c2", "c3", "c6", "c7"}, {1, 2}, 5},
      {{4, 5}, 4, 4, 5, {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}, {4, 5}, 4},
  };
  for (const Case& c : cases) {
    set_numbered_cues(8);
    store_->multi_selected.set(c.block);
    store_->selected_cue.set(c.selected);
    move_cues(*store_, c.dragged, c.target);
    EXPECT_EQ(cue_ids(), c.order) << c.dragged << " -> " << c.target;
    EXPECT_EQ(store_->multi_selected.peek(), c.multi);
    EXPECT_EQ(store_->selected_cue.peek(), c.new_selected);
  }
}

TEST_F(CueListCommands, MoveCuesOutOfRangeDoesNothing) {
  set_numbered_cues(4);
  const auto before = cue_ids();
  // The three cases are a target equal to the list size, a block containing the missing index 9,
  // and an empty block. One bad index is enough to stop the whole move.
  for (auto [block, target] : {std::pair{std::vector<std::size_t>{1}, std::size_t{4}},
                               std::pair{std::vector<std::size_t>{1, 9}, std::size_t{0}},
                               std::pair{std::vector<std::size_t>{}, std::size_t{0}}}) {
    store_->multi_selected.set(block);
    move_cues(*store_, 1, target);
    EXPECT_EQ(cue_ids(), before);
  }
}

// The multi-selection comes back in its stored order, 4, 1, 2, without sorting. Cue 3 is not part
// of it, so it is returned alone.
TEST_F(CueListCommands, SelectionForUsesTheMultiSelectionOnlyWhenItHoldsTheCue) {
  store_->multi_selected.set({4, 1, 2});
  EXPECT_EQ(selection_for(*store_, 2), (std::vector<std::size_t>{4, 1, 2}));
  EXPECT_EQ(selection_for(*store_, 3), (std::vector<std::size_t>{3}));
}

}  // namespace
}  // namespace qv::state
