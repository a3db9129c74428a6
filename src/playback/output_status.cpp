/*
 * Turns what the multiplexes and the error table report into runtime fields on the project's
 * outputs and audio tracks, and into dropout notices. multiplex_statuses copies the readings into
 * plain values under the scheduler lock, so apply_output_status can work on them after the lock is
 * released. Dropout state lives in the caller's `dropouts` and carries over from call to call. The
 * track flags are derived from each output's `unavailable`, so apply_output_status has to run
 * before apply_track_flags or track_flags_differ.
 */
#include "playback/output_status.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "output/output_errors.h"
#include "platform/saturating.h"

namespace qv::playback {

namespace {

// A counter that went down counts as no growth: now 5 and before 8 gives 0, where plain unsigned
// subtraction would give 4294967293.
std::uint32_t increase(std::uint32_t now, std::uint32_t before) {
  return now > before ? now - before : 0;
}

bool any(const model::OutputErrors& e) {
  return e.buffer != 0 || e.network != 0 || e.disk != 0;
}

// An output lacking either its type or its device is left out of the names in a dropout notice.
bool keyed(const model::Output& output) {
  return !output.type.empty() && !output.device.empty();
}

// 256 frames at 48000 Hz are 5.33 ms and give 5. The conversion to double comes first so that
// frames * 1000 cannot overflow 32 bits, and a rate of 0 is taken as 1 to avoid dividing by zero.
std::uint64_t rounded_ms(std::uint32_t frames, std::uint32_t rate_hz) {
  const double ms = static_cast<double>(frames) * 1000.0 / std::max<std::uint32_t>(rate_hz, 1);
  return static_cast<std::uint64_t>(std::llround(ms));
}

}  // namespace

std::string_view sample_format_text(output::DeviceSampleType type) {
  using T = output::DeviceSampleType;
  switch (type) {
    case T::i8:
    case T::u8:
      return "8-bit";
    case T::i16:
    case T::u16:
      return "16-bit";
    case T::i24:
    case T::u24:
      return "24-bit";
    case T::i32:
    case T::u32:
      return "32-bit";
    case T::i64:
    case T::u64:
      return "64-bit";
    case T::f32:
      return "32-bit float";
    case T::f64:
      return "64-bit float";
  }
  return "unknown";
}

std::string bridge_status_text(const BridgeReading& reading, std::uint32_t rate_hz,
                               std::uint64_t now_ms) {
  // A beacon stamped later than `now_ms` gets age 0 instead of wrapping to a huge age, so it
  // counts as fresh. An age of exactly 2000 ms is still fresh too.
  const std::uint64_t age_ms =
      now_ms > reading.last_beacon_ms ? now_ms - reading.last_beacon_ms : 0;
  if (age_ms > kBridgeStaleMs) return "connected, but the host is not processing audio";
  return "topped up to " + std::to_string(rounded_ms(reading.target_fill_frames, rate_hz)) +
         " ms, " + std::to_string(rounded_ms(reading.avg_fill_frames, rate_hz)) +
         " ms left after each host block";
}

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

output::OutputErrors output_errors_of(std::string_view device) {
  return output::output_errors(device);
}

MultiplexStatuses multiplex_statuses(const MultiplexManager& manager, std::uint64_t now_ms,
                                     const ErrorsOf& errors_of) {
  MultiplexStatuses statuses;
  for (const auto& [key, mux] : manager.multiplexes) {
    MultiplexStatus status;
    status.rate_hz = mux->sample_rate_hz();
    status.format = sample_format_text(mux->sample_format());
    // Without a bridge the text stays empty and the resends stay 0.
    if (auto bridge = mux->bridge_status()) {
      status.bridge_status = bridge_status_text(*bridge, status.rate_hz, now_ms);
      status.bridge_resends = bridge->resends;
    }
    const output::OutputErrors errors = errors_of(mux->device());
    // The unheard count travels beside the three error counters, not inside them, because
    // apply_output_status needs it only to reduce the buffer growth.
    status.errors = {errors.buffer, errors.network, errors.disk};
    status.unheard = errors.unheard;
    statuses.emplace(key, std::move(status));
  }
  return statuses;
}

void prune_dropouts(DropoutCounters& dropouts, const KeySet& wanted) {
  std::erase_if(dropouts, [&](const auto& entry) { return !wanted.contains(entry.first); });
}

// Counts of 3 buffer, 0 network and 1 disk on "Main" give "Audio dropouts on Main: 3 buffer, 1
// disk". At least one count should be non-zero, or nothing follows the colon; apply_output_status
// checks that before it calls.
std::string dropout_notice(std::string_view output_names, const model::OutputErrors& counts) {
  std::string items;
  for (const auto& [count, label] :
       {std::pair{counts.buffer, "buffer"}, std::pair{counts.network, "network"},
        std::pair{counts.disk, "disk"}}) {
    if (count == 0) continue;
    if (!items.empty()) items += ", ";
    items += std::to_string(count) + " " + label;
  }
  return "Audio dropouts on " + std::string(output_names) + ": " + items;
}

// Works in three passes: write the output fields and collect the open devices, add up each
// device's growth, then post notices. Growth and notices alone do not make the result true.
bool apply_output_status(std::vector<model::Output>& outputs, const KeySet& open,
                         const MultiplexStatuses& statuses, DropoutCounters& dropouts,
                         std::chrono::steady_clock::time_point now, const Notify& notify) {
  // Stands in for an output whose device has no status, so closing a device resets the rate,
  // format, bridge fields and counters it showed.
  static const MultiplexStatus kClosed;
  bool changed = false;
  std::set<std::string, std::less<>> devices;
  for (model::Output& output : outputs) {
    const std::string key = device_key(output);
    const bool unavailable = !open.contains(key);
    if (output.unavailable != unavailable) {
      output.unavailable = unavailable;
      changed = true;
    }
    const auto found = statuses.find(key);
    const MultiplexStatus& status = found == statuses.end() ? kClosed : found->second;
    if (output.device_rate != status.rate_hz || output.device_format != status.format ||
        output.bridge_status != status.bridge_status ||
        output.bridge_resends != status.bridge_resends || output.errors != status.errors) {
      output.device_rate = status.rate_hz;
      output.device_format = status.format;
      output.bridge_status = status.bridge_status;
      output.bridge_resends = status.bridge_resends;
      output.errors = status.errors;
      changed = true;
    }
    // A set, so two outputs on one device have its growth added once.
    if (found != statuses.end()) devices.insert(key);
  }

  // A device's growth since its last read while open, told once however
  // many outputs it has. A closed device is not read: what it counts while
  // it changes is told when it opens again, and nothing before it twice.
  // Underruns of an output with nothing to sound cut no sound: counted,
  // never told.
  for (const std::string& key : devices) {
    const MultiplexStatus& status = statuses.find(key)->second;
    const output::OutputErrors counts{status.errors.buffer, status.errors.network,
                                      status.errors.disk, status.unheard};
    DropoutEntry& entry = dropouts[key];
    // Copied before `seen` is overwritten. A device without an earlier reading is compared with
    // zeros, so all it has counted so far is growth.
    const output::OutputErrors before = entry.seen.value_or(output::OutputErrors{});
    entry.seen = counts;
    const std::uint32_t buffer = increase(counts.buffer, before.buffer);
    const std::uint32_t unheard = increase(counts.unheard, before.unheard);
    // If buffer grew by 7 and unheard by 5, only 2 buffer underruns are told.
    const model::OutputErrors grown{increase(buffer, unheard),
                                    increase(counts.network, before.network),
                                    increase(counts.disk, before.disk)};
    // Adds to what earlier calls held back: growth of 3 and then 2 within the notice gap is told
    // later as 5.
    entry.pending = {platform::saturating_add(entry.pending.buffer, grown.buffer),
                     platform::saturating_add(entry.pending.network, grown.network),
                     platform::saturating_add(entry.pending.disk, grown.disk)};
  }

  // Goes over all outputs, not just the open devices, so counts held back by the gap can still be
  // told after their device has closed.
  for (const model::Output& output : outputs) {
    const std::string key = device_key(output);
    const auto found = dropouts.find(key);
    if (found == dropouts.end()) continue;
    DropoutEntry& entry = found->second;
    if (!any(entry.pending)) continue;
    // The first notice goes out at once; after that, exactly 30 s is still too soon. Held counts
    // stay in `pending` until a later call, as no timer is set here.
    if (entry.last_notice && now - *entry.last_notice <= kDropoutNoticeGap) continue;
    std::string names;
    for (const model::Output& other : outputs) {
      if (!keyed(other) || device_key(other) != key) continue;
      if (!names.empty()) names += ", ";
      names += other.name;
    }
    const std::string text = dropout_notice(names, entry.pending);
    entry.last_notice = now;
    // Cleared at the device's first output, so its other outputs find nothing pending and do not
    // repeat the notice. This happens even when `notify` is empty.
    entry.pending = {};
    // Called while `outputs` is being iterated, so the callback must not add or remove outputs.
    if (notify) notify(NoticeLevel::warning, text);
  }
  return changed;
}

std::set<std::string> audio_paths(const model::Project& project) {
  std::set<std::string> paths;
  for (const model::Cue& cue : project.cues) {
    for (const model::Track& track : cue.tracks) {
      if (const model::AudioTrack* audio = track.audio()) paths.insert(audio->path);
    }
  }
  return paths;
}

namespace {

// The flags each audio track should carry; `visit(audio, status, missing)`
// sees every audio track of `project` in list order (missing is none when
// the check could not be made) and returns true to stop early.
template <class ProjectRef, class Visit>
void visit_track_flags(ProjectRef& project,
                       const std::optional<std::set<std::string>>& missing_paths, Visit visit) {
  std::set<std::string, std::less<>> available;
  std::map<std::string, std::string, std::less<>> backup_of;
  for (const model::Output& output : project.outputs) {
    if (!output.unavailable) available.insert(output.id);
    // If an id occurs twice, the first output's backup is kept.
    backup_of.try_emplace(output.id, output.backup);
  }
  // Looks one step along the backups: with A backed by B and B by C, a track on A is Unavailable
  // when only C is open. A track naming an unknown output is Unavailable as well.
  auto status_of = [&](const model::AudioTrack& audio) {
    if (available.contains(audio.output)) return model::OutputStatus::Available;
    const auto backup = backup_of.find(audio.output);
    if (backup != backup_of.end() && available.contains(backup->second))
      return model::OutputStatus::OnBackup;
    return model::OutputStatus::Unavailable;
  };
  for (auto& cue : project.cues) {
    for (auto& track : cue.tracks) {
      auto* audio = track.audio();
      if (audio == nullptr) continue;
      std::optional<bool> missing;
      // Stays empty when no check was made, which keeps "not checked" apart from "file present".
      if (missing_paths) missing = missing_paths->contains(audio->path);
      if (visit(*audio, status_of(*audio), missing)) return;
    }
  }
}

}  // namespace

bool apply_track_flags(model::Project& project,
                       const std::optional<std::set<std::string>>& missing_paths) {
  bool changed = false;
  visit_track_flags(
      project, missing_paths,
      [&](model::AudioTrack& audio, model::OutputStatus status, std::optional<bool> missing) {
        if (audio.output_status != status) {
          audio.output_status = status;
          changed = true;
        }
        // Without a file check the track keeps the missing flag it had.
        if (missing && audio.missing != *missing) {
          audio.missing = *missing;
          changed = true;
        }
        return false;
      });
  return changed;
}

bool track_flags_differ(const model::Project& project,
                        const std::optional<std::set<std::string>>& missing_paths) {
  bool differs = false;
  visit_track_flags(
      project, missing_paths,
      [&](const model::AudioTrack& audio, model::OutputStatus status, std::optional<bool> missing) {
        // Plain assignment is enough because the walk stops at the first difference. The condition
        // has to match the writes in apply_track_flags, or a caller relying on it would skip a
        // needed update.
        differs = audio.output_status != status || (missing && audio.missing != *missing);
        return differs;
      });
  return differs;
}

}  // namespace qv::playback
