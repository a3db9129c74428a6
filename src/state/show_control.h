// The one seam between the store's commands and playback: GO, the stops
// and the live changes to playing tracks. The application serves it with
// SchedulerLink (state/go_commands.h) over the scheduler and its playback
// host; tests script it.
//
// UI thread. A stop waits for the scheduler's lock (the store may change
// meanwhile), stops, and releases the lock before it completes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/track.h"
#include "playback/stop.h"
#include "runtime/task.h"

namespace qv::state {

class ShowControl {
 public:
  virtual ~ShowControl() = default;

  // Takes the scheduler's lock itself, as often as it needs it.
  virtual runtime::Task<void> play(std::size_t index, std::optional<std::size_t> track_index,
                                   double position) = 0;
  // The cue at this index fades out; absent fade values take the settings'.
  virtual runtime::Task<void> stop_cue(std::size_t index, playback::StopFade fade) = 0;
  virtual runtime::Task<void> stop_all(playback::LockedCues locked, playback::StopFade fade) = 0;
  // A playing or pending instance of the track fades out or is aborted.
  virtual runtime::Task<void> stop_track(std::string cue_id, std::string track_id) = 0;
  // A playing instance of the track applies these points from now on.
  virtual void set_track_automation(std::string_view track_id,
                                    const model::VolumeAutomation& automation) = 0;
};

}  // namespace qv::state
