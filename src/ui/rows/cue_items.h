// Cues (the main window's list) and tracks (the cue editor's list) as rows.
//
// A cue row shows its number ("007"), name, length (the playing run's while
// it plays), live times and these status icons, in order: missing audio
// file, unavailable output (error, or warning when the backup plays),
// analysis running, track crossfade, loop, shuffle, lock, unresolved marker,
// auto-start, timecode trigger, and the timecode run source (an error while
// the cue plays and the source ignores it).
//
// A track row shows its kind's icon, name, and the length text and status
// icons of model/track_row.h; it plays for the row only once it has started
// and until it has finished.
//
// UI thread only: the timecode run-source question takes the clocks' lock
// for a moment, and only while the cue plays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/cue.h"
#include "model/track.h"
#include "ui/rows/row_item.h"

namespace qv::ui::rows {

template <>
struct RowItem<model::Cue> {
  using Cue = model::Cue;
  using Playback = model::RowPlayback;
  static const std::string& get_id(const Cue& cue) { return cue.id; }
  static bool is_playing(const Cue& cue, const Playback& pb) { return pb.cue_is_playing(cue.id); }
  static bool is_finished(const Cue& cue, const Playback&) { return cue.finished; }
  static model::AnimationTiming get_animation_timing(const Cue& cue, const Playback& pb) {
    return pb.cue_get_animation_timing(cue.id);
  }
  static model::Duration get_length(const Cue& cue, const Playback& pb);
  static std::vector<StatusIcon> get_error_icons(const Cue& cue, const Playback& pb);
  static const std::string& get_group_id(const Cue& cue) { return cue.group; }
  static core::VNode get_icon(const Cue&) { return core::VNode(); }
  // At least three digits: 7 gives "007", 1234 gives "1234".
  static core::VNode get_number(const Cue& cue);
  static const std::string& get_name(const Cue& cue) { return cue.name; }
  static model::Duration get_elapsed(const Cue& cue, const Playback& pb) {
    return pb.cue_get_elapsed(cue.id);
  }
  static model::Duration get_remaining(const Cue& cue, const Playback& pb) {
    return pb.cue_get_remaining(cue.id);
  }
  // Always present: the length as "HH:MM:SS".
  static std::optional<std::string> get_length_display(const Cue& cue, const Playback& pb);
};

template <>
struct RowItem<model::Track> {
  using Track = model::Track;
  using Playback = model::RowPlayback;
  static const std::string& get_id(const Track& track) { return track.id; }
  // Scheduled but not started yet, or finished, is not playing for the row.
  static bool is_playing(const Track& track, const Playback& pb);
  static bool is_finished(const Track& track, const Playback& pb) {
    return pb.track_is_finished(track.id);
  }
  static model::AnimationTiming get_animation_timing(const Track& track, const Playback& pb) {
    return pb.track_timing(track.id);
  }
  // While playing: the time until its start, else the time left.
  static model::Duration get_length(const Track& track, const Playback& pb);
  static std::vector<StatusIcon> get_error_icons(const Track& track, const Playback& pb) {
    return model::get_error_icons(track, pb);
  }
  static std::string get_group_id(const Track&) { return {}; }
  // The kind's icon (audio, control or go) in an "icon" box.
  static core::VNode get_icon(const Track& track);
  static core::VNode get_number(const Track&) { return core::VNode(); }
  static const std::string& get_name(const Track& track) { return track.name; }
  static model::Duration get_elapsed(const Track& track, const Playback& pb) {
    return pb.track_elapsed(track.id);
  }
  static model::Duration get_remaining(const Track& track, const Playback& pb) {
    return pb.track_remaining(track.id);
  }
  static std::optional<std::string> get_length_display(const Track& track, const Playback& pb) {
    return model::get_length_display(track, pb);
  }
};

static_assert(RowRecord<model::Cue>);
static_assert(RowRecord<model::Track>);

}  // namespace qv::ui::rows
