// The mutators that windows, the scheduler and the project commands apply to
// one cue or one track of the open project: adding, moving and removing
// tracks, adding audio files, shuffling, and the audio track's trims,
// loudness, file facts and relink.
//
//   auto i = add_audio_track(store, cue_index);           // index of the new track
//   normalize_loudness(store, cue_index, *i);
//   co_await remove_track(store, cue_index, *i, playback);
//
// Cues and tracks are addressed by index into the project; an index out of
// range, or a track of another kind for the audio operations, changes
// nothing. Each field is its own store write, in the order stated. An
// operation that waits finds its track again by id afterwards.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model/row_playback.h"
#include "model/track.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/comms_message.h"
#include "state/global_store.h"
#include "state/show_control.h"

namespace qv::state {

// Where a new file's track plays, from the output pane's drop.
struct Routing {
  std::string output_id;
  std::string output_name;
  double volume = 1.0;  // linear
};

// Where analyses run; the pool must outlive them.
struct AnalysisLinks {
  runtime::Executor ui;
  runtime::BlockingPool& pool;
};

inline constexpr const char* kAudioTrackName = "Audio Track";
inline constexpr const char* kControlTrackName = "Control Track";
inline constexpr const char* kGoTrackName = "Go Track";

// Cue operations.
// The track ends at `to`; either index out of range changes nothing.
void move_track(GlobalStore& store, std::size_t cue, std::size_t from, std::size_t to);
// Each appends a new track and returns its index; none for an unknown cue.
// An audio track plays on the project's default output; a go track stops
// every cue before its own.
std::optional<std::size_t> add_audio_track(GlobalStore& store, std::size_t cue);
std::optional<std::size_t> add_control_track(GlobalStore& store, std::size_t cue);
std::optional<std::size_t> add_go_track(GlobalStore& store, std::size_t cue);
// Appends an audio track named after the file and asks the message loop to
// link and analyse the file. Files of an unplayable type and paths that are
// not UTF-8 are ignored. A routing starts the track at once on that output
// and keeps the import loudness and trim settings off it.
void add_file_with_output(GlobalStore& store, std::size_t cue, const std::filesystem::path& path,
                          std::optional<Routing> routing);
// Shuffles the track order when there are at least two tracks.
void randomize(GlobalStore& store, std::size_t cue);
// Stops the track if it plays, then removes it. The track is found again by
// cue and track id after the wait for the scheduler, so a move meanwhile
// removes the right track and a track already gone is left alone.
runtime::Task<void> remove_track(std::shared_ptr<GlobalStore> store, std::size_t cue,
                                 std::size_t track, ShowControl& playback);

// Track operations.
// Whether every tag condition of the track holds.
bool can_play(const model::Track& track, const model::RowPlayback& playback);
// An audio track takes its file's stem as its name, when the stem is UTF-8.
void rename_from_file(GlobalStore& store, std::size_t cue, std::size_t track);
// Clears an audio track's gain automation, also in a playing instance.
void reset_automation(GlobalStore& store, std::size_t cue, std::size_t track,
                      ShowControl& playback);

// Audio track operations.
// Trims to the detected sound; a zero sound start or end leaves that trim.
void trim_silence(GlobalStore& store, std::size_t cue, std::size_t track);
// Trims and fades back to zero; the gain automation stays.
void reset_envelope(GlobalStore& store, std::size_t cue, std::size_t track);
// Volume to reach the target loudness, capped at -1 dBTP (+30 dB at most)
// when the true peak was measured.
// Replaces the volume; a playing instance keeps its own until told.
void normalize_loudness(GlobalStore& store, std::size_t cue, std::size_t track);
// Forgets the file facts and the waveform.
void reset_info(GlobalStore& store, std::size_t cue, std::size_t track);
// Sets the track's path and starts its analysis; none when the request
// names no audio track.
std::optional<runtime::TaskHandle<void>> set_path_then(const std::shared_ptr<GlobalStore>& store,
                                                       const AnalysisLinks& links,
                                                       comms::AudioTrackPathInfo request);
// Measures the file again in full, without trimming or normalising.
std::optional<runtime::TaskHandle<void>> force_analyze(const std::shared_ptr<GlobalStore>& store,
                                                       const AnalysisLinks& links, std::size_t cue,
                                                       std::size_t track);

}  // namespace qv::state
