// The registry of playing cues: which cues play, which of their tracks still
// run, their live times, and the handles of the tasks that run control and
// go tracks. The scheduler owns it (Scheduler::registry) and is its only
// writer: play registers a cue only once all its tracks were started; stops
// remove entries; the playback tick updates the times. The store keeps a
// mirror of its cues and tracks for the windows (no task handles).
//
// UI thread only. The setters write into the AudioTrackEntry records shared
// with the render routine (atomic stores and pointer swaps); they never
// change the registry itself.
//
//   if (registry.is_track_playing(id)) registry.set_track_volume(id, 0.5);
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mixer/track_entry.h"
#include "model/duration.h"
#include "model/equalizer.h"
#include "model/row_playback.h"
#include "model/track.h"
#include "runtime/task.h"

namespace qv::playback {

using TrackTask = runtime::TaskHandle<void>;

// Kinds of a registered track.
struct AudioKind {
  std::shared_ptr<mixer::AudioTrackEntry> entry;
  friend bool operator==(const AudioKind&, const AudioKind&) = default;
};
// A control or go track; its handle is in `tasks`.
struct TaskKind {
  friend bool operator==(const TaskKind&, const TaskKind&) = default;
};
// Does not play in this run.
struct SkippedKind {
  friend bool operator==(const SkippedKind&, const SkippedKind&) = default;
};
// An audio track whose file was still opening when the rest of its GO
// started: it joins at its place once the file opens, or is skipped. It
// keeps its cue playing meanwhile.
struct OpeningKind {
  friend bool operator==(const OpeningKind&, const OpeningKind&) = default;
};
using TrackEntryKind = std::variant<AudioKind, TaskKind, SkippedKind, OpeningKind>;

struct TrackEntry {
  TrackEntryKind kind = SkippedKind{};
  model::Duration start;  // from the cue's start, already past the start position
  model::Duration length;
  model::Duration until_start;
  model::Duration elapsed;
  model::Duration remaining;
  model::Duration offset;  // where inside the track an audio track begins
  std::uint64_t start_epoch_ms = 0;
  bool finished = false;

  const AudioKind* audio() const { return std::get_if<AudioKind>(&kind); }
  // Shared records compare by identity.
  friend bool operator==(const TrackEntry&, const TrackEntry&) = default;

  static TrackEntry make_audio(std::shared_ptr<mixer::AudioTrackEntry> entry, model::Duration start,
                               model::Duration length, model::Duration offset,
                               std::uint64_t start_epoch_ms);
  static TrackEntry make_task(model::Duration start, model::Duration length,
                              std::uint64_t start_epoch_ms);
  static TrackEntry make_skipped(model::Duration start, model::Duration length);
  static TrackEntry make_opening(model::Duration start, model::Duration length);
};

struct NextPass;
class Multiplex;

// Where one pass of a looping cue began on one multiplex, so that its next
// pass begins on the frame after its last there: the frame base it was
// placed on, how many frames after that base it ends (its planned length,
// or where its audio ends when that lies later), how far the render routine
// moved it, and the multiplex it went to (a reopened device counts its own
// frames).
struct PassPlacement {
  std::uint64_t frame_base = 0;
  std::uint64_t end_frames = 0;
  std::shared_ptr<mixer::BatchStart> start;  // null until a batch went there
  std::weak_ptr<Multiplex> multiplex;
  friend bool operator==(const PassPlacement& a, const PassPlacement& b) {
    return a.frame_base == b.frame_base && a.end_frames == b.end_frames && a.start == b.start &&
           !a.multiplex.owner_before(b.multiplex) && !b.multiplex.owner_before(a.multiplex);
  }
};

struct CueEntry {
  model::Duration length;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  model::Duration elapsed;
  model::Duration remaining;
  model::Duration start_offset;
  model::Duration start_latency;
  std::map<std::string, TrackEntry, std::less<>> tracks;
  std::uint64_t started_at_epoch_ms = 0;
  bool loop = false;
  // A looping cue's next pass is placed on the frame after this pass's last
  // one: where this pass began on each multiplex (by device key), and which
  // pass this is.
  std::map<std::string, PassPlacement, std::less<>> placements;
  std::uint64_t pass = 0;
  // The render routines' tag of this pass's tracks: a track that joins late
  // carries it too.
  std::uint64_t start_group = 0;
  bool next_requested = false;     // its next pass is being prepared
  std::shared_ptr<NextPass> next;  // handed to the multiplexes, not yet heard
  friend bool operator==(const CueEntry&, const CueEntry&) = default;
};

// The next pass of a looping cue, its tracks already with the multiplexes; it
// takes the cue's place in the registry when the current pass ends.
struct NextPass {
  CueEntry entry;
  std::vector<std::pair<std::string, TrackTask>> tasks;  // control and go tracks
};

// Milliseconds of a duration, rounded down and capped at the largest u64.
std::uint64_t whole_millis(model::Duration duration);

class CueManager {
 public:
  std::map<std::string, CueEntry, std::less<>> cues;
  std::map<std::string, std::string, std::less<>> tracks;  // track id -> cue id
  std::map<std::string, TrackTask, std::less<>> tasks;     // control and go tracks

  // None unless the track id, its cue and the cue's track entry all exist.
  const TrackEntry* get_track(std::string_view track_id) const;

  bool is_cue_playing(std::string_view cue_id) const;
  model::Duration get_length(std::string_view cue_id) const;
  model::Duration get_elapsed(std::string_view cue_id) const;
  model::Duration get_remaining(std::string_view cue_id) const;
  // (started_at_epoch_ms, length in ms, started_at_epoch_ms plus the start
  // latency in ms); (0, 0, 0) when not playing.
  model::AnimationTiming get_cue_animation_timing(std::string_view cue_id) const;

  std::shared_ptr<mixer::AudioTrackEntry> get_track_entry(std::string_view track_id) const;
  // (start_epoch_ms, length in ms); (0, 0) when unregistered.
  model::AnimationTiming get_track_timing(std::string_view track_id) const;
  bool is_track_playing(std::string_view track_id) const;
  bool is_track_finished(std::string_view track_id) const;
  model::Duration get_track_elapsed(std::string_view track_id) const;
  model::Duration get_track_remaining(std::string_view track_id) const;
  model::Duration get_track_time_until_start(std::string_view track_id) const;

  // Live changes to playing audio tracks and their backup twins; no effect
  // for other kinds and unregistered ids.
  void set_track_volume(std::string_view track_id, double volume) const;
  void set_track_eq(std::string_view track_id, const model::Equalizer& eq) const;
  void set_track_automation(std::string_view track_id,
                            const model::VolumeAutomation& automation) const;
  // Every audio track playing on `output_id` takes it as its output volume,
  // every one rerouted from it as its second-output volume; twins likewise.
  void set_output_volume(std::string_view output_id, double volume) const;
};

}  // namespace qv::playback
