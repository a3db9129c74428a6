// Keeps what an audio track knows about its file current: after a track's
// path is set, an analysis task checksums the file, measures it again when it
// changed (or when asked), applies the import rules (loudness normalisation,
// trimming to the sound) and writes the results back, but only while the
// track still exists and still has the analysed path.
//
//   auto task = spawn_track_analysis(ui, store, pool, request, previous_checksum);
//
// The task runs on the UI executor; its checksum and analysis run as jobs on
// the blocking pool at the lowest thread priority. At most four tasks measure
// at once. While a task runs, the store's analyzing_count and the cue's and
// the track's `analyzing` are raised by one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "dsp/bounce.h"
#include "model/project.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/comms_message.h"
#include "state/global_store.h"

namespace qv::state {

// Tasks that may checksum or measure at the same time.
inline constexpr std::size_t kConcurrentAnalyses = 4;

// The audio payload of the first track with `track_id` in the first cue with
// `cue_id`; null when either is missing or the track is not an audio track.
model::AudioTrack* resolve_audio(model::Project& project, std::string_view cue_id,
                                 std::string_view track_id);
const model::AudioTrack* resolve_audio(const model::Project& project, std::string_view cue_id,
                                       std::string_view track_id);

enum class CountStep { raise, lower };

// UI thread. One write each; lowering stops at zero; unknown ids change nothing.
void update_cue_analyzing(GlobalStore& store, std::string_view cue_id, CountStep step);
void update_track_analyzing(GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                            CountStep step);

// The linear gain that brings a true peak to -1 dBTP, at most +30 dB; 1.0 when
// the peak is unknown, 0 at -60 dB or below.
double true_peak_ceiling(std::optional<double> truepeakdb);
// 10^(gain_db / 20), or 0 at -60 dB or below.
double loudness_gain(double gain_db);

// UI thread. Starts the analysis of `request.path` for the track; the counts
// are raised at once and lowered when the task ends, however it ends (also
// when it is aborted). `previous_checksum` is the track's checksum from
// before its path was set; none when it is unknown, which counts as the
// same file. `pool` must outlive the task.
runtime::TaskHandle<void> spawn_track_analysis(const runtime::Executor& ui,
                                               std::shared_ptr<GlobalStore> store,
                                               runtime::BlockingPool& pool,
                                               comms::AudioTrackPathInfo request,
                                               std::optional<std::uint32_t> previous_checksum);

enum class ApplyBounceError { track_gone, edited_during_bounce };

// "The track no longer exists", "The track was edited during the bounce, so
// it was not swapped".
std::string_view user_text(ApplyBounceError error);

// UI thread. Swaps a finished bounce into its track, in one write: the path,
// checksum, source information and waveform of the new file; trims, fades,
// automation and EQ bands emptied, since the file already contains them;
// markers moved to the new file's time line (those before the old trim start
// or past the new file's end are removed); the volume capped at the new
// file's true-peak ceiling. `bounced_copy` is the track as the bounce read
// it: if the path, trims, fades, curves, automation or EQ differ from it now,
// the bounce no longer matches the edit and nothing changes.
std::expected<void, ApplyBounceError> apply_bounce(GlobalStore& store, std::string_view cue_id,
                                                   std::string_view track_id,
                                                   const model::AudioTrack& bounced_copy,
                                                   const dsp::BounceResult& result);

}  // namespace qv::state
