// Go-track actions: what a go track does when its time comes, carried out on
// the UI thread through the store's unguarded commands.
//
//   co_await dispatch_go_track(commands, clocks, message.track);  // UI task
//
// The cue list and the timecode sources are taken as they are when the
// action runs, not when the go track was scheduled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/fade_curve.h"
#include "model/project.h"
#include "model/row_playback.h"
#include "model/track.h"
#include "runtime/task.h"
#include "state/show_control.h"
#include "timecode/clock.h"

namespace qv::state {

// What the actions ask of the store. UI thread.
class GoTrackCommands {
 public:
  virtual ~GoTrackCommands() = default;

  virtual const model::Project& project() const = 0;
  virtual const model::RowPlayback& playback() const = 0;
  // Unguarded: no GO interval, the selection stays.
  virtual runtime::Task<void> play_cue(std::size_t index, double start_fraction) = 0;
  // The stops go straight to the show's control; no fade and no curve there
  // leave the settings' stop fade and curve to apply.
  virtual ShowControl& control() = 0;
  // Selects and scrolls the cue into view.
  virtual void select_cue(std::size_t index) = 0;
  // Tells the browser remote a go track selected a cue, even the same again.
  virtual void raise_go_select_seq() = 0;
};

// Carries out the go track's mode.
runtime::Task<void> dispatch_go_track(GoTrackCommands& commands, timecode::ClockRegistry& clocks,
                                      model::GoTrack go);

// Stops the first cue of each id, one after the other; ids that are not in
// the project are skipped. A zero fade stops with the settings' fade.
runtime::Task<void> stop_cues_by_id(GoTrackCommands& commands, std::vector<std::string> ids,
                                    model::Duration fade, model::FadeCurve curve);

}  // namespace qv::state
