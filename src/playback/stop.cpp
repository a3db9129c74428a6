/*
 * Carries out stops in a fixed order: raise the stop counters, stop run sources, take the entries
 * out of the registry, then send cancel and fade-out. The commands are built from entries moved
 * out of the registry, so they need no access to it and the playback ids outlive the removal.
 * Stopping one cue or all cues also covers a prepared next pass, which holds tracks and tasks of
 * its own. Stopping a single track goes the same way but leaves counters and run sources alone.
 */
#include "playback/stop.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace qv::playback {

namespace {

struct ResolvedFade {
  model::Duration time;
  model::FadeCurve curve;
};

// Time and curve fall back separately, so a stop may give a time and still use the settings'
// curve. A given time of zero is kept; only an absent one is replaced.
ResolvedFade resolve(const StopFade& fade, const project::Settings& settings) {
  return {fade.time.value_or(settings.stop_fade_out_time),
          fade.curve.value_or(settings.stop_fade_curve)};
}

// Does nothing for control and go tracks or for audio without an entry. Cancel goes out before the
// fade, to the same multiplexes under the same playback id.
void stop_audio(MultiplexManager& manager, const TrackEntry& track, const ResolvedFade& fade) {
  const AudioKind* audio = track.audio();
  if (audio == nullptr || !audio->entry) return;
  for (auto& [key, mux] : manager.multiplexes) mux->send_cancel(audio->entry->playback_id);
  trigger_fade_out(manager, audio->entry, fade.time, fade.curve);
}

// A stopped cue's next pass, already with the multiplexes, never sounds.
void stop_next_pass(MultiplexManager& manager, const CueEntry& cue, const ResolvedFade& fade) {
  if (!cue.next) return;
  // These tasks are held by the pass itself; forget_tracks() looks only at the ids in the cue's
  // own tracks.
  for (auto& [track_id, task] : cue.next->tasks) task.abort();
  for (const auto& [track_id, track] : cue.next->entry.tracks) stop_audio(manager, track, fade);
}

// Takes the cue's tracks out of `tracks` and `tasks`, aborting their tasks.
void forget_tracks(CueManager& registry, const CueEntry& cue) {
  // Ids missing from either map are passed over, so tracks without a task need no special case.
  // The cue's own entry is left for the caller to remove.
  for (const auto& [track_id, track] : cue.tracks) {
    registry.tracks.erase(track_id);
    if (auto task = registry.tasks.find(track_id); task != registry.tasks.end()) {
      task->second.abort();
      registry.tasks.erase(task);
    }
  }
}

}  // namespace

void trigger_fade_out(MultiplexManager& manager, std::shared_ptr<mixer::AudioTrackEntry> entry,
                      model::Duration fade, model::FadeCurve curve) {
  for (auto& [key, mux] : manager.multiplexes) {
    mux->send_fade_out(entry->playback_id, fade, curve);
  }
}

void stop_run_sources(PlaybackHost& host, const std::function<bool(std::string_view)>& accept) {
  // Copied first: stopping a clock must not see the list change under it.
  std::vector<std::pair<std::string, std::string>> runs;
  for (const model::Cue& cue : host.project().cues) {
    if (!cue.tcrunsource.empty() && accept(cue.id)) runs.emplace_back(cue.tcrunsource, cue.id);
  }
  for (const auto& [source, cue_id] : runs) host.stop_run_source(source, cue_id);
}

void stop_cue(Scheduler& sched, PlaybackHost& host, std::size_t index, StopFade fade) {
  MultiplexManager& manager = sched.manager;
  const auto& cues = host.project().cues;
  if (index >= cues.size()) {
    log::error("cue not found", {{"index", std::uint64_t{index}}});
    return;
  }
  // A copy, because the id is still needed after the host has been called and after the registry
  // entry is gone.
  const std::string cue_id = cues[index].id;
  // Raised before the check for a playing cue: a GO that is still preparing has no registry entry
  // yet, but must notice this stop.
  ++manager.cue_stop_counts[cue_id];
  stop_run_sources(host, [&cue_id](std::string_view id) { return id == cue_id; });
  const ResolvedFade resolved = resolve(fade, host.settings());

  if (!sched.registry.cues.contains(cue_id)) {
    log::debug("stop_cue: cue not playing: " + cue_id);
    return;
  }
  log::info(
      "stopping cue",
      {{"index", std::uint64_t{index}}, {"cue", cue_id}, {"fade_ms", whole_millis(resolved.time)}});
  CueEntry removed;
  sched.write_registry([&](CueManager& registry) {
    // The check above guarantees a node here; mapped() on an empty node would be undefined.
    auto node = registry.cues.extract(cue_id);
    removed = std::move(node.mapped());
    forget_tracks(registry, removed);
  });
  for (const auto& [track_id, track] : removed.tracks) stop_audio(manager, track, resolved);
  stop_next_pass(manager, removed, resolved);
}

void stop_all(Scheduler& sched, PlaybackHost& host, LockedCues locked, StopFade fade) {
  MultiplexManager& manager = sched.manager;
  std::set<std::string, std::less<>> is_protected;
  if (locked == LockedCues::spare) {
    for (const model::Cue& cue : host.project().cues) {
      if (cue.locked) is_protected.insert(cue.id);
    }
  }
  stop_run_sources(host, [&](std::string_view id) { return !is_protected.contains(id); });
  const ResolvedFade resolved = resolve(fade, host.settings());

  std::vector<CueEntry> removed;
  // True when locked cues are to be stopped too, and also when none is locked; both cases can
  // clear the whole registry.
  const bool spare_none = is_protected.empty();
  if (!spare_none) {
    for (const model::Cue& cue : host.project().cues) {
      // The global counter would reach the locked cues as well, so each unprotected cue's own
      // counter is raised instead. With cues A, B and C and only B locked, A and C go up by one
      // and stop_count stays.
      if (!is_protected.contains(cue.id)) ++manager.cue_stop_counts[cue.id];
    }
  } else {
    ++manager.stop_count;
  }
  sched.write_registry([&](CueManager& registry) {
    if (spare_none) {
      registry.tracks.clear();
      for (auto& [track_id, task] : registry.tasks) task.abort();
      registry.tasks.clear();
      for (auto& [cue_id, cue] : registry.cues) removed.push_back(std::move(cue));
      registry.cues.clear();
    } else {
      // Protection comes from the project's cues, so a playing cue that is no longer in the
      // project is removed too.
      for (auto it = registry.cues.begin(); it != registry.cues.end();) {
        if (is_protected.contains(it->first)) {
          ++it;
          continue;
        }
        // Reads the cue's tracks, so it must come before the entry is moved out and erased.
        forget_tracks(registry, it->second);
        removed.push_back(std::move(it->second));
        it = registry.cues.erase(it);
      }
    }
  });
  // Reached after counters and run sources were dealt with, so those take effect even when nothing
  // is playing.
  if (removed.empty()) return;
  log::info("stopping all cues",
            {{"cues", std::uint64_t{removed.size()}}, {"fade_ms", whole_millis(resolved.time)}});
  for (const CueEntry& cue : removed) {
    for (const auto& [track_id, track] : cue.tracks) stop_audio(manager, track, resolved);
    stop_next_pass(manager, cue, resolved);
  }
}

// The ids are taken by value, so they stay valid even if the caller's strings belong to an entry
// that is removed here.
void stop_track(Scheduler& sched, std::string cue_id, std::string track_id, PlaybackHost& host) {
  const ResolvedFade resolved = resolve({}, host.settings());
  std::optional<TrackEntry> removed;
  sched.write_registry([&](CueManager& registry) {
    registry.tracks.erase(track_id);
    if (auto cue = registry.cues.find(cue_id); cue != registry.cues.end()) {
      if (auto node = cue->second.tracks.extract(track_id); !node.empty()) {
        // Keeps the entry alive past the removal for the fade-out below. It stays empty when the
        // cue is not playing or does not hold the track, and then no command is sent.
        removed = std::move(node.mapped());
      }
    }
    // A deleted control or go track must not fire later from its old place.
    if (auto task = registry.tasks.find(track_id); task != registry.tasks.end()) {
      task->second.abort();
      registry.tasks.erase(task);
    }
  });
  if (removed) stop_audio(sched.manager, *removed, resolved);
}

}  // namespace qv::playback
