// Values in a loaded project that would silence or blast an output: volumes,
// gain automation and EQ band gains beyond what the windows can set, NaN or
// infinite volumes, and EQ bands with NaN or infinite numbers. They are kept
// as read, so the file round-trips, and playback makes them safe from a
// track's first frame (volumes and gains held to model/gain_limits.h,
// non-finite volumes silent, such EQ bands skipped); this says so in the
// log, one line per value, naming where it is.
//
//   log_unsafe_values(loaded->project);
//
// Each line is the message "project value made safe" with the fields
// "output" (its name) or "cue", "track" (their names) and "track_id", "field" (for
// example "volume", "automation point 2 gain", "eq band 1 freq"), "value"
// and "effect" (what playback does with it).
#pragma once

#include "model/project.h"

namespace qv::project {

void log_unsafe_values(const model::Project& project);

}  // namespace qv::project
