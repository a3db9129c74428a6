/*
 * Answers the rows' questions through four values keyed by id, for cues, tracks, tags and
 * unresolved markers. Each is computed by a lambda that reads the store with get(), and most
 * methods just pick one field from the entry for their id. A cue's elapsed and remaining times and
 * the ignored run sources go round these values and are asked directly.
 */
#include "state/row_playback_impl.h"

#include <algorithm>

#include "model/track_timing.h"

namespace qv::state {

// The lambdas hold a plain pointer taken from `store_`, as the parameter has already been moved
// from. That needs `store_` declared before the keyed values: it is then set before them and
// destroyed after them.
GlobalRowPlayback::GlobalRowPlayback(std::shared_ptr<const GlobalStore> store,
                                     const timecode::ClockRegistry* clocks)
    : store_(std::move(store)),
      clocks_(clocks),
      cues_([s = store_.get()](const std::string& id) {
        const playback::CueManager& r = s->cue_manager.get();
        // The three answers form one entry, compared as a whole, so a changed length also reaches
        // a row that asked only whether the cue plays.
        return CueLive{r.is_cue_playing(id), r.get_length(id), r.get_cue_animation_timing(id)};
      }),
      tracks_([s = store_.get()](const std::string& id) {
        const playback::CueManager& r = s->cue_manager.get();
        return TrackLive{r.is_track_playing(id),           r.is_track_finished(id),
                         r.get_track_time_until_start(id), r.get_track_elapsed(id),
                         r.get_track_remaining(id),        r.get_track_timing(id)};
      }),
      tags_([s = store_.get()](const std::string& id) -> std::optional<bool> {
        const auto& tags = s->project.get().tags;
        auto tag = std::ranges::find(tags, id, &model::Tag::id);
        // None keeps an unknown tag apart from an inactive one; project_tag_satisfies relies on
        // the difference.
        if (tag == tags.end()) return std::nullopt;
        return tag->active;
      }),
      marker_unresolved_([s = store_.get()](const std::string& id) {
        // A track id belongs to the first cue that holds it.
        for (const model::Cue& cue : s->project.get().cues) {
          // The first cue holding the track settles the answer; later cues with the same track id
          // are not looked at.
          if (std::ranges::find(cue.tracks, id, &model::Track::id) == cue.tracks.end()) continue;
          auto unresolved = model::unresolved_marker_tracks(cue);
          return std::ranges::find(unresolved, id) != unresolved.end();
        }
        return false;
      }) {}

bool GlobalRowPlayback::cue_is_playing(std::string_view cue_id) const {
  return cues_.get(cue_id).playing;
}
model::Duration GlobalRowPlayback::cue_get_length_playing(std::string_view cue_id) const {
  return cues_.get(cue_id).length;
}
model::Duration GlobalRowPlayback::cue_get_elapsed(std::string_view cue_id) const {
  return store_->cue_manager.peek().get_elapsed(cue_id);
}
model::Duration GlobalRowPlayback::cue_get_remaining(std::string_view cue_id) const {
  return store_->cue_manager.peek().get_remaining(cue_id);
}
model::AnimationTiming GlobalRowPlayback::cue_get_animation_timing(std::string_view cue_id) const {
  return cues_.get(cue_id).timing;
}
bool GlobalRowPlayback::track_is_playing(std::string_view track_id) const {
  return tracks_.get(track_id).playing;
}
bool GlobalRowPlayback::track_is_finished(std::string_view track_id) const {
  return tracks_.get(track_id).finished;
}
model::Duration GlobalRowPlayback::track_time_until_start(std::string_view track_id) const {
  return tracks_.get(track_id).until_start;
}
// Unlike a cue's elapsed time, this is part of the keyed entry, so reading it subscribes the row
// to its changes.
model::Duration GlobalRowPlayback::track_elapsed(std::string_view track_id) const {
  return tracks_.get(track_id).elapsed;
}
model::Duration GlobalRowPlayback::track_remaining(std::string_view track_id) const {
  return tracks_.get(track_id).remaining;
}
model::AnimationTiming GlobalRowPlayback::track_timing(std::string_view track_id) const {
  return tracks_.get(track_id).timing;
}

// An unknown tag satisfies neither condition: the answer is false even when `required_active` is
// false.
bool GlobalRowPlayback::project_tag_satisfies(std::string_view tag_id, bool required_active) const {
  auto active = tags_.get(tag_id);
  return active && *active == required_active;
}

bool GlobalRowPlayback::track_marker_unresolved(std::string_view track_id) const {
  return marker_unresolved_.get(track_id);
}

bool GlobalRowPlayback::run_source_ignored(std::string_view source_id,
                                           std::string_view cue_id) const {
  return clocks_ != nullptr && clocks_->run_ignored(source_id, cue_id);
}

}  // namespace qv::state
