#include "state/row_playback_impl.h"

#include <algorithm>

#include "model/track_timing.h"

namespace qv::state {

bool GlobalRowPlayback::cue_is_playing(std::string_view cue_id) const {
  return registry().is_cue_playing(cue_id);
}
model::Duration GlobalRowPlayback::cue_get_length_playing(std::string_view cue_id) const {
  return registry().get_length(cue_id);
}
model::Duration GlobalRowPlayback::cue_get_elapsed(std::string_view cue_id) const {
  return registry().get_elapsed(cue_id);
}
model::Duration GlobalRowPlayback::cue_get_remaining(std::string_view cue_id) const {
  return registry().get_remaining(cue_id);
}
model::AnimationTiming GlobalRowPlayback::cue_get_animation_timing(std::string_view cue_id) const {
  return registry().get_cue_animation_timing(cue_id);
}
bool GlobalRowPlayback::track_is_playing(std::string_view track_id) const {
  return registry().is_track_playing(track_id);
}
bool GlobalRowPlayback::track_is_finished(std::string_view track_id) const {
  return registry().is_track_finished(track_id);
}
model::Duration GlobalRowPlayback::track_time_until_start(std::string_view track_id) const {
  return registry().get_track_time_until_start(track_id);
}
model::Duration GlobalRowPlayback::track_elapsed(std::string_view track_id) const {
  return registry().get_track_elapsed(track_id);
}
model::Duration GlobalRowPlayback::track_remaining(std::string_view track_id) const {
  return registry().get_track_remaining(track_id);
}
model::AnimationTiming GlobalRowPlayback::track_timing(std::string_view track_id) const {
  return registry().get_track_timing(track_id);
}

bool GlobalRowPlayback::project_tag_satisfies(std::string_view tag_id, bool required_active) const {
  const auto& tags = store_->project.get().tags;
  auto tag = std::ranges::find(tags, tag_id, &model::Tag::id);
  return tag != tags.end() && tag->active == required_active;
}

bool GlobalRowPlayback::track_marker_unresolved(std::string_view track_id) const {
  for (const model::Cue& cue : store_->project.get().cues) {
    if (std::ranges::find(cue.tracks, track_id, &model::Track::id) == cue.tracks.end()) continue;
    auto unresolved = model::unresolved_marker_tracks(cue);
    return std::ranges::find(unresolved, track_id) != unresolved.end();
  }
  return false;
}

}  // namespace qv::state
