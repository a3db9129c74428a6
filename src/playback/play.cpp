#include "playback/play.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/track_timing.h"
#include "platform/log.h"
#include "playback/reconcile.h"
#include "playback/stop.h"
#include "runtime/timer.h"

namespace qv::playback {

namespace {

using model::Duration;

struct TrackPlan {
  model::Track track;
  Duration start;
  Duration length;
  Duration fade_in;   // zero keeps the track's own
  Duration fade_out;  // zero keeps the track's own
  double start_fraction = 0.0;
};

struct PendingAudio {
  std::string track_id;
  std::string multiplex;
  output::PreparedTrack prepared;
  Duration start;
  Duration length;
  double start_fraction = 0.0;
  std::optional<std::string> primary_key;  // set for a twin only
};

struct NotedTwin {
  std::string track_id;
  std::string primary_key;
  std::string backup_key;
  std::shared_ptr<mixer::AudioTrackEntry> entry;
};

std::chrono::nanoseconds to_nanos(Duration d) {
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000) - 1;
  if (d.seconds() > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.subsec_nanos());
}

Duration from_seconds(double seconds) {
  return Duration::from_seconds_f64(seconds).value_or(Duration::zero());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool tags_hold(const model::Track& track, const model::Project& project) {
  return std::ranges::all_of(track.tags, [&project](const model::TrackTag& tag) {
    const auto found = std::ranges::find(project.tags, tag.id, &model::Tag::id);
    return found != project.tags.end() && found->active == tag.requiresactive;
  });
}

enum class Placement : std::uint8_t { placed, tags_fail, unresolved };

// Where a track starts in the walk of `chain`; a single track played on its
// own ignores its tags and delay and starts at once when its marker is gone.
Placement place(const model::Track& track, const model::TriggerChain& chain, bool whole_cue,
                const model::Project& project, Duration& start) {
  if (whole_cue && !tags_hold(track, project)) return Placement::tags_fail;
  const Duration delay = whole_cue ? track.delay : Duration::zero();
  if (auto s = chain.try_start_for(track, delay)) {
    start = *s;
    return Placement::placed;
  }
  if (whole_cue) return Placement::unresolved;
  start = delay;
  return Placement::placed;
}

bool joins_by_crossfade(const model::Track& track) {
  return track.audio() != nullptr && track.trigger == model::Trigger::AfterPreviousWithDelay &&
         track.delay.is_zero();
}

runtime::Task<runtime::Result<std::optional<output::PreparedTrack>>> prepare_once(
    TrackPreparer& preparer, const output::TrackRequest& request, std::uint32_t rate_hz,
    std::stop_token stop) {
  auto prepared = co_await preparer.prepare(request, rate_hz, stop);
  if (stop.stop_requested()) co_return std::unexpected(runtime::Error::cancelled);
  co_return prepared;
}

enum class Prepared : std::uint8_t { ready, failed, timed_out };

// `request` and `out` stay valid until the task completes.
runtime::Task<Prepared> prepare_within(TrackPreparer& preparer, const output::TrackRequest& request,
                                       std::uint32_t rate_hz,
                                       std::chrono::steady_clock::duration timeout,
                                       std::optional<output::PreparedTrack>& out) {
  auto result =
      co_await runtime::with_timeout(timeout, [&preparer, &request, rate_hz](std::stop_token stop) {
        return prepare_once(preparer, request, rate_hz, stop);
      });
  if (!result)
    co_return result.error() == runtime::Error::timed_out ? Prepared::timed_out : Prepared::failed;
  if (!*result || !(*result)->core || !(*result)->core->entry) co_return Prepared::failed;
  out = std::move(*result);
  co_return Prepared::ready;
}

void skip_audio(CueEntry& entry, const TrackPlan& plan) {
  log::warn("audio track skipped: no source_info / output unavailable", {{"track", plan.track.id}});
  entry.tracks.insert_or_assign(plan.track.id, TrackEntry::make_skipped(plan.start, plan.length));
}

// Starts every prepared track on its engine from one frame base per engine,
// registers the primaries in `entry` and links their twins. Lock held.
void start_pending(MultiplexManager& manager, CueEntry& entry, std::vector<PendingAudio>& pending,
                   std::uint64_t created_wall_ms, std::uint64_t& max_latency_ns) {
  std::map<std::string, std::uint64_t, std::less<>> frame_bases;
  std::vector<NotedTwin> twins;
  for (PendingAudio& audio : pending) {
    OutputEngine* engine = manager.engine(audio.multiplex);
    if (engine == nullptr) {
      log::error("multiplex gone before track start; track dropped",
                 {{"track", audio.track_id}, {"multiplex", audio.multiplex}});
      continue;
    }
    if (!audio.primary_key) max_latency_ns = std::max(max_latency_ns, engine->output_latency_ns());
    const std::uint64_t base =
        frame_bases.try_emplace(audio.multiplex, engine->frame_clock()).first->second;
    std::shared_ptr<mixer::AudioTrackEntry> track_entry = audio.prepared.core->entry;
    // Ours and the pending core's: nobody else may see the start frame change.
    if (track_entry.use_count() != 2) {
      log::error("pending entry unexpectedly shared; skipping", {{"track", audio.track_id}});
      continue;
    }
    track_entry->start_frame = saturating_add(track_entry->start_frame, base);
    if (audio.primary_key) {
      twins.push_back({audio.track_id, *audio.primary_key, audio.multiplex, track_entry});
    } else {
      const Duration offset = from_seconds(audio.start_fraction * audio.length.as_seconds_f64());
      const std::uint64_t start_ms = saturating_add(created_wall_ms, whole_millis(audio.start));
      const std::uint64_t offset_ms_track = whole_millis(offset);
      entry.tracks.insert_or_assign(
          audio.track_id,
          TrackEntry::make_audio(track_entry, audio.start, audio.length, offset,
                                 start_ms > offset_ms_track ? start_ms - offset_ms_track : 0));
    }
    engine->start_track(std::move(audio.prepared));
  }
  for (NotedTwin& twin : twins) {
    const auto found = entry.tracks.find(twin.track_id);
    const AudioKind* primary = found == entry.tracks.end() ? nullptr : found->second.audio();
    if (primary == nullptr) {
      twin.entry->finished.store(true, std::memory_order_relaxed);
      continue;
    }
    primary->entry->set_backup_twin(twin.entry);
    manager.backups.push_back(BackupLink{.primary_key = std::move(twin.primary_key),
                                         .backup_key = std::move(twin.backup_key),
                                         .primary = primary->entry,
                                         .twin = twin.entry});
  }
}

}  // namespace

runtime::Task<void> play(Scheduler& sched, PlaybackHost& host, std::size_t index,
                         std::optional<std::size_t> track_index, double position,
                         PlayLimits limits) {
  position = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
  MultiplexManager& manager = sched.manager;
  const bool whole_cue = !track_index.has_value();

  // Identify the cue.
  if (index >= host.project().cues.size()) {
    log::error("cue not found", {{"index", std::uint64_t{index}}});
    co_return;
  }
  const std::string cue_id = host.project().cues[index].id;

  // First lock: prune, stop, snapshot.
  std::uint64_t snapshot_all = 0;
  std::uint64_t snapshot_cue = 0;
  {
    auto guard = co_await sched.lock.lock();
    if (!guard) co_return;
    prune_dead(manager);
    // A twin whose primary died since the last reconcile becomes audible now.
    promote_orphaned_backups(manager);
    if (host.settings().multiplay) {
      stop_cue(manager, host, index);
    } else {
      stop_all(manager, host, LockedCues::stop);
    }
    snapshot_all = manager.stop_count;
    snapshot_cue = manager.cue_stop_count(cue_id);
  }

  // Check and read. The cue is copied: the project may change while files open.
  if (index >= host.project().cues.size()) {
    log::error("cue not found", {{"index", std::uint64_t{index}}});
    co_return;
  }
  if (host.project().cues[index].id != cue_id) {
    log::info("cue list changed during scheduling; play dropped",
              {{"index", std::uint64_t{index}}, {"cue", cue_id}});
    co_return;
  }
  const model::Project& project = host.project();
  const model::Cue cue = project.cues[index];
  bool loop = cue.loop;
  const Duration crossfade = cue.trackcrossfade;
  std::vector<const model::Track*> to_place;
  Duration fallback_length;
  if (whole_cue) {
    for (const model::Track& track : cue.tracks) to_place.push_back(&track);
    model::TriggerChain chain;
    for (const model::Track& track : cue.tracks) {
      if (!tags_hold(track, project)) continue;
      const auto start = chain.try_start_for(track, track.delay);
      if (!start) continue;
      const Duration length = model::get_length(track);
      chain.push(track, *start, length);
      fallback_length = std::max(fallback_length, *start + length);
    }
  } else {
    if (*track_index >= cue.tracks.size()) co_return;
    to_place.push_back(&cue.tracks[*track_index]);
    fallback_length = model::get_length(cue.tracks[*track_index]);
    loop = false;
  }
  const Duration decode_ahead = host.settings().decode_ahead_time;
  const project::BackupMode backup_mode = host.settings().backup_mode;

  // Planned length.
  Duration planned_end;
  {
    model::TriggerChain chain;
    bool audio_met = false;
    for (const model::Track* track : to_place) {
      Duration start;
      if (place(*track, chain, whole_cue, project, start) != Placement::placed) continue;
      const Duration length = model::get_length(*track);
      if (!crossfade.is_zero() && track->audio() != nullptr) {
        if (joins_by_crossfade(*track) && audio_met) start = start - crossfade;
        audio_met = true;
      }
      chain.push(*track, start, length);
      planned_end = std::max(planned_end, start + length);
    }
  }
  const Duration run_length = planned_end.is_zero() ? fallback_length : planned_end;

  // The registry entry.
  CueEntry entry;
  entry.length = run_length;
  entry.loop = loop;
  const auto created = std::chrono::steady_clock::now();
  entry.start_offset = from_seconds(position * run_length.as_seconds_f64());
  entry.start = created - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              to_nanos(entry.start_offset));
  const std::uint64_t created_wall_ms = wall_clock_ms();
  const std::uint64_t offset_ms = whole_millis(entry.start_offset);
  entry.started_at_epoch_ms = created_wall_ms > offset_ms ? created_wall_ms - offset_ms : 0;

  // Plans.
  std::vector<TrackPlan> plans;
  {
    model::TriggerChain chain;
    std::optional<std::size_t> previous_audio;
    const double p = entry.start_offset.as_seconds_f64();
    for (const model::Track* track : to_place) {
      Duration start;
      const Placement placement = place(*track, chain, whole_cue, project, start);
      if (placement == Placement::unresolved) {
        log::warn("track skipped: marker not resolved", {{"track", track->id}});
        continue;
      }
      if (placement != Placement::placed) continue;
      const Duration length = model::get_length(*track);
      TrackPlan plan;
      plan.track = *track;
      plan.start = start;
      plan.length = length;
      if (!crossfade.is_zero() && joins_by_crossfade(*track) && previous_audio) {
        plans[*previous_audio].fade_out = crossfade;
        plan.start = plan.start - crossfade;
        plan.fade_in = crossfade;
      }
      chain.push(*track, plan.start, length);
      const double s = plan.start.as_seconds_f64();
      const double l = length.as_seconds_f64();
      if (p > 0 && p >= s + l) {
        entry.tracks.insert_or_assign(track->id, TrackEntry::make_skipped(plan.start, length));
        continue;
      }
      if (!crossfade.is_zero() && track->audio() != nullptr) previous_audio = plans.size();
      if (p > 0 && p > s) {
        plan.start = Duration::zero();
        plan.start_fraction = l == 0 ? 0.0 : (p - s) / l;
      } else if (p > 0) {
        plan.start = plan.start - entry.start_offset;
      }
      plans.push_back(std::move(plan));
    }
  }

  // Routes, under the second lock.
  std::vector<std::optional<ResolvedRoute>> routes(plans.size());
  {
    auto guard = co_await sched.lock.lock();
    if (!guard) co_return;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (const model::AudioTrack* audio = plans[i].track.audio()) {
        routes[i] = resolve_route(manager, *audio, host.project());
      }
    }
  }
  const model::FadeCurve crossfade_curve = host.settings().crossfade_curve;

  // Scheduling, no lock held.
  std::vector<std::pair<std::string, TrackTask>> tasks;
  std::vector<PendingAudio> pending;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const TrackPlan& plan = plans[i];
    const std::string& track_id = plan.track.id;
    const std::uint64_t start_epoch_ms = saturating_add(created_wall_ms, whole_millis(plan.start));
    if (const auto* control = std::get_if<model::ControlTrack>(&plan.track.kind)) {
      tasks.emplace_back(track_id,
                         host.track_tasks().spawn_control_track(*control, to_nanos(plan.start)));
      entry.tracks.insert_or_assign(track_id,
                                    TrackEntry::make_task(plan.start, plan.length, start_epoch_ms));
      continue;
    }
    if (const auto* go = std::get_if<model::GoTrack>(&plan.track.kind)) {
      tasks.emplace_back(track_id, host.track_tasks().spawn_go_track(*go, to_nanos(plan.start)));
      entry.tracks.insert_or_assign(
          track_id, TrackEntry::make_task(plan.start, Duration::zero(), start_epoch_ms));
      continue;
    }
    model::AudioTrack audio = *plan.track.audio();
    if (!plan.fade_in.is_zero()) {
      audio.fadein = plan.fade_in;
      audio.fadeincurve = crossfade_curve;
    }
    if (!plan.fade_out.is_zero()) {
      audio.fadeout = plan.fade_out;
      audio.fadeoutcurve = crossfade_curve;
    }
    const std::optional<ResolvedRoute>& route = routes[i];
    if (!route) {
      skip_audio(entry, plan);
      continue;
    }
    output::TrackRequest request;
    request.track_id = track_id;
    request.audio = audio;
    request.output = route->output;
    request.start_offset = plan.start;
    request.start_fraction = plan.start_fraction;
    request.decode_ahead = decode_ahead;
    if (route->rerouted_from) {
      request.second_output = output::SecondOutput{*route->rerouted_from, route->rerouted_volume};
    }
    std::optional<output::PreparedTrack> primary;
    const Prepared outcome = co_await prepare_within(host.preparer(), request, route->rate_hz,
                                                     limits.open_timeout, primary);
    if (outcome == Prepared::timed_out) {
      log::error("audio file open timed out", {{"track", track_id}, {"path", audio.path}});
      host.notify(NoticeLevel::error, "Audio file took too long to open: " + plan.track.name);
    }
    if (outcome != Prepared::ready) {
      skip_audio(entry, plan);
      continue;
    }
    const std::uint64_t playback_id = primary->core->entry->playback_id;
    pending.push_back(PendingAudio{.track_id = track_id,
                                   .multiplex = route->multiplex,
                                   .prepared = std::move(*primary),
                                   .start = plan.start,
                                   .length = plan.length,
                                   .start_fraction = plan.start_fraction,
                                   .primary_key = std::nullopt});
    if (!route->twin_route) continue;

    request.output = route->twin_route->output;
    request.second_output = output::SecondOutput{route->output.id, route->output.volume};
    std::optional<output::PreparedTrack> twin;
    if (co_await prepare_within(host.preparer(), request, route->twin_rate_hz, limits.open_timeout,
                                twin) != Prepared::ready) {
      continue;
    }
    twin->core->entry->playback_id = playback_id;
    if (backup_mode == project::BackupMode::Auto) {
      twin->core->entry->standby.store(true, std::memory_order_relaxed);
      twin->core->gain = 0.0;
    }
    pending.push_back(PendingAudio{.track_id = track_id,
                                   .multiplex = route->twin_route->multiplex,
                                   .prepared = std::move(*twin),
                                   .start = plan.start,
                                   .length = plan.length,
                                   .start_fraction = plan.start_fraction,
                                   .primary_key = route->multiplex});
  }

  // Third lock: race check, start, twin links.
  std::uint64_t max_latency_ns = 0;
  bool raced = false;
  {
    auto guard = co_await sched.lock.lock();
    if (!guard) co_return;
    raced = manager.stop_count != snapshot_all || manager.cue_stop_count(cue_id) != snapshot_cue;
    if (!raced) start_pending(manager, entry, pending, created_wall_ms, max_latency_ns);
  }
  if (raced) {
    log::info("stop raced cue scheduling; dropping prepared tracks", {{"cue", cue_id}});
    for (auto& [id, task] : tasks) task.abort();
    co_return;  // the prepared tracks close with `pending`
  }
  // Registration.
  const auto setup = std::chrono::steady_clock::now() - created;
  entry.start_latency = Duration::from_nanos(static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(setup).count())) +
                        Duration::from_nanos(max_latency_ns);
  log::info(
      "cue playback scheduled",
      {{"index", std::uint64_t{index}},
       {"cue", cue_id},
       {"position", position},
       {"tracks", std::uint64_t{entry.tracks.size()}},
       {"setup_ms", static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(setup).count())}});
  host.write_registry([&](CueManager& registry) {
    for (auto& [track_id, task] : tasks) registry.tasks.insert_or_assign(track_id, std::move(task));
    for (const auto& [track_id, track] : entry.tracks) {
      registry.tracks.insert_or_assign(track_id, cue_id);
    }
    registry.cues.insert_or_assign(cue_id, std::move(entry));
  });
}

runtime::Task<std::optional<output::PreparedTrack>> PoolPreparer::prepare(
    const output::TrackRequest& request, std::uint32_t rate_hz, std::stop_token stop) {
  auto prepared = co_await output::create_pending_track(pool_, request, rate_hz, stop);
  if (!prepared) co_return std::nullopt;
  co_return std::move(*prepared);
}

}  // namespace qv::playback
