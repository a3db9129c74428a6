// The questions asked before anything is removed: cues (one, or the whole
// multi-selection the cue belongs to), a track, an output, a control device
// or a timecode source. Nothing is removed while the question is open; the
// removal runs only on "Delete".
//
//   confirm_delete_cue(store, alerts, playback, selected_index);
//   confirm_remove_track(alerts, [=]() -> runtime::Task<void> { ... });
//
// UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "state/alert_store.h"
#include "state/global_store.h"
#include "state/show_control.h"

namespace qv::state {

using RemovalAction = std::function<runtime::Task<void>()>;

// The question for `count` cues.
AlertQuestion delete_cues_question(std::size_t count);
AlertQuestion remove_track_question();
AlertQuestion remove_output_question();
AlertQuestion remove_control_device_question();
AlertQuestion remove_timecode_source_question();

// Asks about the cues selection_for(index) covers, by id, so that cues that
// move while the question is open are still the ones removed.
void confirm_delete_cue(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                        ShowControl& playback, std::size_t index);
// From the highest position down: stops each cue that is still there and
// removes it, then selects the old selected position, clamped to the list.
// Ids already gone are skipped.
runtime::Task<void> remove_cues(std::shared_ptr<GlobalStore> store, ShowControl& playback,
                                std::vector<std::string> cue_ids);

void confirm_remove_track(AlertStore& alerts, RemovalAction action);
void confirm_remove_output(AlertStore& alerts, RemovalAction action);
void confirm_remove_control_device(AlertStore& alerts, RemovalAction action);
void confirm_remove_timecode_source(AlertStore& alerts, RemovalAction action);

// Selects the cue at `index`, clamped to the list (0 when it is empty), and
// clears the multi-selection.
void select_cue_clamped(GlobalStore& store, std::size_t index);

}  // namespace qv::state
