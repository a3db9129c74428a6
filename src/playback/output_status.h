// What the output reconcile reports after it has opened and closed the
// multiplexes: each project output's runtime status (device open, rate, sample
// format, bridge health, error counters), a dropout notice when a device's
// error counters grew, and each audio track's file and output flags.
//
//   MultiplexStatuses statuses;
//   { auto guard = co_await sched.lock.lock();
//     statuses = multiplex_statuses(sched.manager, unix_now_ms(), output_errors_of); }
//   prune_dropouts(dropouts, wanted_keys);
//   bool outputs_changed = apply_output_status(project.outputs, open_keys, statuses,
//                                              dropouts, steady_clock::now(), notify);
//   bool tracks_changed = apply_track_flags(project, co_await missing(audio_paths(project)));
//
// UI thread. The multiplex status is read under one short lock of the
// scheduler; everything else runs without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/output.h"
#include "model/project.h"
#include "output/config_choice.h"
#include "output/output_errors.h"
#include "playback/multiplex.h"
#include "playback/multiplex_manager.h"
#include "playback/reconcile.h"

namespace qv::playback {

// A bridge whose last beacon is older than this is connected but idle.
inline constexpr std::uint64_t kBridgeStaleMs = 2000;
// At most one dropout notice per device in this time.
inline constexpr std::chrono::seconds kDropoutNoticeGap{30};

// What an open multiplex reports, as an output shows it.
struct MultiplexStatus {
  std::uint32_t rate_hz = 0;
  std::string format;         // sample_format_text
  std::string bridge_status;  // empty for an audio device
  model::OutputErrors errors;
  std::uint32_t bridge_resends = 0;  // ResendRequests the bridge served
  // Of errors.buffer, the underruns while the output had nothing to sound.
  std::uint32_t unheard = 0;
};
using MultiplexStatuses = std::map<std::string, MultiplexStatus, std::less<>>;  // by device key

// "16-bit", "24-bit", … for integers of either sign; "32-bit float" and
// "64-bit float"; "unknown" for anything else.
std::string_view sample_format_text(output::DeviceSampleType type);

// "connected, but the host is not processing audio" when the last beacon is
// more than 2 s old; else "topped up to {target} ms, {average} ms left after
// each host block", whole milliseconds rounded half away from zero.
std::string bridge_status_text(const BridgeReading& reading, std::uint32_t rate_hz,
                               std::uint64_t now_ms);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_now_ms();

// A device's error counters by its device id text.
using ErrorsOf = std::function<output::OutputErrors(std::string_view device)>;
// The counters of the process-wide error table (output/output_errors.h).
output::OutputErrors output_errors_of(std::string_view device);

// Every multiplex's status. Scheduler locked.
MultiplexStatuses multiplex_statuses(const MultiplexManager& manager, std::uint64_t now_ms,
                                     const ErrorsOf& errors_of);

// Counter growth waiting to be told, per device key, and the device's
// counters as last read while it was open: a device that closes and opens
// again (a device change) tells only what was counted since, once.
struct DropoutEntry {
  std::optional<std::chrono::steady_clock::time_point> last_notice;
  model::OutputErrors pending;
  std::optional<output::OutputErrors> seen;
};
using DropoutCounters = std::map<std::string, DropoutEntry, std::less<>>;

// Forgets the devices no longer wanted, with their untold counts.
void prune_dropouts(DropoutCounters& dropouts, const KeySet& wanted);

// "Audio dropouts on {names}: {count} {label}, …", the non-zero counts in
// the order buffer, network, disk.
std::string dropout_notice(std::string_view output_names, const model::OutputErrors& counts);

// Writes each output's `unavailable`, rate, format, bridge status, resends
// and counters where they differ, gathers each open device's counter growth
// into `dropouts` (less its unheard underruns, which cut no sound) and posts
// a dropout notice (warning) for a device with untold growth whose last
// notice is more than 30 s old. True when any output changed.
bool apply_output_status(std::vector<model::Output>& outputs, const KeySet& open,
                         const MultiplexStatuses& statuses, DropoutCounters& dropouts,
                         std::chrono::steady_clock::time_point now, const Notify& notify);

// The `path` of every audio track of every cue.
std::set<std::string> audio_paths(const model::Project& project);

// Writes each audio track's output status from the outputs' `unavailable`
// and, when the file check could be made, its missing flag. True when any
// track changed.
bool apply_track_flags(model::Project& project,
                       const std::optional<std::set<std::string>>& missing_paths);
// Whether apply_track_flags would change anything, so a store can skip
// the write (and the redraw it causes) when nothing did.
bool track_flags_differ(const model::Project& project,
                        const std::optional<std::set<std::string>>& missing_paths);

}  // namespace qv::playback
