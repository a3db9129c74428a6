// When each track of a cue starts, how long tracks and cues run, marker
// numbering, the random track order and the file checksum.
//
// Tracks carry no absolute start: each starts relative to the track before
// it (trigger + delay) or at a marker registered by an earlier audio track.
// A walk visits the tracks in cue order with a TriggerChain; a track whose
// marker is not (yet) registered is unresolved: it is left out of the walk
// and never becomes the previous track.
//
// Sums saturate at the largest duration; no real show gets near it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "model/cue.h"
#include "model/duration.h"
#include "model/row_playback.h"
#include "model/track.h"

namespace qv::model {

class TriggerChain {
 public:
  // Start offset within the cue for `track` with `delay`; none when its
  // marker is not registered. Does not change the chain.
  std::optional<Duration> try_start_for(const Track& track, Duration delay) const;
  // Makes `track` the previous track and registers the markers of an audio
  // track that fall inside its played window.
  void push(const Track& track, Duration start, Duration length);

 private:
  std::map<std::uint32_t, Duration> markers_;  // marker id -> cue time
  Duration previous_start_;
  Duration previous_length_;
};

// Played length: an analysed audio track from trim start to trim end (or the
// file's end), a grandMA command with a duration for that duration, else 0.
Duration get_length(const Track& track);

// Start of the track with this id, skipping tracks whose tag conditions fail
// (asked through `playback`) or whose start is unresolved. None when the id
// is not in the cue or the track itself is skipped.
std::optional<Duration> track_start(const Cue& cue, std::string_view track_id,
                                    const RowPlayback& playback);
// Latest end over the placed tracks; zero when none is placed.
Duration calculate_length(const Cue& cue, const RowPlayback& playback);
// The playing length while the cue plays, else calculate_length.
Duration row_display_length(const Cue& cue, const RowPlayback& playback);
// Ids, in cue order, of tracks whose start is unresolved. Tag conditions are
// not tested here.
std::vector<std::string> unresolved_marker_tracks(const Cue& cue);

// One above the largest marker id of the cue's audio tracks (1 with none);
// stays at the largest id rather than wrapping to 0.
std::uint32_t next_marker_id(const Cue& cue);
// Inserts `track` at `index` (at the end when past it). An audio track's
// markers are renumbered from next_marker_id first, keeping ids unique in
// the cue; tracks naming the old numbers are left as they are.
void insert_track(Cue& cue, std::size_t index, Track track);

// frames / rate_hz seconds, to the nearest nanosecond (ties to even). Zero
// for a rate of 0; saturates beyond the duration range.
Duration frames_to_duration(std::uint64_t frames, std::uint32_t rate_hz);

// Uniformly random order (Fisher-Yates, j drawn from 0..i for each i).
template <typename Generator>
void shuffle_tracks(std::vector<Track>& tracks, Generator& generator) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::uniform_int_distribution<std::size_t> pick(0, i);
    const std::size_t j = pick(generator);
    if (i != j) std::swap(tracks[i], tracks[j]);
  }
}
// Uses this thread's generator, seeded by the operating system.
void shuffle_tracks(std::vector<Track>& tracks);

// CRC-32 (the zlib/PNG one) of the whole file, read in 8192-byte blocks; the
// open or read error otherwise. The empty file gives 0.
std::expected<std::uint32_t, std::error_code> checksum(const std::filesystem::path& path);

}  // namespace qv::model
