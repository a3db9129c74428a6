// The cue selection and the active group: the one selected cue (the cue GO
// plays), the Shift multi-selection, arrow moves and the group tabs that
// filter the cue list.
//
//   select_cue(store, row, Scroll::no);            // a plain row click
//   shift_select_cue(store, row);                  // Shift: a range, anchor kept
//   select_adjacent_cue(store, +1);                // arrow down, console "next"
//   activate_group(store, group_id);               // "" shows all cues
//
// A cue belongs to a group when its `group` equals the group's id; a cue
// with an empty `group` belongs to none. The visible list is every cue with
// no active group, else the active group's cues in project order.
// Out-of-range indices are clamped or answered with none, 0 or false.
// Scrolling runs a script in the store's main window (page_scripts.h).
//
// UI thread only. The multi-selection helpers clear_multi_select and
// selection_for live with the cue list commands (cue_list_commands.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/cue.h"
#include "state/global_store.h"

namespace qv::state {

enum class Scroll : std::uint8_t { no, into_view };

// Ends any multi-selection and selects the cue at `index`, clamped into the
// list (0 on an empty list). Scrolling a cue with text waits for the cue
// text panel (pending_scroll_into_view_after_cue_text); a cue without text
// scrolls at once.
void select_cue(GlobalStore& store, std::int64_t index, Scroll scroll);
// Multi-selects the cues between the selected cue and `index`, both
// included, that are in the active group; the selected cue stays the anchor.
void shift_select_cue(GlobalStore& store, std::size_t index);
// The next (step >= 1) or previous cue of the visible list, scrolled into
// view. At either end of the list or of the group the selection stays.
void select_adjacent_cue(GlobalStore& store, int step);
// Multi-selects the group's cues, switching the shown group when another
// group is shown (all cues stay shown). The selected cue moves to the
// group's first cue when it is not one of them.
void select_all_in_group(GlobalStore& store, const std::string& group_id);
// A copy of the selected cue; none when the selection is past the list.
std::optional<model::Cue> get_selected_cue(const GlobalStore& store);
// The row of the cue in the visible list.
std::size_t visible_cue_pos(const GlobalStore& store, std::size_t index);
bool selected_cue_visible(const GlobalStore& store);
// Shows the group ("" for all cues) and ends the multi-selection. When the
// selected cue is not in the group, the group's first cue is selected and
// scrolled to; a group without cues leaves the selection alone.
void activate_group(GlobalStore& store, const std::string& group_id);
// Clears every cue's played mark.
void reset_played_cues(GlobalStore& store);

// Centres the selected cue's row in the main window's cue list.
void scroll_selected_cue_into_view(const GlobalStore& store);

}  // namespace qv::state
