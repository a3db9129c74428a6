// The scheduler's one process-wide record: the open multiplexes under
// their device keys, the links between tracks and their backup twins, the
// stop counters a cue being scheduled checks to notice a stop that raced
// it, and the playing-cue registry. The show session owns the one Scheduler
// and passes it to everything that plays, stops or reconciles. Every reader
// and writer of the manager holds Scheduler::lock first; the render
// callbacks never take it.
//
//   auto guard = co_await scheduler.lock.lock();
//   auto route = resolve_route(scheduler.manager, audio, project);
//
// Routing: a track plays on its own output when that output's multiplex is
// live, else on the output's backup (one step only, never the backup's
// backup). When both are live on different multiplexes the track also plays on
// the backup as a twin that shares its playback id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mixer/output_records.h"
#include "mixer/track_entry.h"
#include "model/output.h"
#include "model/project.h"
#include "model/track.h"
#include "playback/cue_manager.h"
#include "playback/multiplex.h"
#include "playback/prepared_ahead.h"
#include "runtime/semaphore.h"

namespace qv::playback {

// A set of device keys, searchable by string_view.
using KeySet = std::set<std::string, std::less<>>;

// One track that plays on a primary multiplex with a twin on its backup's.
struct BackupLink {
  std::string primary_key;
  std::string backup_key;
  std::shared_ptr<mixer::AudioTrackEntry> primary;
  std::shared_ptr<mixer::AudioTrackEntry> twin;  // standby until promoted in Auto mode
  bool promoted = false;
};

// The EQ window's analyser tap; without a device key every multiplex feeds it.
struct RtaInstall {
  std::optional<std::string> device_key;
  std::shared_ptr<mixer::RtaTap> tap;
};

// The stop counters at one moment: a GO, a next pass or a loop played again
// that finds them changed was raced by a stop and starts nothing.
struct StopSnapshot {
  std::uint64_t all = 0;
  std::uint64_t cue = 0;
  bool operator==(const StopSnapshot&) const = default;
};

struct MultiplexManager {
  std::map<std::string, std::shared_ptr<Multiplex>, std::less<>> multiplexes;
  // Each output's EQ as last pushed, by output id: an unchanged EQ reaches the
  // multiplexes as the same object, so they know to keep their filter state.
  std::map<std::string, std::shared_ptr<const model::Equalizer>, std::less<>> output_eqs;
  std::optional<RtaInstall> rta;
  std::map<std::string, std::uint64_t, std::less<>> cue_stop_counts;  // absent reads as 0
  std::vector<BackupLink> backups;
  std::uint64_t stop_count = 0;  // stops of all cues with none spared
  // Tracks of multiplexes dropped since the last promote_orphaned_backups, which
  // hands each to its backup twin or stops it.
  std::vector<std::shared_ptr<mixer::AudioTrackEntry>> lost_tracks;
  // Keys of multiplexes dropped dead since the last reconcile took them: a
  // device back before that run must still be told lost, since its sound
  // was cut and a GO meanwhile skipped it.
  KeySet died;

  std::uint64_t cue_stop_count(std::string_view cue_id) const;
  StopSnapshot stops_of(std::string_view cue_id) const;
  // The multiplex under `key`, dead or not; null when absent.
  Multiplex* multiplex(std::string_view key) const;
};

// The record behind its lock (FIFO, one holder).
struct Scheduler {
  runtime::AsyncMutex lock;
  MultiplexManager manager;
  PreparedAhead ahead;  // UI thread; needs no lock
  // The playing cues: written by play, the stops and the tick, on the UI
  // thread (no lock needed), always through write_registry.
  CueManager registry;
  // Told after every write_registry. The store mirrors the registry for the
  // windows through it (state::StorePlayback); one listener.
  std::function<void(const CueManager&)> registry_changed;

  // The developer harness's (qvtool show --hold-go-handover): each GO waits
  // this long, on the UI thread, between reading its multiplexes' clocks
  // and handing its tracks over, as a UI thread that lost its core does, so
  // that its batches come late. Zero everywhere else.
  std::chrono::milliseconds go_handover_hold{0};

  // Applies `change` to the registry, then tells registry_changed.
  void write_registry(const std::function<void(CueManager&)>& change);
};

// "{type}-{device}": outputs on one device share a key and a multiplex.
std::string device_key(const model::Output& output);

// The key when a multiplex is there under it with its dead flag clear.
std::optional<std::string> live_multiplex_id(const MultiplexManager& manager,
                                             const model::Output& output);

// A copy of the project's first output with this id.
std::optional<model::Output> get_audio_output(const model::Project& project,
                                              std::string_view output_id);

struct TwinRoute {
  model::Output output;
  std::string multiplex;  // device key
};

struct ResolvedRoute {
  model::Output output;   // the track's own output, or its backup
  std::string multiplex;  // device key of that output's live multiplex
  std::uint32_t rate_hz = 0;
  std::optional<TwinRoute> twin_route;  // the backup, live on another multiplex
  std::uint32_t twin_rate_hz = 0;
  std::optional<std::string> rerouted_from;  // own output id, when on its backup
  double rerouted_volume = 1.0;              // that output's volume
};

// Where an audio track plays; none (logged) when neither its output nor the
// output's backup is live, or its output does not exist. Lock held.
std::optional<ResolvedRoute> resolve_route(const MultiplexManager& manager,
                                           const model::AudioTrack& track,
                                           const model::Project& project);

// A device vanished: flags its multiplexes dead and drops them. Matches the
// device id exactly, so device "1" never takes "10" with it; an empty id
// matches nothing. Lock held.
void mark_device_dead(MultiplexManager& manager, std::string_view device_id);

// Drops every multiplex whose dead flag is set, closing it. Lock held.
void prune_dead(MultiplexManager& manager);

// Before the multiplex under `key` is dropped: its playing tracks go to
// lost_tracks and, when it is dead, its key to died.
void keep_lost_tracks(MultiplexManager& manager, std::string_view key, const Multiplex& mux);

}  // namespace qv::playback
