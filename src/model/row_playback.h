// What rows ask about live playback. The row list declares the interface
// and receives one implementation as shared context; the show model's track
// walks use it for tag conditions. Every query is read-only and runs on the
// UI thread. Ids are compared byte for byte; an id that is not playing gives
// false, zero or {0, 0}.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/duration.h"

namespace qv::model {

// When a progress animation started and how long it runs; the start is on
// the page clock (milliseconds since 1970-01-01). A playing cue also says
// from when its running times count, on the same clock: its start as heard,
// after the time its GO took and its outputs' latency. The page counts a
// row's elapsed and remaining seconds on from there; 0 where there is none.
struct AnimationTiming {
  std::uint64_t start_ms = 0;
  std::uint64_t length_ms = 0;
  std::uint64_t times_from_ms = 0;

  friend bool operator==(const AnimationTiming&, const AnimationTiming&) = default;
};

class RowPlayback {
 public:
  virtual ~RowPlayback() = default;

  virtual bool cue_is_playing(std::string_view cue_id) const = 0;
  virtual Duration cue_get_length_playing(std::string_view cue_id) const = 0;
  virtual Duration cue_get_elapsed(std::string_view cue_id) const = 0;
  virtual Duration cue_get_remaining(std::string_view cue_id) const = 0;
  virtual AnimationTiming cue_get_animation_timing(std::string_view cue_id) const = 0;
  virtual bool track_is_playing(std::string_view track_id) const = 0;
  virtual bool track_is_finished(std::string_view track_id) const = 0;
  virtual Duration track_time_until_start(std::string_view track_id) const = 0;
  virtual Duration track_elapsed(std::string_view track_id) const = 0;
  virtual Duration track_remaining(std::string_view track_id) const = 0;
  virtual AnimationTiming track_timing(std::string_view track_id) const = 0;
  // True when the project's first tag with this id has `active` == required.
  virtual bool project_tag_satisfies(std::string_view tag_id, bool required_active) const = 0;
  // True when the track's start cannot be placed because its marker is gone.
  virtual bool track_marker_unresolved(std::string_view track_id) const = 0;
  // True when the cue's start of its run source was ignored because another
  // cue runs that clock. Without timecode clocks none is.
  virtual bool run_source_ignored(std::string_view /*source_id*/,
                                  std::string_view /*cue_id*/) const {
    return false;
  }
};

}  // namespace qv::model
