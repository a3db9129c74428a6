/*
 * Turns ids into positions and writes through them at once, so a cue or track is looked up afresh
 * for each edit. Lookups peek at the project, and changes go through store.project.update with a
 * position found just before. The timecode helpers decide which of two cue fields holds a source,
 * and the trigger and marker helpers translate between model values and the editor's texts.
 * Pasting joins these parts: it takes the clipboard's track, adapts it to its new cue, inserts it
 * and, for audio, asks for a new analysis over the store's channel.
 */
#include "state/cue_editor_ops.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "model/track_timing.h"
#include "state/cue_store_ops.h"

namespace qv::state {

namespace {

// Position in this table is the Trigger value, and both conversions below cast between the two. A
// new or reordered trigger needs the same change here, or names and values drift apart.
constexpr std::array<std::string_view, 4> kTriggerNames = {
    "After Previous With Delay", "Immediate With Delay", "With Previous With Delay", "At Marker"};

// An empty id finds nothing, even if a track carries an empty id; with duplicate ids the first
// track wins.
std::optional<std::size_t> track_index_by_id(const model::Cue& cue, std::string_view track_id) {
  if (track_id.empty()) return std::nullopt;
  auto found = std::ranges::find(cue.tracks, track_id, &model::Track::id);
  if (found == cue.tracks.end()) return std::nullopt;
  return static_cast<std::size_t>(found - cue.tracks.begin());
}

}  // namespace

std::optional<std::size_t> cue_index_by_id(const model::Project& project, std::string_view cue_id) {
  if (cue_id.empty()) return std::nullopt;
  auto found = std::ranges::find(project.cues, cue_id, &model::Cue::id);
  if (found == project.cues.end()) return std::nullopt;
  return static_cast<std::size_t>(found - project.cues.begin());
}

// The pointer leads into the store's own project, so use it before the next write: inserting or
// erasing cues can move or destroy the cue it points to.
const model::Cue* peek_cue_by_id(const GlobalStore& store, std::string_view cue_id) {
  const auto& project = store.project.peek();
  auto index = cue_index_by_id(project, cue_id);
  return index ? &project.cues[*index] : nullptr;
}

// `change` gets the stored cue itself and runs inside the write. The position found by peeking
// still holds there because nothing writes in between.
bool set_cue_field(GlobalStore& store, std::string_view cue_id,
                   const std::function<void(model::Cue&)>& change) {
  auto index = cue_index_by_id(store.project.peek(), cue_id);
  if (!index) return false;
  store.project.update([&](model::Project& p) { change(p.cues[*index]); });
  return true;
}

// Both ids are resolved before the write starts, so a missing track leaves the project unwritten.
bool set_track_field(GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                     const std::function<void(model::Track&)>& change) {
  auto cue = cue_index_by_id(store.project.peek(), cue_id);
  if (!cue) return false;
  auto track = track_index_by_id(store.project.peek().cues[*cue], track_id);
  if (!track) return false;
  store.project.update([&](model::Project& p) { change(p.cues[*cue].tracks[*track]); });
  return true;
}

// At most one of the two fields is left filled. If "src-1" is a cue-triggered output, tcrunsource
// becomes "src-1" and tctriggersource is emptied; if it is another kind of source, or no source
// has that id, the two swap roles.
void apply_timecode_source(model::Cue& cue, const model::Project& project, std::string_view value) {
  auto source = std::ranges::find(project.timecode_sources, value, &model::TimecodeSource::id);
  const bool runs_with_cue = source != project.timecode_sources.end() &&
                             source->kind == model::TimecodeKind::Output &&
                             source->control == model::TimecodeControl::CueTriggered;
  if (runs_with_cue) {
    cue.tcrunsource = std::string(value);
    cue.tctriggersource.clear();
  } else {
    cue.tcrunsource.clear();
    cue.tctriggersource = std::string(value);
  }
}

// The choice is worked out on a scratch cue before the write, so the update copies two strings and
// need not search the project while changing it. The result is false when the cue is gone.
bool choose_timecode_source(GlobalStore& store, std::string_view cue_id, std::string_view value) {
  const model::Project& project = store.project.peek();
  model::Cue probe;
  apply_timecode_source(probe, project, value);
  return set_cue_field(store, cue_id, [&](model::Cue& cue) {
    cue.tcrunsource = probe.tcrunsource;
    cue.tctriggersource = probe.tctriggersource;
  });
}

model::FrameRate source_fps(const model::Project& project, std::string_view source_id) {
  auto source = std::ranges::find(project.timecode_sources, source_id, &model::TimecodeSource::id);
  return source != project.timecode_sources.end() ? source->fps : model::FrameRate::Fps25;
}

// There is no range check: the trigger must be one of the four named values, or the index runs
// past the table.
std::string_view trigger_display_name(model::Trigger trigger) {
  return kTriggerNames[static_cast<std::size_t>(trigger)];
}

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const std::vector<std::string>& trigger_display_names() {
  static const std::vector<std::string> names(kTriggerNames.begin(), kTriggerNames.end());
  return names;
}

std::optional<model::Trigger> trigger_from_display_name(std::string_view text) {
  auto found = std::ranges::find(kTriggerNames, text);
  if (found == kTriggerNames.end()) return std::nullopt;
  return static_cast<model::Trigger>(found - kTriggerNames.begin());
}

// Examples: "+7" gives 7, while "+", "++7", "-7" and " 7" give none, because a digit must follow
// the one optional plus.
std::optional<std::uint32_t> parse_marker_value(std::string_view text) {
  // from_chars refuses a "+" of its own; the field allows one.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so "12a" would pass as 12 but for
  // the check of `end`. 4294967296, one above the largest value, comes back as an error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::pair<std::string, std::string>> marker_choices(const model::Cue& cue,
                                                                std::size_t selected) {
  std::vector<std::pair<std::string, std::string>> choices;
  // A `selected` beyond the list counts as the end, so all tracks are searched; 0 leaves no track
  // above and gives an empty list.
  const std::size_t above = std::min(selected, cue.tracks.size());
  for (std::size_t i = 0; i < above; ++i) {
    const model::Track& track = cue.tracks[i];
    const model::AudioTrack* audio = track.audio();
    if (!audio) continue;
    for (const model::Marker& marker : audio->markers) {
      std::string id = std::to_string(marker.id);
      // Marker 3 of a track named "Intro" becomes the pair ("3", "m3 · Intro").
      choices.emplace_back(id, "m" + id + " \u00b7 " + track.name);
    }
  }
  return choices;
}

void copy_track(GlobalStore& store, std::string_view cue_id, std::size_t index) {
  const model::Cue* cue = peek_cue_by_id(store, cue_id);
  if (!cue || index >= cue->tracks.size()) return;
  store.clipboard_store.copy_item(ClipboardItem{cue->tracks[index]});
}

std::optional<std::size_t> paste_track(GlobalStore& store, std::string_view cue_id,
                                       std::optional<std::size_t> at) {
  auto cue = cue_index_by_id(store.project.peek(), cue_id);
  if (!cue) return std::nullopt;
  auto item = store.clipboard_store.paste_item();
  auto* pasted = item ? std::get_if<model::Track>(&*item) : nullptr;
  if (!pasted) return std::nullopt;

  const std::size_t count = store.project.peek().cues[*cue].tracks.size();
  // With four tracks, both no position and a position of 9 give 4, which appends.
  const std::size_t position = std::min(at.value_or(count), count);
  if (auto* go = std::get_if<model::GoTrack>(&pasted->kind);
      go &&
      (go->mode == model::GoMode::StopAllCues || go->mode == model::GoMode::StopAllCuesBefore)) {
    go->target = std::string(cue_id);
  }
  // Taken now because the next write moves `pasted` away, while the relink request still needs the
  // id.
  const std::string track_id = pasted->id;
  store.project.update(
      [&](model::Project& p) { model::insert_track(p.cues[*cue], position, std::move(*pasted)); });

  // Read back from the project, since the inserted track is the one that now exists.
  const model::Track& placed = store.project.peek().cues[*cue].tracks[position];
  if (const model::AudioTrack* audio = placed.audio()) {
    // Copied before reset_info writes to the track that `audio` points into.
    std::string path = audio->path;
    reset_info(store, *cue, position);
    // A closed channel means the program is ending; the relink is moot.
    (void)store.comms_tx.send(comms::AudioTrackPathInfo{
        .cue_id = std::string(cue_id),
        .track_id = track_id,
        .path = std::move(path),
        .no_import_defaults = true,
    });
  }
  return position;
}

}  // namespace qv::state
