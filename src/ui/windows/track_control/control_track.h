// The control track pane of the cue editor: which console the track
// commands and the one command it sends when it starts. Every edit is one
// store write at once; texts are stored exactly as typed (the console
// links check them when the track plays).
//
//   pane.append(control_track(ControlTrackProps{store, cue_id, track_id}));
//
// Layout: a "vertical stretch-2" column around a "grid-track" grid of rows
// (a label, then a "horizontal grid-track-span-3" cell): "Device"; while the
// command is a grandMA one, "Command Type" ("Custom" or "Custom Duration");
// then the command's rows: "Command"; "Command 1", "Duration", "Command 2";
// "OSC" (Wing and generic OSC); "MIDI (hex)" (SQ); none without a command.
//
// Each render and write looks the cue and the track up by id: a track that
// is gone or of another kind draws nothing and takes no write. UI thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/control_device.h"
#include "model/track.h"
#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows::track_control {

// The empty command a newly chosen device of this type starts with; none
// for a device of no type.
std::optional<model::Command> empty_command(const model::DeviceType& type);

// The "Device" choice: the track takes the id and the empty command of the
// device's type, dropping whatever command it had; an id that names no
// device of the project gives no command.
void choose_device(state::GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                   std::string_view device_id);
// The "Command Type" choice: "Custom" or "Custom Duration" start that
// grandMA command empty; any other text changes nothing.
void choose_command_type(state::GlobalStore& store, std::string_view cue_id,
                         std::string_view track_id, std::string_view type);

struct ControlTrackProps {
  std::shared_ptr<state::GlobalStore> store;
  std::string cue_id;
  std::string track_id;
  bool operator==(const ControlTrackProps&) const = default;
};

extern const core::FunctionComponent<ControlTrackProps> control_track;

}  // namespace qv::ui::windows::track_control
