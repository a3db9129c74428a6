// The go track pane of the cue editor: the action the track carries out
// when it starts, its target and its overrides. Every edit is one store
// write at once.
//
//   pane.append(go_track(GoTrackProps{store, cue_id, track_id}));
//
// Layout: a "vertical stretch-2" column around a "grid-track" grid of rows
// (a label, then a "horizontal grid-track-span-3" cell), shown by mode:
//   "Action"          all
//   "Cue"             Select Cue, Play Cue, Stop Cue: "7 - Walk-in"
//   "Timecode"        Timecode Start, Timecode Stop: outputs under "Remote"
//   "Start at"        Timecode Start: timecode at the source's rate (25
//                     fps when no source has the target's id)
//   "Start override"  Play Cue
//   "Fade Override", "Fade Curve"   Stop Cue, Stop All Cues, Stop All Cues
//                     Before
// A target naming a cue or source that is gone is kept; running the track
// deals with it.
//
// Each render and write looks the cue and the track up by id: a track that
// is gone or of another kind draws nothing and takes no write. UI thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/track.h"
#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows::track_go {

// "Select Cue", "Play Cue", "Stop Cue", "Stop All Cues", "Stop All Cues
// Before", "Timecode Start", "Timecode Stop".
std::string_view go_mode_name(model::GoMode mode);
// Only those seven names, matched exactly.
std::optional<model::GoMode> go_mode_from_name(std::string_view name);

// The "Action" choice, also of the action already set: the target empties,
// both overrides go to zero and the curve to Linear; the two Stop All
// actions then aim at the track's own cue. Any other text changes nothing.
void choose_action(state::GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                   std::string_view name);

struct GoTrackProps {
  std::shared_ptr<state::GlobalStore> store;
  std::string cue_id;
  std::string track_id;
  bool operator==(const GoTrackProps&) const = default;
};

extern const core::FunctionComponent<GoTrackProps> go_track;

}  // namespace qv::ui::windows::track_go
