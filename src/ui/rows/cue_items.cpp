/*
 * Works out what a list row shows for a cue or a track from the record itself and the playback
 * interface passed in, keeping no state of its own. For a cue, the icons come from one pass over
 * its tracks followed by checks of the cue's own settings, and the length text is formatted from
 * get_length. For a track, is_playing and get_length put the same questions to playback but treat
 * the wait before the start differently: the row does not count as playing yet, while its length
 * already counts down.
 */
#include "ui/rows/cue_items.h"

#include <algorithm>

#include "model/track_timing.h"
#include "model/ui_values.h"
#include "ui/widgets/icons.h"

namespace qv::ui::rows {

namespace icons = widgets::icons;

model::Duration RowItem<model::Cue>::get_length(const Cue& cue, const Playback& pb) {
  return model::row_display_length(cue, pb);
}

std::vector<StatusIcon> RowItem<model::Cue>::get_error_icons(const Cue& cue, const Playback& pb) {
  using model::OutputStatus;
  // The row draws icons in the order they are pushed here, so moving a block moves its icon.
  std::vector<StatusIcon> out;
  // The flags are gathered over all tracks first, so a cue with three missing files still gets one
  // icon.
  bool missing = false, unavailable = false, on_backup = false;
  for (const model::Track& track : cue.tracks) {
    const model::AudioTrack* audio = track.audio();
    // Only audio tracks have a file and an output; control and go tracks give null here.
    if (!audio) continue;
    missing = missing || audio->missing;
    unavailable = unavailable || audio->output_status == OutputStatus::Unavailable;
    on_backup = on_backup || audio->output_status == OutputStatus::OnBackup;
  }
  if (missing) out.push_back({RowIcon::FileMissing, ErrorIconLevel::error, "Audio file not found"});
  // One icon covers the output, and the error wins: with one track Unavailable and another
  // OnBackup, only the error shows.
  if (unavailable) {
    out.push_back({RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"});
  } else if (on_backup) {
    out.push_back({RowIcon::VolumeMissing, ErrorIconLevel::warning,
                   "Output device unavailable, playing through backup"});
  }
  if (cue.analyzing != 0) {
    out.push_back({RowIcon::Analyzing, ErrorIconLevel::warning, "Analyzing audio file"});
  }
  if (!cue.trackcrossfade.is_zero()) {
    out.push_back({RowIcon::Crossfade, ErrorIconLevel::info, "Crossfade between tracks"});
  }
  if (cue.loop) out.push_back({RowIcon::Looping, ErrorIconLevel::info, "Loop is on"});
  if (cue.randomize_on_play) {
    out.push_back({RowIcon::Shuffle, ErrorIconLevel::info, "Shuffle on play"});
  }
  if (cue.locked) out.push_back({RowIcon::Lock, ErrorIconLevel::info, "Cue is locked"});
  if (!model::unresolved_marker_tracks(cue).empty()) {
    out.push_back({RowIcon::MarkerMissing, ErrorIconLevel::error, "Marker not found"});
  }
  if (cue.autoplay) out.push_back({RowIcon::Clock, ErrorIconLevel::info, "Autoplay is enabled"});
  if (!cue.tctriggersource.empty()) {
    out.push_back({RowIcon::Timecode, ErrorIconLevel::info, "Triggered by timecode"});
  }
  if (!cue.tcrunsource.empty()) {
    // The clocks are asked only while the cue plays: their lock is shared
    // with the engine's timecode tasks.
    if (pb.cue_is_playing(cue.id) && pb.run_source_ignored(cue.tcrunsource, cue.id)) {
      out.push_back(
          {RowIcon::Timecode, ErrorIconLevel::error, "Timecode run source ignored while playing"});
    } else {
      out.push_back({RowIcon::Timecode, ErrorIconLevel::info, "Runs with timecode"});
    }
  }
  return out;
}

core::VNode RowItem<model::Cue>::get_number(const Cue& cue) {
  std::string text;
  model::append_zero_padded(text, cue.number, 3);
  return core::text(std::move(text));
}

std::optional<std::string> RowItem<model::Cue>::get_length_display(const Cue& cue,
                                                                   const Playback& pb) {
  return model::format_duration(get_length(cue, pb));
}

bool RowItem<model::Track>::is_playing(const Track& track, const Playback& pb) {
  // A track due to start in 2 s is known to playback but gives false here until that wait reaches
  // zero.
  return pb.track_is_playing(track.id) && !pb.track_is_finished(track.id) &&
         pb.track_time_until_start(track.id).is_zero();
}

model::Duration RowItem<model::Track>::get_length(const Track& track, const Playback& pb) {
  // Without a run there is nothing to count, so the length comes from the track alone.
  if (!pb.track_is_playing(track.id)) return model::get_length(track);
  const model::Duration until = pb.track_time_until_start(track.id);
  return until.is_zero() ? pb.track_remaining(track.id) : until;
}

core::VNode RowItem<model::Track>::get_icon(const Track& track) {
  // std::visit needs an overload for each kind the variant can hold, so a new kind does not
  // compile until it has an icon here.
  struct KindIcon {
    std::string_view operator()(const model::AudioTrack&) const { return icons::AUDIO; }
    std::string_view operator()(const model::ControlTrack&) const { return icons::CONTROL; }
    std::string_view operator()(const model::GoTrack&) const { return icons::GO; }
  };
  return core::el("div")
      .attr("class", "icon")
      .child(core::el("img").attr("src", std::string(std::visit(KindIcon{}, track.kind))));
}

}  // namespace qv::ui::rows
