// The arithmetic of a virtualised row list: which rows of a long list are in
// the page, the group filter, the drop slot of a dragged row and each row's
// part in a drag.
//
// Every row has one height, measured from the rows themselves; the pitch
// adds the 3 px separator. Rows within 800 px above and below the viewport
// are in the page, plus ten more so that the first rendered row (kept on a
// multiple of ten) moves only after a scroll of ten rows:
//
//   const double pitch = row_pitch(row_height);          // 53 for 50 px rows
//   window_start = window_start_for(scroll_top, pitch);  // 20 at 2000 px
//   RowWindow w = rendered_window(500, window_start, 600, pitch);  // 20..74
//
// Unmeasured sizes (0, negative, not a number) give a 23 px pitch and no
// visible rows, so the first 80 rows are drawn. Pure functions.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "ui/rows/row_item.h"

namespace qv::ui::rows {

inline constexpr double kMinRowHeight = 20;
inline constexpr double kSeparatorPitch = 3;
inline constexpr double kWindowMargin = 800;  // px drawn above and below the viewport
inline constexpr std::size_t kWindowStep = 10;

// max(row_height, 20) + 3; a height that is not a number counts as 20.
double row_pitch(double row_height);
// Rows in the 800 px margin: ceil(800 / pitch).
std::size_t margin_rows(double pitch);
// The first rendered position for a scroll offset: the row under the top
// edge less the margin, rounded down to a multiple of ten. A negative or
// non-numeric offset counts as 0.
std::size_t window_start_for(double scroll_top, double pitch);

struct RowWindow {
  std::size_t start = 0;  // positions of the visible-row sequence, end exclusive
  std::size_t end = 0;
  bool operator==(const RowWindow&) const = default;
};
// The rows drawn out of `n` visible ones: window_start clamped so that the
// last window is full, then as many as the viewport and both margins need.
RowWindow rendered_window(std::size_t n, std::size_t window_start, double viewport_height,
                          double pitch);

// Whether an item passes the group filter: an empty filter passes all, any
// other only the same bytes.
bool passes_group_filter(std::string_view group_id, std::string_view filter);

// The slot, counted over shown items, where the row dragged from `from`
// lands when dropped on `to`.
std::size_t ghost_slot(const std::vector<bool>& shown, std::size_t from, std::size_t to);

// Row `index`'s part in a drag from `from` to `to`.
CueRowAnimationState drag_state(bool dragging, std::size_t from, std::size_t to, std::size_t index);

// "--rows: {n};", the spacers' style.
std::string spacer_style(std::size_t rows);

}  // namespace qv::ui::rows
