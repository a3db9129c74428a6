// What a track's row shows besides its fields: status icons with their
// tooltips, and the length text (a countdown to the start or the time left
// while the track plays, else its length).
//
//   for (const StatusIcon& icon : get_error_icons(track, playback)) draw(icon);
//   auto text = get_length_display(track, playback);   // "-00:01:05"
//
// UI thread, like every read of the playback state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/row_playback.h"
#include "model/track.h"

namespace qv::model {

// The symbols of status icons; the row list maps each to its image.
enum class RowIcon : std::uint8_t {
  Tags,
  MarkerMissing,
  FileMissing,
  VolumeMissing,
  Analyzing,
  Crossfade,
  Looping,
  Shuffle,
  Lock,
  Clock,
  Timecode,
};
enum class ErrorIconLevel : std::uint8_t { error = 0, warning = 1, info = 2 };

struct StatusIcon {
  RowIcon icon = RowIcon::Tags;
  ErrorIconLevel level = ErrorIconLevel::error;
  std::string tooltip;

  friend bool operator==(const StatusIcon&, const StatusIcon&) = default;
};

// In this order: tag conditions (the first failing one, or one "met" icon),
// an unresolved marker, then for audio tracks a missing file, an
// unavailable output and a running analysis.
std::vector<StatusIcon> get_error_icons(const Track& track, const RowPlayback& playback);
// "+HH:MM:SS" before a playing track starts, "-HH:MM:SS" while it has time
// left, none when it has neither; the track's length when not playing.
std::optional<std::string> get_length_display(const Track& track, const RowPlayback& playback);

}  // namespace qv::model
