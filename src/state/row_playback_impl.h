// The application's answers to the rows' playback questions: live times of
// playing cues and tracks from the store's playing-cue registry, and tag and
// marker facts from the open project.
//
//   GlobalRowPlayback playback{store};
//   scope.provide<model::RowPlayback>(std::make_shared<GlobalRowPlayback>(store));
//
// Reading subscribes the rendering component to the registry or the
// project. Unknown ids give false, zero or (0, 0). UI thread only.
#pragma once

#include <memory>
#include <string_view>

#include "model/row_playback.h"
#include "state/global_store.h"

namespace qv::state {

class GlobalRowPlayback final : public model::RowPlayback {
 public:
  explicit GlobalRowPlayback(std::shared_ptr<const GlobalStore> store) : store_(std::move(store)) {}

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

 private:
  const playback::CueManager& registry() const { return store_->cue_manager.get(); }

  std::shared_ptr<const GlobalStore> store_;
};

}  // namespace qv::state
