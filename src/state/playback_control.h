// What the store's commands ask of the scheduler: stops and live automation.
// The application implements it over the scheduler's lock and its stop
// operations; tests script it.
//
// UI thread. Each stop waits for the scheduler's lock (the store may change
// meanwhile), stops, and releases the lock before it completes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/track.h"
#include "runtime/task.h"

namespace qv::state {

class PlaybackControl {
 public:
  virtual ~PlaybackControl() = default;

  // A playing or pending instance of the track fades out or is aborted.
  virtual runtime::Task<void> stop_track(std::string cue_id, std::string track_id) = 0;
  // The cue at this index fades out with the settings' stop fade.
  virtual runtime::Task<void> stop_cue(std::size_t index) = 0;
  // Every cue, locked ones too, with the settings' stop fade.
  virtual runtime::Task<void> stop_all_cues() = 0;
  // A playing instance of the track applies these points from now on.
  virtual void set_track_automation(std::string_view track_id,
                                    const model::VolumeAutomation& automation) = 0;
};

}  // namespace qv::state
