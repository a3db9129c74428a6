// Stopping all cues, one cue or one track. A stop tells every multiplex to drop
// the affected tracks that have not started (cancel) and to fade out those
// that sound (fade-out), removes the entries from the scheduler's registry, aborts the
// tasks of their control and go tracks, and raises the stop counters so a GO
// still preparing files drops what it prepared.
//
// UI thread, Scheduler::lock held by the caller; nothing here suspends.
// Cancel and fade-out go to every multiplex, not only the track's: a track and
// its backup twin share one playback id, so one command reaches both.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mixer/track_entry.h"
#include "model/duration.h"
#include "model/fade_curve.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"

namespace qv::playback {

// Whether a stop of all cues spares locked cues.
enum class LockedCues : std::uint8_t { spare, stop };

// Absent fade values take the settings' stop fade time and curve.
struct StopFade {
  std::optional<model::Duration> time;
  std::optional<model::FadeCurve> curve;
};

void stop_all(Scheduler& sched, PlaybackHost& host, LockedCues locked, StopFade fade = {});
void stop_cue(Scheduler& sched, PlaybackHost& host, std::size_t index, StopFade fade = {});
// A track deleted from a cue that may be playing: an audio track fades out
// with the settings' fade; a control or go track has its task aborted so it
// cannot fire later. The cue's entry stays, even without tracks.
void stop_track(Scheduler& sched, std::string cue_id, std::string track_id, PlaybackHost& host);
// Fade-out for the entry's playback id to every multiplex.
void trigger_fade_out(MultiplexManager& manager, std::shared_ptr<mixer::AudioTrackEntry> entry,
                      model::Duration fade, model::FadeCurve curve);
// Stops the run source of every cue, in list order, that `accept` takes.
void stop_run_sources(PlaybackHost& host, const std::function<bool(std::string_view)>& accept);

}  // namespace qv::playback
