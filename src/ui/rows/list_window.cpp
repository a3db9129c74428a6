/*
 * Works out which rows to draw and where a dragged row lands, from plain numbers alone. Pixel
 * sizes become a pitch, the pitch turns the scroll offset into a stepped start, and
 * rendered_window fits that start to the list's length.
 */
#include "ui/rows/list_window.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qv::ui::rows {

namespace {

// Rows a whole-number count of pixels can hold; far beyond any list, and
// small enough to convert without overflow.
constexpr double kMaxRows = 1e15;

std::size_t whole_rows(double value) {
  if (!(value > 0)) return 0;  // negative or not a number
  return static_cast<std::size_t>(std::min(value, kMaxRows));
}

}  // namespace

double row_pitch(double row_height) {
  // std::max would return the NaN here, because comparing with it is false, so it is replaced
  // first.
  const double h = std::isnan(row_height) ? kMinRowHeight : std::max(row_height, kMinRowHeight);
  return h + kSeparatorPitch;
}

std::size_t margin_rows(double pitch) {
  return whole_rows(std::ceil(kWindowMargin / pitch));
}

std::size_t window_start_for(double scroll_top, double pitch) {
  const std::size_t first = whole_rows(std::floor(scroll_top / pitch));
  const std::size_t margin = margin_rows(pitch);
  // At 2000 px and a pitch of 53, first is 37 and margin 16, giving 21, which rounds down to 20.
  const std::size_t m = first >= margin ? first - margin : 0;
  return m / kWindowStep * kWindowStep;
}

RowWindow rendered_window(std::size_t n, std::size_t window_start, double viewport_height,
                          double pitch) {
  const std::size_t visible = whole_rows(std::ceil(viewport_height / pitch));
  // The extra step makes up for the up to nine rows lost when the start is rounded down.
  const std::size_t size = visible + 2 * margin_rows(pitch) + kWindowStep;
  const std::size_t last = n >= size ? n - size : 0;
  RowWindow w;
  // With 500 rows and a size of 54, a start of 480 becomes 446, so the window ends exactly at 500.
  w.start = std::min(window_start, last);
  w.end = std::min(n, w.start + size);
  return w;
}

bool passes_group_filter(std::string_view group_id, std::string_view filter) {
  return filter.empty() || group_id == filter;
}

std::size_t ghost_slot(const std::vector<bool>& shown, std::size_t from, std::size_t to) {
  std::size_t k = 0;
  if (to >= from) {
    const std::size_t last = std::min(to, shown.empty() ? 0 : shown.size() - 1);
    for (std::size_t i = 0; i <= last && i < shown.size(); ++i) {
      // Moving down, the dragged row leaves a gap above the target, so it is not counted. With
      // five shown rows, 1 to 3 counts rows 0, 2 and 3 and gives slot 3.
      if (i != from && shown[i]) ++k;
    }
  } else {
    for (std::size_t i = 0; i < to && i < shown.size(); ++i) {
      if (shown[i]) ++k;
    }
  }
  return k;
}

CueRowAnimationState drag_state(bool dragging, std::size_t from, std::size_t to,
                                std::size_t index) {
  if (!dragging) return CueRowAnimationState::None;
  if (index == from) return CueRowAnimationState::Dragging;
  if (from < index && index <= to) return CueRowAnimationState::ShiftUp;
  if (to <= index && index < from) return CueRowAnimationState::ShiftDown;
  return CueRowAnimationState::None;
}

std::string spacer_style(std::size_t rows) {
  return "--rows: " + std::to_string(rows) + ";";
}

}  // namespace qv::ui::rows
