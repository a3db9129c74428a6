// A row-playback answer for tests where nothing plays: every cue and track
// is idle, every tag condition holds, no marker is unresolved. Fakes derive
// from it and answer only what their test is about.
#pragma once

#include "model/row_playback.h"

namespace qv::model::testing {

class QuietRowPlayback : public RowPlayback {
 public:
  bool cue_is_playing(std::string_view) const override { return false; }
  Duration cue_get_length_playing(std::string_view) const override { return {}; }
  Duration cue_get_elapsed(std::string_view) const override { return {}; }
  Duration cue_get_remaining(std::string_view) const override { return {}; }
  AnimationTiming cue_get_animation_timing(std::string_view) const override { return {}; }
  bool track_is_playing(std::string_view) const override { return false; }
  bool track_is_finished(std::string_view) const override { return false; }
  Duration track_time_until_start(std::string_view) const override { return {}; }
  Duration track_elapsed(std::string_view) const override { return {}; }
  Duration track_remaining(std::string_view) const override { return {}; }
  AnimationTiming track_timing(std::string_view) const override { return {}; }
  bool project_tag_satisfies(std::string_view, bool) const override { return true; }
  bool track_marker_unresolved(std::string_view) const override { return false; }
};

}  // namespace qv::model::testing
