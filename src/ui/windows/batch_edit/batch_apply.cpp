/*
 * Carries a batch edit form out on the ticked cues and supplies the cycling values and button
 * texts of that form. apply_batch_edit walks the project in cue and track order, writing the cue's
 * own fields first, then each track's trigger, delay, name, automation and audio settings. An
 * unset choice leaves the project's value as it is. Steps address cues and tracks by index or id
 * and read the project again after writes, so the cue and track lists must keep their order and
 * length throughout.
 */
#include "ui/windows/batch_edit/batch_apply.h"

#include <algorithm>

#include "state/comms_message.h"
#include "state/cue_editor_ops.h"
#include "state/cue_store_ops.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::windows {
namespace {

void write_cue_fields(state::GlobalStore& store, const model::Cue& cue, const BatchEdit& form) {
  // With none of the five cue fields chosen, the store is not written at all.
  if (!form.crossfade && !form.loop && !form.locked && !form.randomize && !form.autoplay) return;
  state::set_cue_field(store, cue.id, [&](model::Cue& c) {
    if (form.crossfade) c.trackcrossfade = *form.crossfade;
    if (form.loop) c.loop = *form.loop;
    if (form.locked) c.locked = *form.locked;
    if (form.randomize) c.randomize_on_play = *form.randomize;
    if (form.autoplay) c.autoplay = *form.autoplay;
  });
}

// With a playback link the reset goes through reset_automation; without one only the envelope
// points of an audio track are emptied, and other tracks stay untouched.
void clear_automation(const BatchApplyLinks& links, std::size_t cue, std::size_t track) {
  if (links.playback != nullptr) {
    state::reset_automation(links.store, cue, track, *links.playback);
    return;
  }
  links.store.project.update([&](model::Project& p) {
    if (auto* audio = p.cues[cue].tracks[track].audio()) audio->envelope.points.clear();
  });
}

// Steps 5-10 of a track: the audio track's own changes.
void apply_to_audio(const BatchApplyLinks& links, const BatchEdit& form, std::size_t cue,
                    std::size_t track) {
  state::GlobalStore& store = links.store;
  // Looks the track up anew on each call, so no pointer into the project is held across a store
  // write.
  auto audio_at = [&]() -> const model::AudioTrack* {
    return store.project.peek().cues[cue].tracks[track].audio();
  };
  if (audio_at() == nullptr) return;
  if (form.output) {
    store.project.update(
        [&](model::Project& p) { p.cues[cue].tracks[track].audio()->output = *form.output; });
  }
  // Decides between working at once and sending a request: trim and normalize run here only on a
  // track that has source info and is not being reanalyzed. For example, trim alone on a track
  // without source info sends a request with force_trim true and force_normalize false.
  const bool analysed = audio_at()->sourceinfo.has_value();
  if (form.trim && analysed && !form.reanalyze) state::trim_silence(store, cue, track);
  if (form.envelope) state::reset_envelope(store, cue, track);
  if (form.normalize && !form.reanalyze && analysed) {
    state::normalize_loudness(store, cue, track);
    // Read after normalize_loudness, so the cue manager is given the volume now in the project.
    const model::Track& now = store.project.peek().cues[cue].tracks[track];
    store.cue_manager.peek().set_track_volume(now.id, now.audio()->volume);
  } else if (form.reanalyze || (!analysed && (form.trim || form.normalize))) {
    const model::Cue& c = store.project.peek().cues[cue];
    // A closed channel means the application is going away.
    (void)store.comms_tx.send(state::comms::AudioTrackPathInfo{
        .cue_id = c.id,
        .track_id = c.tracks[track].id,
        .path = c.tracks[track].audio()->path,
        .no_import_defaults = true,
        .force_reanalyze = true,
        .force_normalize = form.normalize,
        .force_trim = form.trim,
    });
  }
}

}  // namespace

// Cycles keep, 0, 1, 2 and back to keep; any other value also returns to keep.
std::uint8_t next_trigger(std::uint8_t trigger) {
  switch (trigger) {
    case kKeepTrigger:
      return 0;
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return kKeepTrigger;
  }
}

std::string trigger_button_text(std::uint8_t trigger) {
  if (trigger > static_cast<std::uint8_t>(model::Trigger::AtMarker)) return "Don't change";
  return std::string(state::trigger_display_name(static_cast<model::Trigger>(trigger)));
}

// Cycles unset, true, false and back to unset, where unset means the field is not written.
std::optional<bool> next_tri(std::optional<bool> value) {
  if (!value) return true;
  if (*value) return false;
  return std::nullopt;
}

std::string tri_text(std::optional<bool> value) {
  if (!value) return "Don't change";
  return *value ? "On" : "Off";
}

// Counts the project's cues, so a ticked id with no cue in the project adds nothing.
std::size_t ticked_count(const model::Project& project, const CueIdSet& ticked) {
  return static_cast<std::size_t>(
      std::count_if(project.cues.begin(), project.cues.end(),
                    [&](const model::Cue& cue) { return ticked.contains(cue.id); }));
}

std::string apply_button_text(std::size_t ticked) {
  if (ticked == 0) return "Apply";
  if (ticked == 1) return "Apply to 1 cue";
  return "Apply to " + std::to_string(ticked) + " cues";
}

std::string normalize_label(double target_loudness) {
  return "Normalize to " + widgets::shortest_text(target_loudness);
}

void apply_batch_edit(const BatchApplyLinks& links, const BatchEdit& form, const CueIdSet& ticked) {
  if (ticked.empty()) return;
  state::GlobalStore& store = links.store;
  const std::size_t cues = store.project.peek().cues.size();
  for (std::size_t c = 0; c < cues; ++c) {
    const model::Cue& cue = store.project.peek().cues[c];
    if (!ticked.contains(cue.id)) continue;
    write_cue_fields(store, cue, form);
    // Copied as strings, since the ids are still needed after the writes below.
    const std::string cue_id = store.project.peek().cues[c].id;
    const std::size_t tracks = store.project.peek().cues[c].tracks.size();
    for (std::size_t t = 0; t < tracks; ++t) {
      const std::string track_id = store.project.peek().cues[c].tracks[t].id;
      // The range test also guards the cast: a value above AtMarker leaves the track's trigger
      // alone.
      if (form.trigger <= static_cast<std::uint8_t>(model::Trigger::AtMarker)) {
        state::set_track_field(store, cue_id, track_id, [&](model::Track& track) {
          track.trigger = static_cast<model::Trigger>(form.trigger);
        });
      }
      if (form.delay) {
        state::set_track_field(store, cue_id, track_id,
                               [&](model::Track& track) { track.delay = *form.delay; });
      }
      if (form.rename) state::rename_from_file(store, c, t);
      if (form.automation) clear_automation(links, c, t);
      apply_to_audio(links, form, c, t);
    }
  }
}

}  // namespace qv::ui::windows
