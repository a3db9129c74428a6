// What a row list does with the gestures of its rows and its page: drag
// reordering, Ctrl-seeking, the list's measurements and its container's
// listeners. The list component (cue_list.h) binds these; they are apart
// from it because they do not depend on the record type.
//
// Drag: a press on a row's handle starts it; the drop target moves when the
// pointer enters another row at least 4 px from where it last moved; the
// page's next mouse release reports (from, to), also when both are equal.
// The click of that release is swallowed whichever of the two arrives
// first, since they travel by different paths.
//
// Seek: with the primary modifier (Ctrl on Linux) held, a press on a row
// starts a seek at the pointer's fraction of the row's width; page mouse
// moves follow it; the release reports (row, fraction). Releasing the
// modifier, or the window regaining the focus, cancels without a report
// (seek_gesture.h). A release that ends both reports the drag first.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/component.h"
#include "ui/rows/row_item.h"
#include "ui/rows/seek_gesture.h"

namespace qv::ui::rows {

inline constexpr double kDragTargetDistance = 4.0;  // px between accepted drop targets
inline constexpr double kViewportNoise = 1.0;       // px of viewport change ignored
inline constexpr double kRowHeightNoise = 0.5;      // px of row height change ignored

// The list's local state, created on its first render.
// Its seek part (seek_gesture.h) names rows by item index.
struct ListState : SeekState {
  core::OwnedSignal<std::optional<MenuPoint>> context_menu_position{std::nullopt};
  core::OwnedSignal<bool> dragging{false};
  core::OwnedSignal<std::size_t> drag_from{0};
  core::OwnedSignal<std::size_t> drag_to{0};
  core::OwnedSignal<bool> drag_just_ended{false};
  core::OwnedSignal<MenuPoint> drag_last_point{MenuPoint{0, 0}};
  core::OwnedSignal<std::size_t> window_start{0};
  core::OwnedSignal<double> viewport_height{0.0};
  core::OwnedSignal<double> row_height{0.0};
  core::OwnedSignal<double> scroll_top{0.0};
  core::OwnedSignal<std::optional<core::ElementRef>> scroll_element{std::nullopt};
};

// The list's callbacks, each a place that holds the newest one.
using IndexCallback = core::Callback<void(std::size_t)>;
using SelectCallback = core::Callback<void(std::size_t, bool shift)>;
using DropCallback = core::Callback<void(const std::vector<std::string>& paths)>;
using MoveCallback = core::Callback<void(std::size_t from, std::size_t to)>;
using SeekCallback = core::Callback<void(std::size_t, double fraction)>;
using PasteCallback = core::Callback<void(std::optional<std::size_t>)>;
using SetGroupCallback = core::Callback<void(std::size_t, const std::string& group_id)>;

// The hooks of a list: its state, and its page-event handler installed now
// and removed at unmount. The callbacks must stay in place as long as the
// list (they are its properties).
ListState use_list_state(const MoveCallback* on_drag_finished, const SeekCallback* onseek);

// One page message ("keydown", "keyup", "mouseup", "mousemove"); anything
// else, or a field of another type, changes nothing.
void handle_list_message(const ListState& s, const nlohmann::json& message,
                         const MoveCallback& on_drag_finished, const SeekCallback& onseek);

// Row callbacks of the row at item index `index`.
void row_clicked(const ListState& s, std::size_t index, const core::PageEvent& e,
                 const SelectCallback& on_select);
void row_drag_started(const ListState& s, std::size_t index, const core::PageEvent& e);
void row_entered(const ListState& s, std::size_t index, const core::PageEvent& e,
                 CueRowAnimationState state);
void row_seek_started(const ListState& s, std::size_t index, double left, double width,
                      double page_x);
void row_geometry(const ListState& s, std::size_t index, double left, double width, double height);

// Moves window_start to where a scroll offset puts it, writing only a change.
void update_window_start(const ListState& s, double scroll_top);

// The scroll container "content cue-list {dragging}" with its listeners:
// scroll, mounted and resize measure; dragstart, dragover and drop keep the
// page's own action; a drop reports its paths; a right click stores the
// menu's point.
core::VNode list_container(const ListState& s, bool dragging, std::string_view id,
                           const DropCallback* on_drop);

}  // namespace qv::ui::rows
