// The application's answers to the rows' playback questions: live times of
// playing cues and tracks from the store's mirror of the playing-cue
// registry, and tag and marker facts from the open project.
//
//   GlobalRowPlayback playback{store, &registries.clocks};
//   scope.provide<model::RowPlayback>(std::make_shared<GlobalRowPlayback>(store, clocks));
//
// Reading subscribes the rendering component to that one cue, track or tag
// id: after a registry write (play, stop, tick) or a project change, only
// rows whose answers changed render again. A cue's elapsed and remaining
// times are the exception: they are read as they stand, without
// subscribing, since the page counts them on each second from the cue's
// timing (ui/widgets/window_events.h); a tick that moves only them renders
// nothing, and a window off the screen is sent nothing for them. Unknown
// ids give false, zero or (0, 0). UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/row_playback.h"
#include "reactive/derived.h"
#include "state/global_store.h"
#include "timecode/clock.h"

namespace qv::state {

class GlobalRowPlayback final : public model::RowPlayback {
 public:
  // `clocks` answer run_source_ignored; none: no start is ignored. They
  // must outlive this.
  explicit GlobalRowPlayback(std::shared_ptr<const GlobalStore> store,
                             const timecode::ClockRegistry* clocks = nullptr);

  bool cue_is_playing(std::string_view cue_id) const override;
  model::Duration cue_get_length_playing(std::string_view cue_id) const override;
  model::Duration cue_get_elapsed(std::string_view cue_id) const override;
  model::Duration cue_get_remaining(std::string_view cue_id) const override;
  model::AnimationTiming cue_get_animation_timing(std::string_view cue_id) const override;
  bool track_is_playing(std::string_view track_id) const override;
  bool track_is_finished(std::string_view track_id) const override;
  model::Duration track_time_until_start(std::string_view track_id) const override;
  model::Duration track_elapsed(std::string_view track_id) const override;
  model::Duration track_remaining(std::string_view track_id) const override;
  model::AnimationTiming track_timing(std::string_view track_id) const override;
  bool project_tag_satisfies(std::string_view tag_id, bool required_active) const override;
  bool track_marker_unresolved(std::string_view track_id) const override;
  bool run_source_ignored(std::string_view source_id, std::string_view cue_id) const override;

 private:
  // What one row may show of a playing cue or track; rows are told when it
  // changes.
  struct CueLive {
    bool playing = false;
    model::Duration length;
    model::AnimationTiming timing;
    bool operator==(const CueLive&) const = default;
  };
  struct TrackLive {
    bool playing = false;
    bool finished = false;
    model::Duration until_start, elapsed, remaining;
    model::AnimationTiming timing;
    bool operator==(const TrackLive&) const = default;
  };

  std::shared_ptr<const GlobalStore> store_;
  const timecode::ClockRegistry* clocks_;
  reactive::KeyedDerived<CueLive> cues_;
  reactive::KeyedDerived<TrackLive> tracks_;
  // Tag id -> the first such tag's `active`; none when the project has none.
  reactive::KeyedDerived<std::optional<bool>> tags_;
  reactive::KeyedDerived<bool> marker_unresolved_;
};

}  // namespace qv::state
