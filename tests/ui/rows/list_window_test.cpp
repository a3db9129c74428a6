// The list's arithmetic and its gesture handlers, without a page: the
// virtualisation table, sizes nobody measured, the ghost slot, drag states,
// and drag and seek sequences driven straight into the list's state.
#include "ui/rows/list_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ui/rows/list_gestures.h"

namespace qv::ui::rows {
namespace {

using nlohmann::json;
// Checks two layers of a virtualised list. The ListWindow tests call plain functions: a row height
// becomes a pitch, a scroll offset and pitch become a window start, and that start with the
// viewport height becomes a range of rows whose end is exclusive. The ListGestures tests feed
// presses, row entries and JSON messages into one ListState per test, then read back its fields
// and a log of callback calls. Order matters there, because a release ends what an earlier press
// began.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ListWindow, ScrollOffsetsOfFiveHundredFiftyPixelRows) {
  struct Case {
    double scroll_top;
    std::size_t window_start, start, end;
  };
  const double pitch = row_pitch(50);
  ASSERT_EQ(pitch, 53);
  ASSERT_EQ(margin_rows(pitch), 16u);
  // At pitch 53 twelve rows cover the 600 pixels; 16 margin rows on each side and ten more make
  // 54. Offset 2000 has row 37 on top, and 37 - 16 = 21 rounds down to 20, hence 20 to 74. Offset
  // 26000 starts at 470, but 470 + 54 passes 500, so the range is pulled back to 446.
  for (const Case& c : {Case{0, 0, 0, 54}, Case{2000, 20, 20, 74}, Case{26000, 470, 446, 500}}) {
    const std::size_t ws = window_start_for(c.scroll_top, pitch);
    EXPECT_EQ(ws, c.window_start) << c.scroll_top;
    EXPECT_EQ(rendered_window(500, ws, 600, pitch), (RowWindow{c.start, c.end})) << c.scroll_top;
  }
}

TEST(ListWindow, UnmeasuredAndBadSizesKeepTheSmallestPitch) {
  // Heights up to 20 and NaN share the pitch 23, which is 20 plus the same 3 pixels that turn 50
  // into 53. Infinity is not replaced and comes through as it is.
  for (double h : {0.0, -40.0, kNaN, 19.5, 20.0}) EXPECT_EQ(row_pitch(h), 23) << h;
  EXPECT_EQ(row_pitch(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  // Nothing measured: 35 margin rows on each side and ten more.
  for (double viewport : {0.0, -600.0, kNaN}) {
    EXPECT_EQ(rendered_window(500, 0, viewport, 23), (RowWindow{0, 80})) << viewport;
  }
  // A negative, non-numeric or endless offset counts as the top or the end.
  EXPECT_EQ(window_start_for(-500, 23), 0u);
  EXPECT_EQ(window_start_for(kNaN, 23), 0u);
  // At pitch 23 a full window is 35 + 27 + 35 + 10 = 107 rows, and 500 - 107 = 393. The quotient
  // 1e300 / 23 does not fit in std::size_t, and converting such a double is undefined, so it has
  // to be limited before it becomes an index.
  EXPECT_EQ(rendered_window(500, window_start_for(1e300, 23), 600, 23), (RowWindow{393, 500}));
}

TEST(ListWindow, WindowStartMovesInStepsOfTenRows) {
  const double pitch = row_pitch(50);
  // F - M below zero stays 0; from F = 26 (M = 16) it is 10.
  EXPECT_EQ(window_start_for(53 * 25 + 52, pitch), 0u);
  EXPECT_EQ(window_start_for(53 * 26, pitch), 10u);
  // The last pixel of row 35: 35 - 16 = 19 still rounds down to 10. One pixel further row 36 is on
  // top, and 36 - 16 is exactly 20.
  EXPECT_EQ(window_start_for(53 * 35 + 52, pitch), 10u);
  EXPECT_EQ(window_start_for(53 * 36, pitch), 20u);
}

TEST(ListWindow, ShortAndShrunkenLists) {
  const double pitch = row_pitch(50);
  EXPECT_EQ(rendered_window(30, 0, 600, pitch), (RowWindow{0, 30}));
  EXPECT_EQ(rendered_window(0, 0, 600, pitch), (RowWindow{0, 0}));
  // A window start past the end shows the last full window.
  EXPECT_EQ(rendered_window(60, 470, 600, pitch), (RowWindow{6, 60}));
  // Twenty rows are fewer than the 54 of a full window, so the start must stop at 0; 20 - 54 would
  // wrap around in unsigned arithmetic.
  EXPECT_EQ(rendered_window(20, 470, 600, pitch), (RowWindow{0, 20}));
}

TEST(ListWindow, GroupFilterComparesBytes) {
  EXPECT_TRUE(passes_group_filter("g1", ""));
  EXPECT_TRUE(passes_group_filter("", ""));
  EXPECT_TRUE(passes_group_filter("g1", "g1"));
  // The match is exact, so case and trailing spaces count. Only an empty filter lets an item
  // without a group through.
  EXPECT_FALSE(passes_group_filter("g1", "G1"));
  EXPECT_FALSE(passes_group_filter("g1", "g1 "));
  EXPECT_FALSE(passes_group_filter("", "g1"));
}

TEST(ListWindow, GhostSlotCountsShownItems) {
  const std::vector<bool> all(10, true);
  // Moving down counts the shown items up to and including the target, without the dragged one: 0,
  // 1, 3, 4 and 5 give slot 5. Moving up counts those before the target: 0 and 1 give slot 2.
  EXPECT_EQ(ghost_slot(all, 2, 5), 5u);
  EXPECT_EQ(ghost_slot(all, 5, 2), 2u);
  EXPECT_EQ(ghost_slot(all, 4, 4), 4u);
  std::vector<bool> three_hidden = all;
  three_hidden[3] = false;
  // With item 3 hidden only 0, 1, 4 and 5 count, so the same move lands in slot 4.
  EXPECT_EQ(ghost_slot(three_hidden, 2, 5), 4u);
  // A target beyond the items counts every shown item but the dragged one.
  EXPECT_EQ(ghost_slot(all, 2, 99), 9u);
}

TEST(ListWindow, DragStates) {
  using S = CueRowAnimationState;
  const std::vector<S> down = {S::None,    S::None,    S::Dragging, S::ShiftUp,
                               S::ShiftUp, S::ShiftUp, S::None};
  const std::vector<S> up = {S::None,      S::None,     S::ShiftDown, S::ShiftDown,
                             S::ShiftDown, S::Dragging, S::None};
  // Dragging 2 to 5 slides rows 3 to 5 up over the gap, and 5 to 2 slides rows 2 to 4 down; rows
  // outside the span rest. With the first argument false the indices no longer matter.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(drag_state(true, 2, 5, i), down[i]) << i;
    EXPECT_EQ(drag_state(true, 5, 2, i), up[i]) << i;
    EXPECT_EQ(drag_state(false, 2, 5, i), S::None) << i;
  }
}

TEST(ListWindow, SpacerStyle) {
  EXPECT_EQ(spacer_style(0), "--rows: 0;");
  EXPECT_EQ(spacer_style(446), "--rows: 446;");
}

// The handlers against a bare state, as the list binds them.
class ListGestures : public ::testing::Test {
 protected:
  // Both callbacks go along with every message, so a single mouseup can finish a drag, a seek or
  // both.
  void message(json m) { handle_list_message(s_, m, on_drag_finished_, onseek_); }
  core::PageEvent pointer_event(double x, double y, bool shift = false) {
    core::PointerEvent p;
    p.page_x = x;
    p.page_y = y;
    p.modifiers.shift = shift;
    return core::PageEvent{0, core::EventType::mousedown, p};
  }
  void click(std::size_t i, bool shift = false) {
    row_clicked(s_, i, pointer_event(0, 0, shift), on_select_);
  }

  ListState s_;
  // The three callbacks share one log, which lets a test compare their order as well as their
  // arguments.
  std::vector<std::string> calls_;
  MoveCallback on_drag_finished_ = [this](std::size_t from, std::size_t to) {
    calls_.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
  };
  SeekCallback onseek_ = [this](std::size_t i, double f) {
    calls_.push_back("seek " + std::to_string(i) + " " + std::to_string(f));
  };
  SelectCallback on_select_ = [this](std::size_t i, bool shift) {
    calls_.push_back("select " + std::to_string(i) + (shift ? " shift" : ""));
  };
};

TEST_F(ListGestures, PressAndReleaseOnAHandleReportsItAndSwallowsTheClickInBothOrders) {
  // Release first, then the click.
  row_drag_started(s_, 3, pointer_event(10, 10));
  message({{"type", "mouseup"}, {"button", 0}});
  click(3);
  // Click first (the drag still runs), then the release.
  row_drag_started(s_, 3, pointer_event(10, 10));
  click(3);
  // The click before it was dropped because the drag was still running, yet the drag is still
  // reported here. Button 2 ends it just as button 0 did.
  message({{"type", "mouseup"}, {"button", 2}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 3 3", "moved 3 3"}));
  // The guard left by the second release goes with the first movement.
  message({{"type", "mousemove"}, {"pageX", 1}, {"pageY", 1}});
  click(4, true);
  click(4);
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"moved 3 3", "moved 3 3", "select 4 shift", "select 4"}));
}

TEST_F(ListGestures, TheTargetMovesOnlyFourPixelsFromItsLastPoint) {
  row_drag_started(s_, 2, pointer_event(100, 100));
  row_entered(s_, 3, pointer_event(100, 103.9), CueRowAnimationState::None);
  EXPECT_EQ(s_.drag_to.peek(), 2u);
  // The refused entry at 103.9 must leave the reference point at 100. Had it moved the point, this
  // entry would be only 0.1 pixels away and be refused too.
  row_entered(s_, 3, pointer_event(100, 104), CueRowAnimationState::None);
  EXPECT_EQ(s_.drag_to.peek(), 3u);
  // Entered rows that slid aside stand one slot off their index.
  row_entered(s_, 5, pointer_event(100, 200), CueRowAnimationState::ShiftUp);
  EXPECT_EQ(s_.drag_to.peek(), 4u);
  row_entered(s_, 1, pointer_event(100, 20), CueRowAnimationState::ShiftDown);
  EXPECT_EQ(s_.drag_to.peek(), 2u);
  // Without a drag, entering only notes the row.
  message({{"type", "mouseup"}});
  row_entered(s_, 7, pointer_event(100, 20.5), CueRowAnimationState::None);
  // This entry lies only half a pixel from the previous one and is still taken, so the four pixel
  // threshold holds only during a drag.
  EXPECT_EQ(s_.drag_to.peek(), 7u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 2 2"}));
}

TEST_F(ListGestures, SeekFollowsThePointerWithinTheRow) {
  message({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  EXPECT_TRUE(s_.cmd_held.peek());
  // The numbers are the row's left edge, its width and the pointer: (200 - 100) / 400 = 0.25.
  // Later moves are limited to the range 0 to 1, since x = 50 would give -0.125 and 900.5 slightly
  // more than 2.
  row_seek_started(s_, 4, 100, 400, 200);
  EXPECT_EQ(s_.seek_fraction.peek(), 0.25);
  message({{"type", "mousemove"}, {"pageX", 50}, {"pageY", 0}});
  EXPECT_EQ(s_.seek_fraction.peek(), 0.0);
  message({{"type", "mousemove"}, {"pageX", 900.5}, {"pageY", 0}});
  EXPECT_EQ(s_.seek_fraction.peek(), 1.0);
  // Not a number: ignored.
  message({{"type", "mousemove"}, {"pageX", "300"}, {"pageY", 0}});
  message({{"type", "mousemove"}, {"pageY", 0}});
  EXPECT_EQ(s_.seek_fraction.peek(), 1.0);
  message({{"type", "mousemove"}, {"pageX", 300}, {"pageY", 0}});
  // The release reports the last fraction, (300 - 100) / 400 = 0.5, which std::to_string writes
  // with six decimals, and leaves row and fraction cleared for the next seek.
  message({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"seek 4 0.500000"}));
  EXPECT_FALSE(s_.seek_row.peek());
  EXPECT_EQ(s_.seek_fraction.peek(), 0.0);
}

TEST_F(ListGestures, ReleasingTheModifierOrRefocusingCancelsWithoutAReport) {
  for (const char* code : {"ControlLeft", "ControlRight", "MetaLeft", "MetaRight"}) {
    // The held flag follows the event's "ctrl" value and not its key code, so KeyA sets it as
    // well.
    message({{"type", "keydown"}, {"code", "KeyA"}, {"ctrl", true}});
    row_seek_started(s_, 1, 0, 100, 30);
    message({{"type", "keyup"}, {"code", "ShiftLeft"}});
    EXPECT_TRUE(s_.seek_row.peek()) << code;
    message({{"type", "keyup"}, {"code", code}});
    EXPECT_FALSE(s_.cmd_held.peek()) << code;
    EXPECT_FALSE(s_.seek_row.peek()) << code;
    EXPECT_EQ(s_.seek_fraction.peek(), 0.0) << code;
  }
  // The seeks are already cancelled, so this release finds nothing to report.
  message({{"type", "mouseup"}});
  EXPECT_TRUE(calls_.empty());
  // "ctrl" must be the JSON value true.
  message({{"type", "keydown"}, {"code", "KeyA"}, {"ctrl", "true"}});
  message({{"type", "keydown"}, {"code", "KeyA"}, {"ctrl", 1}});
  message({{"type", "keydown"}, {"code", "KeyA"}});
  // An array has no "type" to look up; it must be passed over without throwing or changing the
  // state.
  message(json::array({1, 2}));
  EXPECT_FALSE(s_.cmd_held.peek());
}

TEST_F(ListGestures, AZeroWidthRowStaysAtZero) {
  // (500 - 10) / 0 would be infinite and be limited to 1, so a zero width needs its own answer.
  // The seek still runs and is reported, and it starts here without any modifier message.
  row_seek_started(s_, 2, 10, 0, 500);
  EXPECT_EQ(s_.seek_fraction.peek(), 0.0);
  message({{"type", "mousemove"}, {"pageX", 300}, {"pageY", 0}});
  EXPECT_EQ(s_.seek_fraction.peek(), 0.0);
  message({{"type", "mouseup"}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"seek 2 0.000000"}));
}

TEST_F(ListGestures, RowHeightChangesOfMoreThanHalfAPixelAreKept) {
  row_geometry(s_, 0, 0, 400, 50);
  EXPECT_EQ(s_.row_height.peek(), 50);
  // 50.4 differs from the kept 50 by 0.4 and is dropped, while 49.4 differs by 0.6 and replaces
  // it. NaN leaves the kept height alone.
  row_geometry(s_, 1, 0, 400, 50.4);
  EXPECT_EQ(s_.row_height.peek(), 50);
  row_geometry(s_, 1, 0, 400, 49.4);
  EXPECT_EQ(s_.row_height.peek(), 49.4);
  row_geometry(s_, 1, 0, 400, kNaN);
  EXPECT_EQ(s_.row_height.peek(), 49.4);
  // A new height moves the window start for the offset already scrolled.
  s_.scroll_top.set(53 * 36);
  // The pitch is 53 again, which puts row 36 on top and the window start at 36 - 16 = 20, without
  // a new scroll event.
  row_geometry(s_, 1, 0, 400, 50);
  EXPECT_EQ(s_.window_start.peek(), 20u);
  // The seeked row's geometry follows its layout.
  row_seek_started(s_, 1, 0, 400, 100);
  // Row 2 is not the one being seeked, so its left edge and width must not replace those the
  // fraction is calculated from.
  row_geometry(s_, 2, 50, 800, 50);
  EXPECT_EQ(s_.seek_width.peek(), 400);
  row_geometry(s_, 1, 50, 800, 50);
  EXPECT_EQ(s_.seek_left.peek(), 50);
  EXPECT_EQ(s_.seek_width.peek(), 800);
}

TEST_F(ListGestures, ADragAndASeekFromOnePressReportTheDragFirst) {
  message({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  row_drag_started(s_, 6, pointer_event(390, 10));
  row_seek_started(s_, 6, 0, 400, 390);
  // One release ends both gestures; the fraction is 390 / 400 = 0.975.
  message({{"type", "mouseup"}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 6 6", "seek 6 0.975000"}));
}

TEST_F(ListGestures, IndicesPastTheItemsAreHandedOverAsTheyAre) {
  row_drag_started(s_, 40, pointer_event(0, 0));
  // The handlers are given no item count here, so nothing limits the indices: 45, slid up, becomes
  // 44. A receiver of the callback has to check the range itself.
  row_entered(s_, 45, pointer_event(0, 100), CueRowAnimationState::ShiftUp);
  message({{"type", "mouseup"}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 40 44"}));
}

}  // namespace
}  // namespace qv::ui::rows
