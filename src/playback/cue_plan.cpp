/*
 * Works out when the tracks of a cue start, how they overlap and where playback enters them.
 * plan_cue first walks the tracks to find the run length, turns the relative position into an
 * offset within it, and then walks them again to build the plan. Each walk uses its own trigger
 * chain, and each placed track is pushed on to it so that later tracks can start relative to it.
 * The order matters: place_tracks reads the start offset already stored in the plan.
 */
#include "playback/cue_plan.h"

#include <algorithm>
#include <cstdint>

#include "model/track_timing.h"
#include "platform/log.h"

namespace qv::playback {

namespace {

using model::Duration;

bool tags_hold(const model::Track& track, const model::Project& project) {
  // A tag the project does not know counts as failed, even when the track requires it to be
  // inactive. A track without tags passes.
  return std::ranges::all_of(track.tags, [&project](const model::TrackTag& tag) {
    const auto found = std::ranges::find(project.tags, tag.id, &model::Tag::id);
    return found != project.tags.end() && found->active == tag.requiresactive;
  });
}

// The two failures stay apart because place_tracks logs an unresolved track but leaves out one
// with failing tags silently.
enum class Placement : std::uint8_t { placed, tags_fail, unresolved };

// Where a track starts in the walk of `chain`; a single track played on its
// own ignores its tags and delay and starts at once when its marker is gone.
Placement place(const model::Track& track, const model::TriggerChain& chain, bool whole_cue,
                const model::Project& project, Duration& start) {
  if (whole_cue && !tags_hold(track, project)) return Placement::tags_fail;
  const Duration delay = whole_cue ? track.delay : Duration::zero();
  // `start` is written only when the result is placed; callers must not read it otherwise.
  if (auto s = chain.try_start_for(track, delay)) {
    start = *s;
    return Placement::placed;
  }
  if (whole_cue) return Placement::unresolved;
  start = delay;
  return Placement::placed;
}

bool joins_by_crossfade(const model::Track& track) {
  // Even the shortest delay rules the crossfade out, and the track then starts where the chain
  // puts it.
  return track.audio() != nullptr && track.trigger == model::Trigger::AfterPreviousWithDelay &&
         track.delay.is_zero();
}

// The end of the last track by the plain chain, without crossfades: the
// length when no track could be placed with them.
Duration fallback_length(const model::Project& project, const model::Cue& cue) {
  Duration end;
  model::TriggerChain chain;
  for (const model::Track& track : cue.tracks) {
    if (!tags_hold(track, project)) continue;
    const auto start = chain.try_start_for(track, track.delay);
    if (!start) continue;
    const Duration length = model::get_length(track);
    chain.push(track, *start, length);
    // Takes the maximum because a track later in the list may end before an earlier, longer one.
    end = std::max(end, *start + length);
  }
  return end;
}

// The end of the last track with crossfades applied.
Duration planned_end(const model::Project& project, const std::vector<const model::Track*>& tracks,
                     bool whole_cue, Duration crossfade) {
  Duration end;
  model::TriggerChain chain;
  bool audio_met = false;
  for (const model::Track* track : tracks) {
    Duration start;
    if (place(*track, chain, whole_cue, project, start) != Placement::placed) continue;
    const Duration length = model::get_length(*track);
    if (!crossfade.is_zero() && track->audio() != nullptr) {
      // With a 2 s crossfade, a 10 s track that would follow another 10 s one at 10 s starts at 8
      // s, so the end is 18 s, not 20 s. The flag is set after this test, so the first audio track
      // is not moved.
      if (joins_by_crossfade(*track) && audio_met) start = start - crossfade;
      audio_met = true;
    }
    chain.push(*track, start, length);
    end = std::max(end, start + length);
  }
  return end;
}

// Every placed track, moved onto the start position: tracks that end before
// it are passed, one it falls inside begins part-way.
void place_tracks(const model::Project& project, const std::vector<const model::Track*>& tracks,
                  bool whole_cue, Duration crossfade, CuePlan& plan) {
  model::TriggerChain chain;
  std::optional<std::size_t> previous_audio;
  const double p = plan.start_offset.as_seconds_f64();
  for (const model::Track* track : tracks) {
    Duration start;
    const Placement placement = place(*track, chain, whole_cue, project, start);
    if (placement == Placement::unresolved) {
      log::warn("track skipped: marker not resolved", {{"track", track->id}});
      continue;
    }
    if (placement != Placement::placed) continue;
    const Duration length = model::get_length(*track);
    TrackPlan t;
    // Copies the track, so the finished plan does not depend on the project staying alive.
    t.track = *track;
    t.start = start;
    t.length = length;
    if (!crossfade.is_zero() && joins_by_crossfade(*track) && previous_audio) {
      // Refers to the earlier track by index, since a pointer into the vector could dangle once it
      // grows.
      plan.tracks[*previous_audio].fade_out = crossfade;
      t.start = t.start - crossfade;
      t.fade_in = crossfade;
    }
    // Comes before the check for passed tracks and before the shift by the offset: later tracks
    // may be triggered by a passed one and need its time from the cue's start.
    chain.push(*track, t.start, length);
    const double s = t.start.as_seconds_f64();
    const double l = length.as_seconds_f64();
    // A track ending exactly at the offset is passed. At offset zero nothing is, not even a track
    // of zero length.
    if (p > 0 && p >= s + l) {
      plan.passed.push_back(std::move(t));
      continue;
    }
    // The size before the push below is the index this track will get.
    if (!crossfade.is_zero() && track->audio() != nullptr) previous_audio = plan.tracks.size();
    if (p > 0 && p > s) {
      t.start = Duration::zero();
      // With an offset of 4 s, a 10 s track starting at 1 s begins at once at (4 - 1) / 10 = 0.3,
      // while one starting at 6 s begins after 2 s.
      t.start_fraction = l == 0 ? 0.0 : (p - s) / l;
    } else if (p > 0) {
      t.start = t.start - plan.start_offset;
    }
    plan.tracks.push_back(std::move(t));
  }
}

}  // namespace

std::optional<CuePlan> plan_cue(const model::Project& project, const model::Cue& cue,
                                std::optional<std::size_t> track_index, double position) {
  const bool whole_cue = !track_index;
  std::vector<const model::Track*> tracks;
  Duration fallback;
  if (whole_cue) {
    for (const model::Track& track : cue.tracks) tracks.push_back(&track);
    fallback = fallback_length(project, cue);
  } else {
    if (*track_index >= cue.tracks.size()) return std::nullopt;
    tracks.push_back(&cue.tracks[*track_index]);
    fallback = model::get_length(cue.tracks[*track_index]);
  }
  CuePlan plan;
  plan.loop = whole_cue && cue.loop;
  const Duration end = planned_end(project, tracks, whole_cue, cue.trackcrossfade);
  // The end is zero when no track was placed or those placed have no length.
  plan.run_length = end.is_zero() ? fallback : end;
  plan.start_offset = duration_or_zero(position * plan.run_length.as_seconds_f64());
  place_tracks(project, tracks, whole_cue, cue.trackcrossfade, plan);
  return plan;
}

Duration duration_or_zero(double seconds) {
  return Duration::from_seconds_f64(seconds).value_or(Duration::zero());
}

}  // namespace qv::playback
