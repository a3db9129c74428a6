// The cue editor's writes, addressed by the cue's id (and a track's id)
// rather than by position, so that an editor left open while the main
// window inserts, deletes or reorders cues keeps editing its own cue.
//
//   set_cue_field(store, cue_id, [](model::Cue& c) { c.loop = !c.loop; });
//   choose_timecode_source(store, cue_id, "src-1");
//   paste_track(store, cue_id, std::nullopt);            // appends the clipboard's track
//
// A cue or track id that no longer names anything makes every operation do
// nothing; none of them falls back to another cue. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/frame_rate.h"
#include "model/project.h"
#include "model/track.h"
#include "state/global_store.h"

namespace qv::state {

// The place of the cue with this id; none for an empty or unknown id.
std::optional<std::size_t> cue_index_by_id(const model::Project& project, std::string_view cue_id);
// The cue itself, read without subscribing; null when it is gone.
const model::Cue* peek_cue_by_id(const GlobalStore& store, std::string_view cue_id);

// One write of the cue; false (nothing written) when it is gone.
bool set_cue_field(GlobalStore& store, std::string_view cue_id,
                   const std::function<void(model::Cue&)>& change);
// One write of one of its tracks; false when either is gone.
bool set_track_field(GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                     const std::function<void(model::Track&)>& change);

// The source dropdown's choice: a "Cue Triggered" output runs with the cue
// (tcrunsource), anything else, "None" ("") included, becomes the trigger
// source. The two times stay as they are.
void apply_timecode_source(model::Cue& cue, const model::Project& project, std::string_view value);
bool choose_timecode_source(GlobalStore& store, std::string_view cue_id, std::string_view value);
// The frame rate of the project source with this id; 25 fps when none has it.
model::FrameRate source_fps(const model::Project& project, std::string_view source_id);

// "After Previous With Delay", "Immediate With Delay", "With Previous With
// Delay", "At Marker", in the order of the Trigger values.
std::string_view trigger_display_name(model::Trigger trigger);
const std::vector<std::string>& trigger_display_names();
// Only these four texts, matched exactly.
std::optional<model::Trigger> trigger_from_display_name(std::string_view text);

// An unsigned 32-bit decimal with an optional leading "+"; none for
// anything else, an empty text and overflow included.
std::optional<std::uint32_t> parse_marker_value(std::string_view text);

// (value, label) pairs of the markers a track at `selected` may start at:
// those of the audio tracks above it, in track and marker order, labelled
// "m{id} · {track name}".
std::vector<std::pair<std::string, std::string>> marker_choices(const model::Cue& cue,
                                                                std::size_t selected);

// Copies the track at `index` into the clipboard; an index past the list
// leaves the clipboard as it is.
void copy_track(GlobalStore& store, std::string_view cue_id, std::size_t index);
// Inserts the clipboard's track (a fresh copy) at `at`, or appends it: a go
// track stopping all cues (or all before) then aims at this cue, markers
// are renumbered, and an audio track forgets its analysis and is relinked
// (only the import defaults skipped; a closed channel drops the request).
// Returns where it went; none when the clipboard holds no track or the cue
// is gone.
std::optional<std::size_t> paste_track(GlobalStore& store, std::string_view cue_id,
                                       std::optional<std::size_t> at);

}  // namespace qv::state
