/*
 * Places a cue's tracks in time by walking them in order with a TriggerChain: try_start_for
 * derives a start from what earlier tracks left in the chain, then push records the track for
 * those after it. track_start and calculate_length leave out tracks whose tag conditions fail, so
 * such a track neither delays its successors nor offers them markers. The remaining functions
 * number markers on insertion, shuffle tracks and compute a file's CRC-32.
 */
#include "model/track_timing.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace qv::model {

// On a fresh chain the previous start and length are zero, so a first track starts at its delay
// under the three triggers that need no marker. After a track at 2 s lasting 5 s, a delay of 1 s
// gives 8 s for AfterPreviousWithDelay, 3 s for WithPreviousWithDelay and 1 s for
// ImmediateWithDelay.
std::optional<Duration> TriggerChain::try_start_for(const Track& track, Duration delay) const {
  switch (track.trigger) {
    case Trigger::AfterPreviousWithDelay:
      return previous_start_ + previous_length_ + delay;
    case Trigger::ImmediateWithDelay:
      return delay;
    case Trigger::WithPreviousWithDelay:
      return previous_start_ + delay;
    case Trigger::AtMarker:
      if (const auto it = markers_.find(track.marker); it != markers_.end()) {
        return it->second + delay;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Call it after try_start_for for the same track, as it overwrites the previous start and length
// that the calculation reads.
void TriggerChain::push(const Track& track, Duration start, Duration length) {
  previous_start_ = start;
  previous_length_ = length;
  const AudioTrack* audio = track.audio();
  if (audio == nullptr) return;
  // Without file facts the track's end is unknown, so every marker after the
  // trim start counts.
  const Duration window_start = audio->start;
  const bool bounded = audio->sourceinfo.has_value();
  const Duration window_end = window_start + length;
  for (const Marker& marker : audio->markers) {
    if (marker.position < window_start) continue;
    // A marker exactly at the window's end still counts.
    if (bounded && marker.position > window_end) continue;
    // Shifts file time to cue time: with a trim start of 10 s and a track start of 3 s, a marker
    // at 14 s lands at 7 s. An id registered again takes the later track's time.
    markers_[marker.id] = start + (marker.position - window_start);
  }
}

Duration get_length(const Track& track) {
  if (const AudioTrack* audio = track.audio()) {
    if (!audio->sourceinfo) return Duration();
    const Duration end = audio->end.is_zero() ? frames_to_duration(audio->sourceinfo->frames,
                                                                   audio->sourceinfo->samplerate)
                                              : audio->end;
    return end - audio->start;  // zero when the end lies before the start
  }
  if (const auto* control = std::get_if<ControlTrack>(&track.kind)) {
    // The duration sits two variants deep; a missing command or another kind of command falls
    // through to zero.
    if (control->command) {
      if (const auto* ma = std::get_if<GrandMa>(&*control->command)) {
        if (const auto* timed = std::get_if<GrandMaCustomDuration>(&ma->command)) {
          return timed->duration;
        }
      }
    }
  }
  return Duration();
}

namespace {

// An empty tag list holds, so untagged tracks are kept in the walk.
bool tags_hold(const Track& track, const RowPlayback& playback) {
  return std::all_of(track.tags.begin(), track.tags.end(), [&](const TrackTag& tag) {
    return playback.project_tag_satisfies(tag.id, tag.requiresactive);
  });
}

}  // namespace

std::optional<Duration> track_start(const Cue& cue, std::string_view track_id,
                                    const RowPlayback& playback) {
  TriggerChain chain;
  for (const Track& track : cue.tracks) {
    if (!tags_hold(track, playback)) continue;
    const auto start = chain.try_start_for(track, track.delay);
    if (!start) continue;
    if (track.id == track_id) return start;
    chain.push(track, *start, get_length(track));
  }
  return std::nullopt;
}

Duration calculate_length(const Cue& cue, const RowPlayback& playback) {
  TriggerChain chain;
  Duration longest;
  for (const Track& track : cue.tracks) {
    if (!tags_hold(track, playback)) continue;
    const auto start = chain.try_start_for(track, track.delay);
    if (!start) continue;
    const Duration length = get_length(track);
    chain.push(track, *start, length);
    // The last track need not end last: one running from 0 to 10 s followed by one from 2 to 5 s
    // still gives 10 s.
    longest = std::max(longest, *start + length);
  }
  return longest;
}

Duration row_display_length(const Cue& cue, const RowPlayback& playback) {
  if (playback.cue_is_playing(cue.id)) return playback.cue_get_length_playing(cue.id);
  return calculate_length(cue, playback);
}

// A track with failing tag conditions still registers its markers here, so a track missing from
// this list can nevertheless have no start in track_start.
std::vector<std::string> unresolved_marker_tracks(const Cue& cue) {
  TriggerChain chain;
  std::vector<std::string> unresolved;
  for (const Track& track : cue.tracks) {
    const auto start = chain.try_start_for(track, track.delay);
    if (!start) {
      unresolved.push_back(track.id);
      continue;
    }
    chain.push(track, *start, get_length(track));
  }
  return unresolved;
}

std::uint32_t next_marker_id(const Cue& cue) {
  std::uint32_t largest = 0;
  for (const Track& track : cue.tracks) {
    if (const AudioTrack* audio = track.audio()) {
      for (const Marker& marker : audio->markers) largest = std::max(largest, marker.id);
    }
  }
  return largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
}

void insert_track(Cue& cue, std::size_t index, Track track) {
  if (AudioTrack* audio = track.audio()) {
    // Taken before the track joins the cue, so its old marker ids do not count. If the cue's
    // largest id is 7, three incoming markers become 8, 9 and 10.
    std::uint32_t id = next_marker_id(cue);
    for (Marker& marker : audio->markers) {
      marker.id = id;
      if (id < std::numeric_limits<std::uint32_t>::max()) ++id;
    }
  }
  index = std::min(index, cue.tracks.size());
  cue.tracks.insert(cue.tracks.begin() + static_cast<std::ptrdiff_t>(index), std::move(track));
}

Duration frames_to_duration(std::uint64_t frames, std::uint32_t rate_hz) {
  if (rate_hz == 0) return Duration();
  const double seconds = static_cast<double>(frames) / static_cast<double>(rate_hz);
  return Duration::from_seconds_f64(seconds).value_or(Duration::max());
}

void shuffle_tracks(std::vector<Track>& tracks) {
  // One generator per thread needs no lock. It is seeded on the thread's first call, from two
  // device values joined into 64 bits, and later calls continue its sequence.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
  }()};
  shuffle_tracks(tracks, generator);
}

std::expected<std::uint32_t, std::error_code> checksum(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::array<unsigned char, 8192> block;
  uLong crc = crc32(0L, Z_NULL, 0);
  // A read error is kept here and leaves the loop by break, so the descriptor is closed before
  // returning. Storing it at once also keeps close from changing errno first.
  std::error_code error;
  while (true) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered data, so it is tried again.
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::generic_category());
      break;
    }
    if (got == 0) break;
    // A read may return less than a full block, so just the bytes received are added. The running
    // value carries over, which makes the result independent of how the reads are split.
    crc = crc32(crc, block.data(), static_cast<uInt>(got));
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return static_cast<std::uint32_t>(crc);
}

}  // namespace qv::model
