// The track half of the cue editor: the track toolbar, the list of the cue's
// tracks, the selected track's pane and the waveform block.
//
//   column.append(track_toolbar(state));
//   column.append(track_list(state));
//   right.append(selected_track_pane(state, cue));       // nothing past the list
//   container.append(waveform_block(state, cue));        // analysed audio tracks only
//
// The selection is the window's selected index, checked against the list
// wherever it is used. Adding, dragging and pasting tracks leave it where it
// is; removing a track re-clamps it. Track fields are written to the track
// whose id the pane was drawn with, in the cue found by its id.
//
// The kinds' panes and the tags editor are drawn by their own components
// into the keyed places this half leaves for them ("track-kind-pane",
// "track-tags"). The waveform block holds the zoom buttons over the
// waveform editor (waveform/waveform_editor.h), which edits the window's
// zoom and scroll.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/cue.h"
#include "reactive/signal.h"
#include "state/global_store.h"
#include "ui/core/page_host.h"
#include "ui/core/vnode.h"
#include "ui/rows/cue_list.h"
#include "ui/windows/edit_cue/edit_cue_state.h"

namespace qv::ui::windows {

inline constexpr double kMaxZoom = 32.0;
inline constexpr double kWaveformHeightPx = 140.0;

double zoomed_in(double zoom);   // doubled, at most 32
double zoomed_out(double zoom);  // halved, at least 1

// Selects the track at `index`, clamped into the cue's list (0 for none),
// and scrolls its row into view. The row looked up is the one at the
// unclamped index, so moving past either end scrolls nothing. Nothing when
// the cue is gone.
void set_track_index(std::int32_t index, std::string_view cue_id,
                     reactive::Signal<std::size_t>& selected, const state::GlobalStore& store,
                     core::PageHost* page);
// The page script that scrolls the row with this element id into view; the
// id goes in as a JSON string literal.
std::string scroll_row_into_view_script(std::string_view row_id);

// Asks "Delete Track" about the track at `row` (none past the list); on
// "Delete" that very track goes, wherever it stands by then, and the
// selection is re-clamped.
void ask_remove_track(const std::shared_ptr<EditCueState>& state, std::size_t row);
// Plays only the selected track from `fraction` of its region (Preview: 0).
void play_selected_track(const std::shared_ptr<EditCueState>& state, double fraction);
// Each path in order becomes an audio track; unplayable ones are skipped.
void add_track_files(const std::shared_ptr<EditCueState>& state,
                     const std::vector<std::filesystem::path>& paths);

// The trigger dropdown's choice: one of the four trigger names, else nothing.
void choose_trigger(const std::shared_ptr<EditCueState>& state, std::string_view track_id,
                    std::string_view name);
// The marker dropdown's choice: an unsigned 32-bit decimal ("+" allowed),
// else nothing.
void choose_marker(const std::shared_ptr<EditCueState>& state, std::string_view track_id,
                   std::string_view value);

// The track list's properties with the window's callbacks.
rows::CueListProps<model::Track> track_list_props(const std::shared_ptr<EditCueState>& state);

core::VNode track_toolbar(const std::shared_ptr<EditCueState>& state);
core::VNode track_list(const std::shared_ptr<EditCueState>& state);
core::VNode selected_track_pane(const std::shared_ptr<EditCueState>& state, const model::Cue& cue);
core::VNode waveform_block(const std::shared_ptr<EditCueState>& state, const model::Cue& cue);

}  // namespace qv::ui::windows
