#include "playback/play.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "output/audio_multiplex.h"
#include "platform/log.h"
#include "platform/saturating.h"
#include "playback/cue_plan.h"
#include "playback/reconcile.h"
#include "playback/stop.h"
#include "runtime/notifier.h"
#include "runtime/timer.h"

namespace qv::playback {

namespace {

using model::Duration;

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

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

runtime::Task<runtime::Result<std::optional<output::PreparedTrack>>> prepare_once(
    TrackPreparer& preparer, const output::TrackRequest& request, std::uint32_t rate_hz,
    std::stop_token stop) {
  auto prepared = co_await preparer.prepare(request, rate_hz, stop);
  if (stop.stop_requested()) co_return std::unexpected(runtime::Error::cancelled);
  co_return prepared;
}

enum class Prepared : std::uint8_t { ready, failed, timed_out };

// `request` and `out` stay valid until the task completes. `stop` gives the
// wait up early (failed); the blocking step runs on to its end.
runtime::Task<Prepared> prepare_within(TrackPreparer& preparer, const output::TrackRequest& request,
                                       std::uint32_t rate_hz,
                                       std::chrono::steady_clock::duration timeout,
                                       std::optional<output::PreparedTrack>& out,
                                       std::stop_token stop = {}) {
  auto preparing = runtime::with_timeout(
      timeout,
      [&preparer, &request, rate_hz](std::stop_token wait_stop) {
        return prepare_once(preparer, request, rate_hz, wait_stop);
      },
      stop);
  auto result = co_await std::move(preparing);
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

// The tracks of one GO bound for one multiplex, placed on one frame base.
struct MultiplexBatch {
  std::shared_ptr<Multiplex> mux;
  output::BatchPlacement placement;
  std::vector<output::PreparedTrack> tracks;
  std::uint64_t audio_end = 0;  // frames after the base where the last of them ends
};

// Tells the tracks of one GO apart from every other GO's in the render
// routine. UI thread.
std::uint64_t next_start_group() {
  static std::uint64_t next = 0;
  return ++next;
}

// Where a looping cue's previous pass began on each multiplex and where it
// ends: its next pass begins on the frame after the previous one's last.
using FollowedPass = std::map<std::string, PassPlacement, std::less<>>;

// The frames after its frame base where a track ends; 0 when its end is
// not known.
std::uint64_t track_end_frames(const mixer::AudioTrackEntry& entry, std::uint64_t relative_start) {
  const std::uint64_t end = entry.end();
  if (end <= entry.ramp_origin) return 0;
  return platform::saturating_add(relative_start, end - entry.ramp_origin);
}

// The cue's frames on `mux` from where this pass began to its end. A pass
// begun inside a track ends where that track's audio does, which the
// rounding of the start position can put a frame later.
std::uint64_t pass_frames(const CueEntry& entry, const Multiplex& mux) {
  const std::uint64_t length = output::frames_of(entry.length, mux.sample_rate_hz());
  const std::uint64_t skipped = output::frames_of(entry.start_offset, mux.sample_rate_hz());
  return length > skipped ? length - skipped : 0;
}

// How a batch is placed: a GO's first (each multiplex's soonest frame, or
// right after the pass it follows for a loop), or a late track joining the
// GO on the frame base the GO started from on its multiplex.
enum class Placing : std::uint8_t { first, joining };

// Starts every prepared track on its multiplex from one frame base per multiplex,
// placed the multiplex's measured margin ahead of its clock (sooner on an
// output that renders its queued silence again; right after the pass it
// follows for a loop, moved by the render routine as far as that pass was)
// and handed over in one batch; registers the primaries in `entry`, notes
// the placements there (also for `more_multiplexes`, where tracks may join
// later) and links the twins. Joining, the tracks take the placements and
// group `entry` notes, and move as far as the tracks they join. `hold`
// delays the hand-over (qvtool show --hold-go-handover). Lock held.
void start_pending(MultiplexManager& manager, CueEntry& entry, std::vector<PendingAudio>& pending,
                   std::uint64_t created_wall_ms, std::uint64_t& max_latency_ns,
                   const FollowedPass* follows = nullptr, Placing placing = Placing::first,
                   const std::vector<std::string>& more_multiplexes = {},
                   std::chrono::milliseconds hold = {}) {
  const bool joining = placing == Placing::joining;
  const std::uint64_t group = joining ? entry.start_group : next_start_group();
  if (!joining) entry.start_group = group;
  std::map<std::string, MultiplexBatch, std::less<>> batches;
  std::vector<NotedTwin> twins;
  for (PendingAudio& audio : pending) {
    const auto found_mux = manager.multiplexes.find(audio.multiplex);
    if (found_mux == manager.multiplexes.end() || !found_mux->second) {
      log::error("multiplex gone before track start; track dropped",
                 {{"track", audio.track_id}, {"multiplex", audio.multiplex}});
      continue;
    }
    const std::shared_ptr<Multiplex>& mux = found_mux->second;
    if (!audio.primary_key) max_latency_ns = std::max(max_latency_ns, mux->output_latency_ns());
    auto [found, first_on_mux] = batches.try_emplace(audio.multiplex);
    MultiplexBatch& batch = found->second;
    if (first_on_mux) {
      const std::uint64_t clock = mux->frame_clock();
      batch.mux = mux;
      batch.placement = {.clock_read = clock,
                         .frame_base = mux->soonest_frame_base(clock),
                         .group = group,
                         .joins = joining};
      if (joining) {
        const auto noted = entry.placements.find(audio.multiplex);
        if (noted == entry.placements.end()) {
          log::error("no frame base for a late track; track dropped",
                     {{"track", audio.track_id}, {"multiplex", audio.multiplex}});
          batches.erase(found);
          continue;
        }
        PassPlacement& at = noted->second;
        batch.placement.frame_base = at.frame_base;
        // It moves as far as the batch of its GO already there was moved; the
        // first batch on its multiplex is the one the next pass follows.
        if (at.start) {
          batch.placement.follows = at.start;
        } else {
          at.start = std::make_shared<mixer::BatchStart>();
          batch.placement.start = at.start;
        }
      } else {
        batch.placement.start = std::make_shared<mixer::BatchStart>();
        if (follows != nullptr) {
          const auto before = follows->find(audio.multiplex);
          // A device opened again since counts frames of its own.
          if (before != follows->end() && before->second.multiplex.lock() == mux) {
            batch.placement.frame_base =
                platform::saturating_add(before->second.frame_base, before->second.end_frames);
            batch.placement.follows = before->second.start;
          }
        }
      }
    }
    std::shared_ptr<mixer::AudioTrackEntry> track_entry = audio.prepared.core->entry;
    // Ours and the pending core's: nobody else may see the start frame change.
    if (track_entry.use_count() != 2) {
      log::error("pending entry unexpectedly shared; skipping", {{"track", audio.track_id}});
      continue;
    }
    batch.audio_end =
        std::max(batch.audio_end, track_end_frames(*track_entry, track_entry->start_frame));
    track_entry->start_frame =
        platform::saturating_add(track_entry->start_frame, batch.placement.frame_base);
    track_entry->start_group = group;
    if (audio.primary_key) {
      twins.push_back({audio.track_id, *audio.primary_key, audio.multiplex, track_entry});
    } else {
      const Duration offset =
          duration_or_zero(audio.start_fraction * audio.length.as_seconds_f64());
      const std::uint64_t start_ms =
          platform::saturating_add(created_wall_ms, whole_millis(audio.start));
      const std::uint64_t offset_ms_track = whole_millis(offset);
      entry.tracks.insert_or_assign(
          audio.track_id,
          TrackEntry::make_audio(track_entry, audio.start, audio.length, offset,
                                 start_ms > offset_ms_track ? start_ms - offset_ms_track : 0));
    }
    batch.tracks.push_back(std::move(audio.prepared));
  }
  if (hold > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(hold);
  for (auto& [key, batch] : batches) {
    if (batch.tracks.empty()) continue;
    if (joining) {
      PassPlacement& at = entry.placements.at(key);
      at.end_frames = std::max(at.end_frames, batch.audio_end);
    } else {
      entry.placements.insert_or_assign(
          key,
          PassPlacement{.frame_base = batch.placement.frame_base,
                        .end_frames = std::max(pass_frames(entry, *batch.mux), batch.audio_end),
                        .start = batch.placement.start,
                        .multiplex = batch.mux});
    }
    batch.mux->start_tracks(std::move(batch.tracks), batch.placement);
  }
  // Where the tracks still opening will join: placed now, as if they had
  // started with the rest.
  for (const std::string& key : more_multiplexes) {
    if (entry.placements.contains(key)) continue;
    if (const auto found = manager.multiplexes.find(key);
        found != manager.multiplexes.end() && found->second) {
      const std::shared_ptr<Multiplex>& mux = found->second;
      entry.placements.insert_or_assign(
          key, PassPlacement{.frame_base = mux->soonest_frame_base(mux->frame_clock()),
                             .end_frames = pass_frames(entry, *mux),
                             .start = nullptr,
                             .multiplex = mux});
    }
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

// The settings a GO reads once, when it plans.
struct PlaySettings {
  Duration decode_ahead;
  project::BackupMode backup_mode = project::BackupMode::Auto;
  model::FadeCurve crossfade_curve = model::FadeCurve::Linear;
};

struct Openings;

// What the preparation leaves for the start: control and go tasks already
// spawned, audio tracks opened and prefilled, and those whose files were
// still opening (`late`, indices into `openings`).
struct PreparedCue {
  std::vector<std::pair<std::string, TrackTask>> tasks;
  std::vector<PendingAudio> pending;
  std::shared_ptr<Openings> openings;
  std::vector<std::size_t> late;
};

// Outputs a GO woke from quiet, by device key.
using Waking = std::vector<std::pair<std::string, std::shared_ptr<Multiplex>>>;

// How long a GO waits at most for a quiet output it hands tracks to: a
// wake takes one round trip to the sound server; one that takes longer than
// the stream's queue lasts gains nothing by waiting further.
constexpr std::chrono::milliseconds kWakeLimit{50};
constexpr std::chrono::milliseconds kWakePoll{1};
// A track that joins its GO late joins an output that is still running.
static_assert(output::AudioMultiplex::kQuietAfter > kOpenTimeout + std::chrono::seconds(1));

// First lock: drop dead multiplexes, let orphaned twins sound, stop what a GO
// stops, and wake the quiet outputs, which run again while the cue is planned
// and its files open (noted in `waking`). None when the lock is gone, or
// when a loop played again (`ended_at` set) was stopped since its pass ended.
runtime::Task<std::optional<StopSnapshot>> stop_for_go(Scheduler& sched, PlaybackHost& host,
                                                       std::size_t index, const std::string& cue_id,
                                                       std::optional<StopSnapshot> ended_at,
                                                       Waking& waking) {
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return std::nullopt;
  MultiplexManager& manager = sched.manager;
  // The ended pass left the registry, so a stop in between found nothing
  // playing: only its counter tells that the operator stopped the loop.
  if (ended_at && manager.stops_of(cue_id) != *ended_at) {
    log::info("stop raced cue scheduling; the loop is not played again", {{"cue", cue_id}});
    co_return std::nullopt;
  }
  prune_dead(manager);
  for (const auto& [key, mux] : manager.multiplexes) {
    if (!mux) continue;
    mux->wake();
    if (!mux->awake()) waking.emplace_back(key, mux);
  }
  // A twin whose primary died since the last reconcile becomes audible now.
  promote_orphaned_backups(manager);
  if (host.settings().multiplay) {
    stop_cue(sched, host, index);
  } else {
    stop_all(sched, host, LockedCues::stop);
  }
  co_return manager.stops_of(cue_id);
}

// Tells one pass of a cue from the next. UI thread.
std::uint64_t next_pass_id() {
  static std::uint64_t next = 0;
  return ++next;
}

// The registry entry of the plan, its clocks set back by the start position.
CueEntry new_entry(const CuePlan& plan, std::chrono::steady_clock::time_point created,
                   std::uint64_t created_wall_ms) {
  CueEntry entry;
  entry.pass = next_pass_id();
  entry.length = plan.run_length;
  entry.loop = plan.loop;
  entry.start_offset = plan.start_offset;
  entry.start = created - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              to_nanos(entry.start_offset));
  const std::uint64_t offset_ms = whole_millis(entry.start_offset);
  entry.started_at_epoch_ms = created_wall_ms > offset_ms ? created_wall_ms - offset_ms : 0;
  for (const TrackPlan& passed : plan.passed) {
    entry.tracks.insert_or_assign(passed.track.id,
                                  TrackEntry::make_skipped(passed.start, passed.length));
  }
  return entry;
}

// Second lock: each audio track's route as the multiplexes stand now.
runtime::Task<std::optional<std::vector<std::optional<ResolvedRoute>>>> resolve_routes(
    Scheduler& sched, PlaybackHost& host, const std::vector<TrackPlan>& tracks) {
  std::vector<std::optional<ResolvedRoute>> routes(tracks.size());
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return std::nullopt;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (const model::AudioTrack* audio = tracks[i].track.audio()) {
      routes[i] = resolve_route(sched.manager, *audio, host.project());
    }
  }
  co_return routes;
}

// A control or go track: its task is spawned now and waits for its start.
// False for an audio track.
bool spawn_task_track(PlaybackHost& host, const TrackPlan& plan, std::uint64_t created_wall_ms,
                      Duration lead, CueEntry& entry, PreparedCue& out) {
  const std::string& track_id = plan.track.id;
  const std::uint64_t start_epoch_ms =
      platform::saturating_add(created_wall_ms, whole_millis(plan.start));
  if (const auto* control = std::get_if<model::ControlTrack>(&plan.track.kind)) {
    out.tasks.emplace_back(
        track_id, host.track_tasks().spawn_control_track(*control, to_nanos(lead + plan.start)));
    entry.tracks.insert_or_assign(track_id,
                                  TrackEntry::make_task(plan.start, plan.length, start_epoch_ms));
    return true;
  }
  if (const auto* go = std::get_if<model::GoTrack>(&plan.track.kind)) {
    out.tasks.emplace_back(track_id,
                           host.track_tasks().spawn_go_track(*go, to_nanos(lead + plan.start)));
    entry.tracks.insert_or_assign(
        track_id, TrackEntry::make_task(plan.start, Duration::zero(), start_epoch_ms));
    return true;
  }
  return false;
}

// The open request of an audio track on its route, with the plan's
// crossfades in place of its own fades.
output::TrackRequest audio_request(const PlaySettings& settings, const TrackPlan& plan,
                                   const ResolvedRoute& route) {
  model::AudioTrack audio = *plan.track.audio();
  const model::FadeCurve crossfade_curve = settings.crossfade_curve;
  if (!plan.fade_in.is_zero()) {
    audio.fadein = plan.fade_in;
    audio.fadeincurve = crossfade_curve;
  }
  if (!plan.fade_out.is_zero()) {
    audio.fadeout = plan.fade_out;
    audio.fadeoutcurve = crossfade_curve;
  }
  output::TrackRequest request;
  request.track_id = plan.track.id;
  request.audio = std::move(audio);
  request.output = route.output;
  request.start_offset = plan.start;
  request.start_fraction = plan.start_fraction;
  request.decode_ahead = settings.decode_ahead;
  if (route.rerouted_from) {
    request.second_output = output::SecondOutput{*route.rerouted_from, route.rerouted_volume};
  }
  return request;
}

// What the preparation of one audio track left: the primary and its twin,
// or a skip.
struct AudioOutcome {
  bool skipped = false;
  std::vector<PendingAudio> pending;
};

// The track prepared ahead for exactly this request, unless its file
// changed on disk since.
std::optional<output::PreparedTrack> take_prepared(PlaybackHost& host, PreparedAhead& ahead,
                                                   const AheadKey& key) {
  std::optional<PreparedAhead::Ready> ready = ahead.take(key);
  if (!ready) return std::nullopt;
  if (host.preparer().file_stamp(key.request.audio.path) == ready->stamp) {
    return std::move(ready->track);
  }
  log::info("audio file changed since it was prepared; preparing it again",
            {{"track", key.request.track_id}, {"path", key.request.audio.path}});
  return std::nullopt;
}

// The same request for the twin on the backup: it follows the primary
// output's fader.
output::TrackRequest twin_request(output::TrackRequest request, const ResolvedRoute& route) {
  request.output = route.twin_route->output;
  request.second_output = output::SecondOutput{route.output.id, route.output.volume};
  return request;
}

// Opens an audio track for its route, and its twin for the backup when the
// route has one, or takes what was prepared ahead for them. A track that
// cannot open is marked skipped.
runtime::Task<void> prepare_audio(PlaybackHost& host, PreparedAhead& ahead,
                                  const PlaySettings& settings, const TrackPlan& plan,
                                  const std::optional<ResolvedRoute>& route, PlayLimits limits,
                                  std::shared_ptr<output::OpenProgress> progress,
                                  AudioOutcome& out) {
  if (!route) {
    out.skipped = true;
    co_return;
  }
  output::TrackRequest request = audio_request(settings, plan, *route);
  request.progress = std::move(progress);
  std::optional<output::PreparedTrack> primary =
      take_prepared(host, ahead, {route->multiplex, route->rate_hz, request});
  Prepared outcome = Prepared::ready;
  if (!primary) {
    auto preparing =
        prepare_within(host.preparer(), request, route->rate_hz, limits.open_timeout, primary);
    outcome = co_await std::move(preparing);
  }
  if (outcome == Prepared::timed_out) {
    log::error("audio file open timed out",
               {{"track", plan.track.id}, {"path", request.audio.path}});
    host.notify(NoticeLevel::error, "Audio file took too long to open: " + plan.track.name);
  }
  if (outcome != Prepared::ready) {
    out.skipped = true;
    co_return;
  }
  const std::uint64_t playback_id = primary->core->entry->playback_id;
  out.pending.push_back(PendingAudio{.track_id = plan.track.id,
                                     .multiplex = route->multiplex,
                                     .prepared = std::move(*primary),
                                     .start = plan.start,
                                     .length = plan.length,
                                     .start_fraction = plan.start_fraction,
                                     .primary_key = std::nullopt});
  if (!route->twin_route) co_return;

  request = twin_request(std::move(request), *route);
  std::optional<output::PreparedTrack> twin =
      take_prepared(host, ahead, {route->twin_route->multiplex, route->twin_rate_hz, request});
  if (!twin) {
    auto preparing =
        prepare_within(host.preparer(), request, route->twin_rate_hz, limits.open_timeout, twin);
    const Prepared twin_outcome = co_await std::move(preparing);
    if (twin_outcome != Prepared::ready) co_return;
  }
  twin->core->entry->playback_id = playback_id;
  if (settings.backup_mode == project::BackupMode::Auto) {
    twin->core->entry->standby.store(true, std::memory_order_relaxed);
    twin->core->gain = 0.0;
  }
  out.pending.push_back(PendingAudio{.track_id = plan.track.id,
                                     .multiplex = route->twin_route->multiplex,
                                     .prepared = std::move(*twin),
                                     .start = plan.start,
                                     .length = plan.length,
                                     .start_fraction = plan.start_fraction,
                                     .primary_key = route->multiplex});
}

// One audio track's preparation in a GO, shared by the task that prepares
// it and whoever waits for it. UI thread.
struct Opening {
  TrackPlan plan;
  std::optional<ResolvedRoute> route;
  AudioOutcome outcome;
  bool done = false;
  std::shared_ptr<output::OpenProgress> progress = std::make_shared<output::OpenProgress>();
};

// The audio tracks of one GO being prepared; each task wakes `changed` when
// its track is done. The tracks are never added to or removed once their
// tasks run.
struct Openings {
  PlaySettings settings;
  PlayLimits limits;
  std::vector<Opening> tracks;
  runtime::Notifier changed;
};

// Whether a GO's tracks that have opened start without the others.
enum class LateTracks : std::uint8_t { join_later, waited_for };

// Whether a track still preparing is taken for stalled at `now`: its file
// has been in its open for `stall_after` (a queued one, or one being read,
// is only slow).
bool open_stalled(const Opening& o, std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::duration stall_after) {
  const std::int64_t began_ns = o.progress->open_began_ns.load();
  if (began_ns == 0 || o.progress->opened.load()) return false;
  const std::chrono::steady_clock::time_point began{std::chrono::nanoseconds(began_ns)};
  return now - began >= stall_after;
}

// How often a GO looks again at its tracks' opens while it waits on them:
// how far an open has come is not announced.
constexpr std::chrono::milliseconds kOpenLookEvery{20};

// Waits until every track of `openings` is done or, with `late` join_later,
// once one track is ready, until every other is stalled in its file's open
// (PlayLimits::join_late_after, or four times the first's time) or the
// wait for slow files is over (PlayLimits::slow_file_wait).
runtime::Task<void> wait_for_openings(Openings& openings, LateTracks late) {
  const auto began = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> stall_after;
  for (;;) {
    bool all_done = true;
    bool any_ready = false;
    for (const Opening& o : openings.tracks) {
      all_done = all_done && o.done;
      any_ready = any_ready || (o.done && !o.outcome.pending.empty());
    }
    if (all_done) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (late == LateTracks::join_later && any_ready && !stall_after) {
      stall_after = std::max(openings.limits.join_late_after, 4 * (now - began));
    }
    if (!stall_after) {
      auto waiting = openings.changed.notified();
      (void)co_await std::move(waiting);
      continue;
    }
    const auto give_up = began + std::max(openings.limits.slow_file_wait, *stall_after);
    if (now >= give_up) co_return;
    const bool only_stalled = std::ranges::all_of(openings.tracks, [&](const Opening& o) {
      return o.done || open_stalled(o, now, *stall_after);
    });
    if (only_stalled) co_return;
    auto waiting = runtime::with_timeout(
        std::min<std::chrono::steady_clock::duration>(give_up - now, kOpenLookEvery),
        [&openings](std::stop_token stop) { return openings.changed.notified(stop); });
    (void)co_await std::move(waiting);
  }
}

// No lock held: tasks spawned (`lead` before their own delays), then every
// audio track (with its twin) opened at once, each in a task of its own;
// the outcomes are kept in plan order. With `late` join_later a track still
// opening after the wait (wait_for_openings) is noted as opening in `entry`
// and left in the result's `late`.
runtime::Task<PreparedCue> prepare_tracks(PlaybackHost& host, PreparedAhead& ahead,
                                          const PlaySettings& settings, const CuePlan& plan,
                                          const std::vector<std::optional<ResolvedRoute>>& routes,
                                          std::uint64_t created_wall_ms, PlayLimits limits,
                                          CueEntry& entry, LateTracks late, Duration lead = {}) {
  PreparedCue out;
  const runtime::Executor executor = co_await runtime::asio::this_coro::executor;
  auto openings = std::make_shared<Openings>(settings, limits);
  for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
    if (spawn_task_track(host, plan.tracks[i], created_wall_ms, lead, entry, out)) continue;
    Opening& opening = openings->tracks.emplace_back();
    opening.plan = plan.tracks[i];
    opening.route = routes[i];
  }
  for (std::size_t k = 0; k < openings->tracks.size(); ++k) {
    // The task owns what it prepares: it may outlive this GO's start.
    (void)runtime::spawn(
        executor, [&host, &ahead, openings, k](std::stop_token) -> runtime::Task<void> {
          Opening& o = openings->tracks[k];
          try {
            auto preparing = prepare_audio(host, ahead, openings->settings, o.plan, o.route,
                                           openings->limits, o.progress, o.outcome);
            co_await std::move(preparing);
          } catch (const std::exception& e) {
            log::error("audio track preparation failed",
                       {{"track", o.plan.track.id}, {"error", std::string(e.what())}});
            o.outcome.pending.clear();
            o.outcome.skipped = true;
          }
          o.done = true;
          openings->changed.notify_one();
        });
  }
  auto waiting = wait_for_openings(*openings, late);
  co_await std::move(waiting);
  for (std::size_t k = 0; k < openings->tracks.size(); ++k) {
    Opening& o = openings->tracks[k];
    if (!o.done) {
      log::warn("audio file still opening; the track joins its cue when it opens",
                {{"track", o.plan.track.id}, {"path", o.plan.track.audio()->path}});
      entry.tracks.insert_or_assign(o.plan.track.id,
                                    TrackEntry::make_opening(o.plan.start, o.plan.length));
      out.late.push_back(k);
      continue;
    }
    if (o.outcome.skipped) skip_audio(entry, o.plan);
    for (PendingAudio& audio : o.outcome.pending) out.pending.push_back(std::move(audio));
    o.outcome.pending.clear();
  }
  if (!out.late.empty()) out.openings = std::move(openings);
  co_return out;
}

// The multiplexes the late tracks of `prepared` will join: their routes'
// and backup twins'.
std::vector<std::string> late_multiplexes(const PreparedCue& prepared) {
  std::vector<std::string> keys;
  for (const std::size_t k : prepared.late) {
    const std::optional<ResolvedRoute>& route = prepared.openings->tracks[k].route;
    if (!route) continue;
    keys.push_back(route->multiplex);
    if (route->twin_route) keys.push_back(route->twin_route->multiplex);
  }
  return keys;
}

bool is_opening(const CueEntry& entry, std::string_view track_id) {
  const auto noted = entry.tracks.find(track_id);
  return noted != entry.tracks.end() && std::holds_alternative<OpeningKind>(noted->second.kind);
}

// Starts each late track of a GO once its file opens, on the frame base the
// GO started from on its multiplex and in the GO's group, so it skips what
// it missed; drops it when its cue pass is no longer playing or a stop came
// since the GO; marks it skipped in the registry when it could not open.
// UI task, until every late track is done.
runtime::Task<void> join_late_tracks(Scheduler& sched, std::string cue_id, std::uint64_t pass,
                                     StopSnapshot snapshot, std::shared_ptr<Openings> openings,
                                     std::vector<std::size_t> late, std::uint64_t created_wall_ms) {
  for (;;) {
    for (auto k = late.begin(); k != late.end();) {
      Opening& o = openings->tracks[*k];
      if (!o.done) {
        ++k;
        continue;
      }
      k = late.erase(k);
      const std::string& track_id = o.plan.track.id;
      auto guard = co_await sched.lock.lock();
      if (!guard) co_return;
      const auto playing = sched.registry.cues.find(cue_id);
      // Still this pass's, no stop since, and the track not removed meanwhile.
      const bool same_run = playing != sched.registry.cues.end() && playing->second.pass == pass &&
                            sched.manager.stops_of(cue_id) == snapshot &&
                            is_opening(playing->second, track_id);
      if (!same_run) {
        log::info("cue stopped or played again before its track's file opened; track dropped",
                  {{"cue", cue_id}, {"track", track_id}});
        o.outcome.pending.clear();
        continue;
      }
      // No suspension since the lock: the cue is still this pass's.
      sched.write_registry([&](CueManager& registry) {
        CueEntry& entry = registry.cues.at(cue_id);
        if (o.outcome.skipped || o.outcome.pending.empty()) {
          skip_audio(entry, o.plan);
          return;
        }
        std::uint64_t max_latency_ns = 0;
        start_pending(sched.manager, entry, o.outcome.pending, created_wall_ms, max_latency_ns,
                      nullptr, Placing::joining);
        o.outcome.pending.clear();
        if (is_opening(entry, track_id)) {
          skip_audio(entry, o.plan);  // its output went away meanwhile (logged)
          return;
        }
        log::info("late track joined its cue", {{"cue", cue_id}, {"track", track_id}});
      });
    }
    if (late.empty()) co_return;
    auto waiting = openings->changed.notified();
    if (!co_await std::move(waiting)) co_return;
  }
}

// Third lock: unless a stop raced the GO, every prepared track starts and
// the cue is registered as playing; a raced GO aborts its tasks and lets
// its prepared tracks close. False when it raced.
runtime::Task<bool> start_and_register(Scheduler& sched, std::size_t index,
                                       const std::string& cue_id, double position,
                                       StopSnapshot snapshot, CueEntry entry, PreparedCue prepared,
                                       std::chrono::steady_clock::time_point created,
                                       std::uint64_t created_wall_ms) {
  std::uint64_t max_latency_ns = 0;
  bool raced = false;
  {
    auto guard = co_await sched.lock.lock();
    if (!guard) co_return false;
    MultiplexManager& manager = sched.manager;
    raced = manager.stops_of(cue_id) != snapshot;
    if (!raced) {
      const std::vector<std::string> more =
          prepared.openings ? late_multiplexes(prepared) : std::vector<std::string>{};
      start_pending(manager, entry, prepared.pending, created_wall_ms, max_latency_ns, nullptr,
                    Placing::first, more, sched.go_handover_hold);
    }
  }
  if (raced) {
    log::info("stop raced cue scheduling; dropping prepared tracks", {{"cue", cue_id}});
    for (auto& [id, task] : prepared.tasks) task.abort();
    co_return false;
  }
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
  sched.write_registry([&](CueManager& registry) {
    for (auto& [track_id, task] : prepared.tasks)
      registry.tasks.insert_or_assign(track_id, std::move(task));
    for (const auto& [track_id, track] : entry.tracks) {
      registry.tracks.insert_or_assign(track_id, cue_id);
    }
    registry.cues.insert_or_assign(cue_id, std::move(entry));
  });
  co_return true;
}

// A batch handed to an output still waking could only start after the
// audio its stream queued before it went quiet: the GO waits for the outputs
// it starts tracks on until they run again, at most kWakeLimit.
runtime::Task<void> wait_until_awake(const Waking& waking,
                                     const std::vector<PendingAudio>& pending) {
  Waking used;
  for (const auto& [key, mux] : waking) {
    if (std::ranges::any_of(pending, [&](const PendingAudio& a) { return a.multiplex == key; }))
      used.emplace_back(key, mux);
  }
  const auto until = std::chrono::steady_clock::now() + kWakeLimit;
  for (;;) {
    std::erase_if(used, [](const auto& entry) { return entry.second->awake(); });
    if (used.empty()) co_return;
    if (std::chrono::steady_clock::now() >= until) break;
    auto sleeping = runtime::sleep_for(kWakePoll);
    (void)co_await std::move(sleeping);
  }
  for (const auto& [key, mux] : used)
    log::warn("output still waking at its GO; its tracks start after its queue",
              {{"multiplex", key}});
}

// The cue at `index` still has the id it had when the GO began.
bool cue_still_there(const PlaybackHost& host, std::size_t index, const std::string& cue_id) {
  if (index >= host.project().cues.size()) {
    log::error("cue not found", {{"index", std::uint64_t{index}}});
    return false;
  }
  if (host.project().cues[index].id != cue_id) {
    log::info("cue list changed during scheduling; play dropped",
              {{"index", std::uint64_t{index}}, {"cue", cue_id}});
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Awaited stages are named first: g++ 12 destroys temporaries inside a
// co_await expression twice.
runtime::Task<void> play_cue(Scheduler& sched, PlaybackHost& host, std::size_t index,
                             std::optional<std::size_t> track_index, double position,
                             PlayLimits limits, std::optional<StopSnapshot> ended_at) {
  position = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
  if (index >= host.project().cues.size()) {
    log::error("cue not found", {{"index", std::uint64_t{index}}});
    co_return;
  }
  const std::string cue_id = host.project().cues[index].id;

  Waking waking;
  auto stopping = stop_for_go(sched, host, index, cue_id, ended_at, waking);
  const std::optional<StopSnapshot> snapshot = co_await std::move(stopping);
  if (!snapshot || !cue_still_there(host, index, cue_id)) co_return;

  // The cue is copied: the project may change while files open.
  const model::Cue cue = host.project().cues[index];
  const std::optional<CuePlan> plan = plan_cue(host.project(), cue, track_index, position);
  if (!plan) co_return;
  const PlaySettings settings{.decode_ahead = host.settings().decode_ahead_time,
                              .backup_mode = host.settings().backup_mode,
                              .crossfade_curve = host.settings().crossfade_curve};
  const auto created = std::chrono::steady_clock::now();
  const std::uint64_t created_wall_ms = wall_clock_ms();
  CueEntry entry = new_entry(*plan, created, created_wall_ms);

  auto resolving = resolve_routes(sched, host, plan->tracks);
  const auto routes = co_await std::move(resolving);
  if (!routes) co_return;
  auto preparing = prepare_tracks(host, sched.ahead, settings, *plan, *routes, created_wall_ms,
                                  limits, entry, LateTracks::join_later);
  PreparedCue prepared = co_await std::move(preparing);
  if (!waking.empty()) {
    auto awaiting = wait_until_awake(waking, prepared.pending);
    co_await std::move(awaiting);
  }
  const std::uint64_t pass = entry.pass;
  std::shared_ptr<Openings> openings = prepared.openings;
  std::vector<std::size_t> late = prepared.late;
  auto starting = start_and_register(sched, index, cue_id, position, *snapshot, std::move(entry),
                                     std::move(prepared), created, created_wall_ms);
  const bool started = co_await std::move(starting);
  if (!started || late.empty()) co_return;
  // The GO is done; the tracks still opening join it by themselves.
  const runtime::Executor executor = co_await runtime::asio::this_coro::executor;
  (void)runtime::spawn(
      executor,
      [&sched, cue_id, pass, snapshot = *snapshot, openings = std::move(openings),
       late = std::move(late), created_wall_ms](std::stop_token) -> runtime::Task<void> {
        auto joining =
            join_late_tracks(sched, cue_id, pass, snapshot, openings, late, created_wall_ms);
        co_await std::move(joining);
      });
}

}  // namespace

runtime::Task<void> play(Scheduler& sched, PlaybackHost& host, std::size_t index,
                         std::optional<std::size_t> track_index, double position,
                         PlayLimits limits) {
  auto playing = play_cue(sched, host, index, track_index, position, limits, std::nullopt);
  co_await std::move(playing);
}

runtime::Task<void> play_again(Scheduler& sched, PlaybackHost& host, std::size_t index,
                               StopSnapshot ended_at, PlayLimits limits) {
  auto playing = play_cue(sched, host, index, std::nullopt, 0.0, limits, ended_at);
  co_await std::move(playing);
}

namespace {

// The pass a next pass follows, as the registry held it when it was asked
// for.
struct PassOrigin {
  std::uint64_t pass = 0;
  FollowedPass follows;
  std::chrono::steady_clock::time_point end;  // where the next pass begins
  std::uint64_t end_wall_ms = 0;
  Duration start_latency;
};

// Hands the next pass over unless a stop raced it or its cue moved on; a
// pass that came too late to follow is dropped here. Lock taken here.
runtime::Task<void> start_next_pass(Scheduler& sched, const std::string& cue_id,
                                    const PassOrigin& origin, StopSnapshot snapshot, CueEntry entry,
                                    PreparedCue prepared) {
  bool started = false;
  {
    auto guard = co_await sched.lock.lock();
    if (!guard) co_return;
    MultiplexManager& manager = sched.manager;
    const auto playing = sched.registry.cues.find(cue_id);
    const bool same_pass = playing != sched.registry.cues.end() &&
                           playing->second.pass == origin.pass && !playing->second.next;
    if (same_pass && manager.stops_of(cue_id) == snapshot) {
      std::uint64_t max_latency_ns = 0;
      start_pending(manager, entry, prepared.pending, origin.end_wall_ms, max_latency_ns,
                    &origin.follows);
      started = true;
    }
  }
  if (!started) {
    log::info("looping cue stopped or restarted; next pass dropped", {{"cue", cue_id}});
    for (auto& [id, task] : prepared.tasks) task.abort();
    co_return;
  }
  log::info("next loop pass scheduled",
            {{"cue", cue_id}, {"tracks", std::uint64_t{entry.tracks.size()}}});
  // No suspension since the lock: the cue is still this pass's.
  sched.write_registry([&](CueManager& registry) {
    CueEntry& current = registry.cues.at(cue_id);
    current.next =
        std::make_shared<NextPass>(NextPass{std::move(entry), std::move(prepared.tasks)});
  });
}

}  // namespace

runtime::Task<void> play_next_pass(Scheduler& sched, PlaybackHost& host, std::string cue_id,
                                   PlayLimits limits) {
  const auto playing = sched.registry.cues.find(cue_id);
  if (playing == sched.registry.cues.end() || !playing->second.loop) co_return;
  const CueEntry& current = playing->second;
  PassOrigin origin{
      .pass = current.pass,
      .follows = current.placements,
      .end = current.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 to_nanos(current.length)),
      .end_wall_ms =
          platform::saturating_add(current.started_at_epoch_ms, whole_millis(current.length)),
      .start_latency = current.start_latency};
  StopSnapshot snapshot;
  {
    auto guard = co_await sched.lock.lock();
    if (!guard) co_return;
    snapshot = sched.manager.stops_of(cue_id);
  }
  const auto& cues = host.project().cues;
  const auto found = std::ranges::find(cues, cue_id, &model::Cue::id);
  if (found == cues.end()) co_return;  // deleted while it played

  const model::Cue cue = *found;
  const std::optional<CuePlan> plan = plan_cue(host.project(), cue, std::nullopt, 0.0);
  if (!plan) co_return;
  const PlaySettings settings{.decode_ahead = host.settings().decode_ahead_time,
                              .backup_mode = host.settings().backup_mode,
                              .crossfade_curve = host.settings().crossfade_curve};
  CueEntry entry = new_entry(*plan, origin.end, origin.end_wall_ms);
  entry.start_latency = origin.start_latency;

  auto resolving = resolve_routes(sched, host, plan->tracks);
  const auto routes = co_await std::move(resolving);
  if (!routes) co_return;
  const auto now = std::chrono::steady_clock::now();
  const Duration lead =
      origin.end > now
          ? Duration::from_nanos(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(origin.end - now).count()))
          : Duration{};
  // A next pass is handed over ahead of its frame: it waits for all its
  // files, as a late one moves whole.
  auto preparing = prepare_tracks(host, sched.ahead, settings, *plan, *routes, origin.end_wall_ms,
                                  limits, entry, LateTracks::waited_for, lead);
  PreparedCue prepared = co_await std::move(preparing);
  auto starting =
      start_next_pass(sched, cue_id, origin, snapshot, std::move(entry), std::move(prepared));
  co_await std::move(starting);
}

namespace {

// What keeping `indices` prepared asks for, in cue and plan order: each
// audio track as a GO from the top would request it, its twin after it.
runtime::Task<std::optional<std::vector<AheadKey>>> wanted_ahead(
    Scheduler& sched, PlaybackHost& host, const std::vector<std::size_t>& indices) {
  std::vector<AheadKey> wanted;
  const PlaySettings settings{.decode_ahead = host.settings().decode_ahead_time,
                              .backup_mode = host.settings().backup_mode,
                              .crossfade_curve = host.settings().crossfade_curve};
  for (const std::size_t index : indices) {
    if (index >= host.project().cues.size()) continue;
    const model::Cue cue = host.project().cues[index];
    const std::optional<CuePlan> plan = plan_cue(host.project(), cue, std::nullopt, 0.0);
    if (!plan) continue;
    auto resolving = resolve_routes(sched, host, plan->tracks);
    const auto routes = co_await std::move(resolving);
    if (!routes) co_return std::nullopt;
    for (std::size_t i = 0; i < plan->tracks.size(); ++i) {
      const std::optional<ResolvedRoute>& route = (*routes)[i];
      if (!route) continue;
      output::TrackRequest request = audio_request(settings, plan->tracks[i], *route);
      std::optional<AheadKey> twin;
      if (route->twin_route) {
        twin = AheadKey{route->twin_route->multiplex, route->twin_rate_hz,
                        twin_request(request, *route)};
      }
      wanted.push_back({route->multiplex, route->rate_hz, std::move(request)});
      if (twin) wanted.push_back(std::move(*twin));
    }
  }
  co_return wanted;
}

// Stamps the file, then prepares it; kept ahead when both worked. A missing
// file is left to its GO, which logs it.
runtime::Task<void> prepare_ahead(Scheduler& sched, PlaybackHost& host, AheadKey key,
                                  std::stop_token stop) {
  const std::optional<FileStamp> stamp = host.preparer().file_stamp(key.request.audio.path);
  if (!stamp || sched.ahead.failed_before(key, *stamp)) co_return;
  // Bounded like a GO's own opens: an open that never returns is given up,
  // so it holds no pool thread that later cues need.
  std::optional<output::PreparedTrack> prepared;
  // A stop gives the open up at once: a session's end waits for this task.
  auto preparing =
      prepare_within(host.preparer(), key.request, key.rate_hz, kOpenTimeout, prepared, stop);
  const Prepared outcome = co_await std::move(preparing);
  if (stop.stop_requested()) co_return;
  if (outcome != Prepared::ready) {
    sched.ahead.note_failed(std::move(key), *stamp);
    co_return;
  }
  const std::string multiplex = key.multiplex;
  sched.ahead.put(std::move(key), std::move(*prepared), *stamp);
  // A cue newly kept prepared is likely the next GO: its output stays
  // running (or runs again) for another quiet interval.
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return;
  if (Multiplex* mux = sched.manager.multiplex(multiplex)) mux->wake();
}

}  // namespace

runtime::Task<void> keep_prepared(Scheduler& sched, PlaybackHost& host,
                                  std::vector<std::size_t> indices, std::stop_token stop) {
  auto wanting = wanted_ahead(sched, host, indices);
  const std::optional<std::vector<AheadKey>> wanted = co_await std::move(wanting);
  if (!wanted || stop.stop_requested()) co_return;
  sched.ahead.keep_only(*wanted);

  // In order until the bounds: the selected cue's tracks come first.
  std::size_t tracks = sched.ahead.size();
  std::size_t bytes = sched.ahead.ring_bytes();
  const runtime::Executor executor = co_await runtime::asio::this_coro::executor;
  std::vector<runtime::TaskHandle<void>> preparing;
  for (const AheadKey& key : *wanted) {
    if (sched.ahead.holds(key)) continue;
    const std::size_t more = ring_bytes_of(key);
    if (tracks + 1 > PreparedAhead::kMaxTracks || more > PreparedAhead::kMaxRingBytes - bytes) {
      break;
    }
    ++tracks;
    bytes += more;
    preparing.push_back(runtime::spawn(
        executor, [&sched, &host, key, stop](std::stop_token) -> runtime::Task<void> {
          auto ahead = prepare_ahead(sched, host, key, stop);
          co_await std::move(ahead);
        }));
  }
  for (auto& handle : preparing) {
    auto joining = handle.join();
    (void)co_await std::move(joining);
  }
}

std::optional<FileStamp> PoolPreparer::file_stamp(const std::string& path) {
  std::error_code size_error;
  std::error_code time_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  const auto modified = std::filesystem::last_write_time(path, time_error);
  if (size_error || time_error) return std::nullopt;
  return FileStamp{
      size,
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

runtime::Task<std::optional<output::PreparedTrack>> PoolPreparer::prepare(
    const output::TrackRequest& request, std::uint32_t rate_hz, std::stop_token stop) {
  auto prepared = co_await output::create_pending_track(pool_, request, rate_hz, stop);
  if (!prepared) co_return std::nullopt;
  co_return std::move(*prepared);
}

}  // namespace qv::playback
