/*
 * Derives a track row's status icons and length text from the track's own fields and from
 * questions put to RowPlayback. Nothing is cached, so a row shows the state at the moment of the
 * call.
 */
#include "model/track_row.h"

#include "model/track_timing.h"
#include "model/ui_values.h"

namespace qv::model {

std::vector<StatusIcon> get_error_icons(const Track& track, const RowPlayback& playback) {
  std::vector<StatusIcon> icons;
  // A track without tags gets no tag icon; with tags it gets exactly one, however many conditions
  // fail.
  if (!track.tags.empty()) {
    bool all_hold = true;
    for (const TrackTag& tag : track.tags) {
      if (!playback.project_tag_satisfies(tag.id, tag.requiresactive)) {
        all_hold = false;
        break;
      }
    }
    icons.push_back(all_hold ? StatusIcon{RowIcon::Tags, ErrorIconLevel::info, "Tag conditions met"}
                             : StatusIcon{RowIcon::Tags, ErrorIconLevel::error,
                                          "Track cannot play: tag conditions not met"});
  }
  if (playback.track_marker_unresolved(track.id)) {
    icons.push_back({RowIcon::MarkerMissing, ErrorIconLevel::error, "Marker not found"});
  }
  if (const AudioTrack* audio = track.audio()) {
    if (audio->missing) {
      icons.push_back({RowIcon::FileMissing, ErrorIconLevel::error, "Audio file not found"});
    }
    if (audio->output_status == OutputStatus::OnBackup) {
      icons.push_back({RowIcon::VolumeMissing, ErrorIconLevel::warning,
                       "Output device unavailable, playing through backup"});
    } else if (audio->output_status != OutputStatus::Available) {
      icons.push_back({RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"});
    }
    // The field counts running analyses, so the icon stays until the last one has ended.
    if (audio->analyzing != 0) {
      icons.push_back({RowIcon::Analyzing, ErrorIconLevel::warning, "Analyzing audio file"});
    }
  }
  return icons;
}

std::optional<std::string> get_length_display(const Track& track, const RowPlayback& playback) {
  // Asked first, so that a stopped track shows its full length, even a zero one, and the
  // countdowns below apply to playing tracks.
  if (!playback.track_is_playing(track.id)) return format_duration(get_length(track));
  // A zero wait falls through to the time left: 3 seconds to go reads "+00:00:03", and once
  // started with 65 seconds left the row reads "-00:01:05".
  if (Duration until = playback.track_time_until_start(track.id); !until.is_zero()) {
    return "+" + format_duration(until);
  }
  if (Duration left = playback.track_remaining(track.id); !left.is_zero()) {
    return "-" + format_duration(left);
  }
  return std::nullopt;
}

}  // namespace qv::model
