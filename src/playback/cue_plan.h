// The plan of one GO: where each track of the cue starts and for how long,
// worked out from the project alone before any lock is taken or file
// opened. Pure, so it is tested without a scheduler.
//
//   std::optional<CuePlan> plan = plan_cue(project, cue, std::nullopt, 0.25);
//   for (const TrackPlan& t : plan->tracks) …   // to start
//   for (const TrackPlan& t : plan->passed) …   // wholly before the position
//
// Tracks are placed by the trigger chain: tags that do not hold leave a
// track out, an unresolved marker skips it (logged). With a track crossfade
// on the cue, an audio track that follows the previous one without delay
// starts that much earlier, fading in while the previous one fades out.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "model/duration.h"
#include "model/project.h"
#include "model/track.h"

namespace qv::playback {

struct TrackPlan {
  model::Track track;
  model::Duration start;  // from the cue's start, already past the start position
  model::Duration length;
  model::Duration fade_in;      // zero keeps the track's own
  model::Duration fade_out;     // zero keeps the track's own
  double start_fraction = 0.0;  // where inside the track it begins
};

struct CuePlan {
  model::Duration run_length;    // the cue's planned length
  model::Duration start_offset;  // the start position inside it
  bool loop = false;
  std::vector<TrackPlan> tracks;  // to start, in cue order
  std::vector<TrackPlan> passed;  // ended before the start position
};

// `track_index` plans that one track alone, at once, tags and delay ignored,
// never looping; none when it is past the cue's tracks. `position` (0 to 1)
// is where in the planned length playback begins.
std::optional<CuePlan> plan_cue(const model::Project& project, const model::Cue& cue,
                                std::optional<std::size_t> track_index, double position);

// Seconds as a duration; zero for what no duration can hold (negative, NaN).
model::Duration duration_or_zero(double seconds);

}  // namespace qv::playback
