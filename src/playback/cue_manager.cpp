/*
 * Builds track entries, answers questions about registered cues and tracks, and passes live
 * volume, EQ and automation changes on to the audio records. A track is found in two steps: its id
 * gives the cue id, and that cue's own map holds the entry. Lookups that find nothing return null,
 * false or default values instead of failing. The setters are const because they write through
 * shared pointers into the records, leaving the maps untouched.
 */
#include "playback/cue_manager.h"

#include <limits>

#include "platform/saturating.h"

namespace qv::playback {

namespace {

// A track that waits for its start, then plays for its whole length.
TrackEntry waiting_entry(TrackEntryKind kind, model::Duration start, model::Duration length,
                         std::uint64_t start_epoch_ms) {
  // A start of 2 s and a length of 5 s give 2 s until the start and 5 s remaining; elapsed and
  // finished keep their defaults.
  TrackEntry t;
  t.kind = std::move(kind);
  t.start = start;
  t.length = length;
  t.until_start = start;
  t.remaining = length;
  t.start_epoch_ms = start_epoch_ms;
  return t;
}

}  // namespace

TrackEntry TrackEntry::make_audio(std::shared_ptr<mixer::AudioTrackEntry> entry,
                                  model::Duration start, model::Duration length,
                                  model::Duration offset, std::uint64_t start_epoch_ms) {
  TrackEntry t = waiting_entry(AudioKind{std::move(entry)}, start, length, start_epoch_ms);
  t.offset = offset;
  return t;
}

TrackEntry TrackEntry::make_task(model::Duration start, model::Duration length,
                                 std::uint64_t start_epoch_ms) {
  return waiting_entry(TaskKind{}, start, length, start_epoch_ms);
}

TrackEntry TrackEntry::make_skipped(model::Duration start, model::Duration length) {
  TrackEntry t;
  t.kind = SkippedKind{};
  t.start = start;
  t.length = length;
  // The whole length counts as elapsed and nothing as remaining, so the track reads as already
  // over and does not hold back whoever waits for the finished flag.
  t.elapsed = length;
  t.finished = true;
  return t;
}

TrackEntry TrackEntry::make_opening(model::Duration start, model::Duration length) {
  // No start time is known yet, so get_track_timing reports 0 as the start together with the real
  // length.
  return waiting_entry(OpeningKind{}, start, length, 0);
}

std::uint64_t whole_millis(model::Duration duration) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t seconds = duration.seconds();
  const std::uint64_t sub = duration.subsec_nanos() / 1'000'000;
  // Tests seconds * 1000 + sub against the maximum with the terms rearranged, because the plain
  // sum could wrap around before it was compared. 2 s and 345,678,901 ns pass and give 2345.
  if (seconds > (kMax - sub) / 1000) return kMax;
  return seconds * 1000 + sub;
}

const TrackEntry* CueManager::get_track(std::string_view track_id) const {
  // The maps compare with std::less<>, so a string_view is looked up without building a
  // std::string.
  const auto owner = tracks.find(track_id);
  if (owner == tracks.end()) return nullptr;
  const auto cue = cues.find(owner->second);
  if (cue == cues.end()) return nullptr;
  const auto track = cue->second.tracks.find(track_id);
  return track == cue->second.tracks.end() ? nullptr : &track->second;
}

bool CueManager::is_cue_playing(std::string_view cue_id) const {
  return cues.contains(cue_id);
}

model::Duration CueManager::get_length(std::string_view cue_id) const {
  const auto it = cues.find(cue_id);
  return it == cues.end() ? model::Duration{} : it->second.length;
}

model::Duration CueManager::get_elapsed(std::string_view cue_id) const {
  const auto it = cues.find(cue_id);
  // This is the stored value, not a reading of the clock; it stands still between updates of the
  // entry.
  return it == cues.end() ? model::Duration{} : it->second.elapsed;
}

model::Duration CueManager::get_remaining(std::string_view cue_id) const {
  const auto it = cues.find(cue_id);
  return it == cues.end() ? model::Duration{} : it->second.remaining;
}

model::AnimationTiming CueManager::get_cue_animation_timing(std::string_view cue_id) const {
  const auto it = cues.find(cue_id);
  if (it == cues.end()) return {};
  const CueEntry& cue = it->second;
  return {cue.started_at_epoch_ms, whole_millis(cue.length),
          platform::saturating_add(cue.started_at_epoch_ms, whole_millis(cue.start_latency))};
}

std::shared_ptr<mixer::AudioTrackEntry> CueManager::get_track_entry(
    std::string_view track_id) const {
  const TrackEntry* track = get_track(track_id);
  if (track == nullptr || track->audio() == nullptr) return nullptr;
  // Returns a shared owner, so the record stays alive for the caller even when its registry entry
  // is removed meanwhile.
  return track->audio()->entry;
}

model::AnimationTiming CueManager::get_track_timing(std::string_view track_id) const {
  const TrackEntry* track = get_track(track_id);
  if (track == nullptr) return {};
  return {track->start_epoch_ms, whole_millis(track->length)};
}

bool CueManager::is_track_playing(std::string_view track_id) const {
  // Looks at the id map alone: a finished, skipped or still opening track counts as playing for as
  // long as its id is registered.
  return tracks.contains(track_id);
}

bool CueManager::is_track_finished(std::string_view track_id) const {
  const TrackEntry* track = get_track(track_id);
  // False covers both a track still running and an unknown id; is_track_playing tells the two
  // apart.
  return track != nullptr && track->finished;
}

model::Duration CueManager::get_track_elapsed(std::string_view track_id) const {
  const TrackEntry* track = get_track(track_id);
  return track == nullptr ? model::Duration{} : track->elapsed;
}

model::Duration CueManager::get_track_remaining(std::string_view track_id) const {
  const TrackEntry* track = get_track(track_id);
  return track == nullptr ? model::Duration{} : track->remaining;
}

model::Duration CueManager::get_track_time_until_start(std::string_view track_id) const {
  const TrackEntry* track = get_track(track_id);
  return track == nullptr ? model::Duration{} : track->until_start;
}

namespace {

// The entry and, when it has one, its backup twin.
template <class F>
void for_entry_and_twin(const std::shared_ptr<mixer::AudioTrackEntry>& entry, F&& change) {
  if (!entry) return;
  change(*entry);
  if (auto twin = entry->backup_twin()) change(*twin);
}

}  // namespace

void CueManager::set_track_volume(std::string_view track_id, double volume) const {
  // An unknown id or a track of another kind yields a null entry, which for_entry_and_twin
  // ignores.
  for_entry_and_twin(get_track_entry(track_id),
                     [volume](mixer::AudioTrackEntry& e) { e.track_volume.store(volume); });
}

void CueManager::set_track_eq(std::string_view track_id, const model::Equalizer& eq) const {
  auto entry = get_track_entry(track_id);
  // Leaves before the equalizer is copied, as there would be nothing to store it in.
  if (!entry) return;
  // One copy for both, so the primary and its twin never differ.
  auto shared = std::make_shared<const model::Equalizer>(eq);
  for_entry_and_twin(entry, [&shared](mixer::AudioTrackEntry& e) { e.eq.store(shared); });
}

void CueManager::set_track_automation(std::string_view track_id,
                                      const model::VolumeAutomation& automation) const {
  auto entry = get_track_entry(track_id);
  if (!entry) return;
  // As with the EQ, both records point to one immutable copy, so a later change swaps the pointer
  // and does not edit settings in use.
  auto shared = std::make_shared<const model::VolumeAutomation>(automation);
  for_entry_and_twin(entry, [&shared](mixer::AudioTrackEntry& e) { e.automation.store(shared); });
}

void CueManager::set_output_volume(std::string_view output_id, double volume) const {
  const auto apply = [output_id, volume](mixer::AudioTrackEntry& e) {
    if (e.output_id == output_id) e.output_volume.store(volume);
    // Not an else branch: an entry with the same device as its first and second output takes the
    // volume in both places.
    if (e.second_output_id && *e.second_output_id == output_id) {
      e.second_output_volume.store(volume);
    }
  };
  const auto apply_to = [&apply](const CueEntry& cue) {
    for (const auto& [track_id, track] : cue.tracks) {
      if (const AudioKind* audio = track.audio()) for_entry_and_twin(audio->entry, apply);
    }
  };
  for (const auto& [cue_id, cue] : cues) {
    apply_to(cue);
    // The next pass of a looping cue is already with the multiplexes but not yet in `cues`;
    // without this step it would start at the old output volume.
    if (cue.next) apply_to(cue.next->entry);
  }
}

}  // namespace qv::playback
