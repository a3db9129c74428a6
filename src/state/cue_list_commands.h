// Changes to the order and contents of the project's cue list: numbering and
// placing new cues, adding an empty cue, moving one cue or a block of
// multi-selected cues by drag and drop, and relinking an audio track.
//
//   auto at = add_cue(store);            // after the active group's last cue
//   move_cues(store, dragged, target);   // the selection follows its cues
//
// Indices are into the full cue list; out-of-range ones change nothing.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/task.h"
#include "state/comms_message.h"
#include "state/cue_store_ops.h"
#include "state/global_store.h"

namespace qv::state {

inline constexpr const char* kNewCueName = "New cue";

// One above the highest cue number handed out so far.
std::uint32_t get_new_cue_number(GlobalStore& store);
// After the last cue of the active group; the end of the list with no
// active group or when the group has no cue.
std::size_t cue_insertion_index(const GlobalStore& store);
// Inserts an empty cue in the active group at cue_insertion_index and
// returns its index; clears the multi-selection, not the selection.
std::size_t add_cue(GlobalStore& store);
// The cue ends at `to`; the selection stays as it is.
void move_cue(GlobalStore& store, std::size_t from, std::size_t to);
// Moves the multi-selected cues as one block in their order: below the
// target row when dragged down, above it when dragged up. The multi- and
// single selection follow the moved cues.
void move_cues(GlobalStore& store, std::size_t dragged, std::size_t target);
void clear_multi_select(GlobalStore& store);
// The multi-selection when it holds `cue`, else `cue` alone.
std::vector<std::size_t> selection_for(const GlobalStore& store, std::size_t cue);
// Relinks the first matching audio track of the first cue with the id;
// anything else is dropped.
std::optional<runtime::TaskHandle<void>> set_path_for_audio_track(
    const std::shared_ptr<GlobalStore>& store, const AnalysisLinks& links,
    comms::AudioTrackPathInfo request);

}  // namespace qv::state
