/*
 * Carries out the edits on a cue's tracks: adding, moving, removing, renaming, trimming, levelling
 * and relinking. Tracks are addressed by position, checked by peeking before a write, and the
 * small write helpers rely on that check. Audio files pass through two stages: the track is
 * created first, and its path follows as a message that leads to the analysis. Analysis results
 * live in the track, where trimming and loudness read them and do nothing without them. Work that
 * has to wait holds ids rather than positions, because the list may change meanwhile.
 */
#include "state/cue_store_ops.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>

#include "model/ids.h"
#include "model/track_timing.h"
#include "project/utf8.h"
#include "state/track_analysis.h"

namespace qv::state {

namespace {

// Lower case and without the dot, the form is_playable compares against.
constexpr std::array<std::string_view, 13> kPlayableExtensions = {
    "mp3", "mp2", "wav", "ogg", "caf", "mp4", "m4a", "mkv", "wma", "asf", "flac", "aiff", "webm"};

bool has_cue(const GlobalStore& store, std::size_t cue) {
  return cue < store.project.peek().cues.size();
}

// Null when either index is out of range. The pointer leads into the project and must not be kept
// across a write that changes the track list.
const model::Track* peek_track(const GlobalStore& store, std::size_t cue, std::size_t track) {
  const auto& cues = store.project.peek().cues;
  if (cue >= cues.size() || track >= cues[cue].tracks.size()) return nullptr;
  return &cues[cue].tracks[track];
}

// Null also for a track of another kind, so one test covers a missing track and one that is not
// audio.
const model::AudioTrack* peek_audio(const GlobalStore& store, std::size_t cue, std::size_t track) {
  const model::Track* t = peek_track(store, cue, track);
  return t ? t->audio() : nullptr;
}

// One write of the cue's track list.
template <class F>
void write_tracks(GlobalStore& store, std::size_t cue, F&& change) {
  store.project.update([&](model::Project& p) { change(p.cues[cue].tracks); });
}

// One write of one track; the caller checked that it exists.
template <class F>
void write_track(GlobalStore& store, std::size_t cue, std::size_t track, F&& change) {
  store.project.update([&](model::Project& p) { change(p.cues[cue].tracks[track]); });
}

// Dereferences audio() unchecked: the caller must have confirmed with peek_audio that the track
// exists and is an audio track.
template <class F>
void write_audio(GlobalStore& store, std::size_t cue, std::size_t track, F&& change) {
  store.project.update([&](model::Project& p) { change(*p.cues[cue].tracks[track].audio()); });
}

// Gives the track its own new id, which messages, playback and removal use to find it later.
model::Track new_track(std::string name, model::TrackKind kind) {
  model::Track t;
  t.id = model::new_id();
  t.name = std::move(name);
  t.trigger = model::Trigger::AfterPreviousWithDelay;
  t.kind = std::move(kind);
  return t;
}

// The cue must exist. The index is read inside the write, right after the push, so it names the
// track just added.
std::size_t append_track(GlobalStore& store, std::size_t cue, model::Track track) {
  std::size_t index = 0;
  write_tracks(store, cue, [&](std::vector<model::Track>& tracks) {
    tracks.push_back(std::move(track));
    index = tracks.size() - 1;
  });
  return index;
}

// UTF-8 text of a path's bytes; none when they are not UTF-8.
std::optional<std::string> utf8_text(const std::string& bytes) {
  if (!project::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// Compares the extension without regard to ASCII case: "Intro.WAV" passes as "wav". A name without
// an extension, or one ending in a bare dot, is refused.
bool is_playable(const std::filesystem::path& path) {
  auto ext = utf8_text(path.extension().string());
  if (!ext || ext->empty()) return false;
  std::string lower = ext->substr(1);  // past the dot
  // Taken as unsigned char because tolower is undefined for negative values, which bytes above 127
  // can be as plain char.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::find(kPlayableExtensions, lower) != kPlayableExtensions.end();
}

// The smaller volume; a NaN operand loses.
double min_volume(double a, double b) {
  // Comparisons with NaN are false, so std::min would return a NaN first operand. The result is
  // NaN only if both are.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

// `to` is the index after the track was taken out: moving 0 to 2 in A, B, C gives B, C, A. The
// largest index allowed, count - 1, is then the end of the shortened list, so the insertion stays
// in range.
void move_track(GlobalStore& store, std::size_t cue, std::size_t from, std::size_t to) {
  if (!has_cue(store, cue)) return;
  const std::size_t count = store.project.peek().cues[cue].tracks.size();
  if (from >= count || to >= count) return;
  model::Track moved;
  write_tracks(store, cue, [&](std::vector<model::Track>& tracks) {
    moved = std::move(tracks[from]);
    tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(from));
  });
  write_tracks(store, cue, [&](std::vector<model::Track>& tracks) {
    tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  });
}

// The output is copied from the settings at this moment; changing the default later does not touch
// tracks already made.
std::optional<std::size_t> add_audio_track(GlobalStore& store, std::size_t cue) {
  if (!has_cue(store, cue)) return std::nullopt;
  model::AudioTrack audio;
  audio.output = store.project.peek().settings.defaultoutput;
  audio.fadeincurve = model::FadeCurve::Linear;
  audio.fadeoutcurve = model::FadeCurve::Linear;
  return append_track(store, cue, new_track(kAudioTrackName, std::move(audio)));
}

std::optional<std::size_t> add_control_track(GlobalStore& store, std::size_t cue) {
  if (!has_cue(store, cue)) return std::nullopt;
  return append_track(store, cue, new_track(kControlTrackName, model::ControlTrack{}));
}

// The target is the cue that holds the track, given by id so that it survives reordering of the
// cue list.
std::optional<std::size_t> add_go_track(GlobalStore& store, std::size_t cue) {
  if (!has_cue(store, cue)) return std::nullopt;
  model::GoTrack go;
  go.mode = model::GoMode::StopAllCuesBefore;
  go.target = store.project.peek().cues[cue].id;
  go.fadecurve = model::FadeCurve::Linear;
  return append_track(store, cue, new_track(kGoTrackName, std::move(go)));
}

void add_file_with_output(GlobalStore& store, std::size_t cue, const std::filesystem::path& path,
                          std::optional<Routing> routing) {
  if (!has_cue(store, cue) || !is_playable(path)) return;
  auto text = utf8_text(path.string());
  auto stem = utf8_text(path.stem().string());
  // All refusals come before the track is added, so a rejected file leaves no empty track behind.
  if (!text || !stem || stem->empty()) return;

  // Holds a value for certain, since has_cue passed above and nothing has changed the list since.
  const std::size_t track = *add_audio_track(store, cue);
  write_track(store, cue, track, [&](model::Track& t) { t.name = *stem; });
  // A routed file starts at once instead of after the previous track, and takes its output and
  // volume from the routing. The request below then skips the import defaults.
  if (routing) {
    write_track(store, cue, track,
                [](model::Track& t) { t.trigger = model::Trigger::ImmediateWithDelay; });
    write_audio(store, cue, track, [&](model::AudioTrack& a) { a.output = routing->output_id; });
    write_audio(store, cue, track,
                [&](model::AudioTrack& a) { a.outputname = routing->output_name; });
    write_audio(store, cue, track, [&](model::AudioTrack& a) { a.volume = routing->volume; });
  }
  // Looked up after the last write, for the ids the request carries.
  const model::Cue& c = store.project.peek().cues[cue];
  // The message loop sets the path and starts the analysis; a closed
  // channel means the application is going away.
  (void)store.comms_tx.send(comms::AudioTrackPathInfo{
      .cue_id = c.id,
      .track_id = c.tracks[track].id,
      .path = *text,
      .no_import_defaults = routing.has_value(),
  });
}

// With fewer than two tracks there is nothing to shuffle, and the project is not written.
void randomize(GlobalStore& store, std::size_t cue) {
  if (!has_cue(store, cue) || store.project.peek().cues[cue].tracks.size() < 2) return;
  write_tracks(store, cue,
               [](std::vector<model::Track>& tracks) { model::shuffle_tracks(tracks); });
}

// The shared pointer is taken by value so the store outlives the wait. `playback` is a plain
// reference, so the caller must keep it alive until the task ends.
runtime::Task<void> remove_track(std::shared_ptr<GlobalStore> store, std::size_t cue,
                                 std::size_t track, ShowControl& playback) {
  const model::Track* t = peek_track(*store, cue, track);
  if (!t) co_return;
  // Copied before the wait, because `t` and the cue may be gone or moved when the task resumes.
  std::string cue_id = store->project.peek().cues[cue].id;
  std::string track_id = t->id;

  co_await playback.stop_track(cue_id, track_id);

  // The list may have changed during the wait: remove by id, not by index.
  const auto& cues = store->project.peek().cues;
  // If a track above was deleted during the wait, the same id is now found one place higher up and
  // the right track is still removed. A cue or track that has disappeared ends the task without a
  // write.
  auto c = std::ranges::find(cues, cue_id, &model::Cue::id);
  if (c == cues.end()) co_return;
  auto found = std::ranges::find(c->tracks, track_id, &model::Track::id);
  if (found == c->tracks.end()) co_return;
  const auto cue_at = static_cast<std::size_t>(c - cues.begin());
  const auto track_at = found - c->tracks.begin();
  write_tracks(*store, cue_at,
               [&](std::vector<model::Track>& tracks) { tracks.erase(tracks.begin() + track_at); });
}

// Each tag has to be satisfied; a track without tags can play.
bool can_play(const model::Track& track, const model::RowPlayback& playback) {
  return std::ranges::all_of(track.tags, [&](const model::TrackTag& tag) {
    return playback.project_tag_satisfies(tag.id, tag.requiresactive);
  });
}

// A path ending in "Intro.wav" names the track "Intro". An empty path, or a stem that is not
// UTF-8, leaves the name alone.
void rename_from_file(GlobalStore& store, std::size_t cue, std::size_t track) {
  const model::AudioTrack* audio = peek_audio(store, cue, track);
  if (!audio) return;
  auto stem = utf8_text(std::filesystem::path(audio->path).stem().string());
  if (!stem || stem->empty()) return;
  write_track(store, cue, track, [&](model::Track& t) { t.name = std::move(*stem); });
}

// Clears the stored points and also hands playback an empty automation under the track's id, so
// both sides agree.
void reset_automation(GlobalStore& store, std::size_t cue, std::size_t track,
                      ShowControl& playback) {
  if (!peek_audio(store, cue, track)) return;
  const std::string id = peek_track(store, cue, track)->id;
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.envelope.points.clear(); });
  playback.set_track_automation(id, model::VolumeAutomation{});
}

void trim_silence(GlobalStore& store, std::size_t cue, std::size_t track) {
  const model::AudioTrack* audio = peek_audio(store, cue, track);
  if (!audio || !audio->sourceinfo) return;
  // Copied because the writes below change the track that `audio` points into.
  const model::AudioSourceInfo info = *audio->sourceinfo;
  // A zero bound is skipped rather than written, so a start or end set earlier stays as it was.
  if (!info.soundstart.is_zero()) {
    write_audio(store, cue, track, [&](model::AudioTrack& a) { a.start = info.soundstart; });
  }
  if (!info.soundend.is_zero()) {
    write_audio(store, cue, track, [&](model::AudioTrack& a) { a.end = info.soundend; });
  }
}

// Zeroes the start, end and both fades in four separate writes. Despite the name, the automation
// points in `envelope` stay; reset_automation clears those.
void reset_envelope(GlobalStore& store, std::size_t cue, std::size_t track) {
  if (!peek_audio(store, cue, track)) return;
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.start = {}; });
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.end = {}; });
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.fadein = {}; });
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.fadeout = {}; });
}

// Replaces the track's volume with the loudness gain, held under the true peak ceiling. It needs
// an analysed track.
void normalize_loudness(GlobalStore& store, std::size_t cue, std::size_t track) {
  const model::AudioTrack* audio = peek_audio(store, cue, track);
  if (!audio || !audio->sourceinfo) return;
  const double target_lufs = store.settings.peek().target_loudness;
  // The gain follows the distance to the target: with a target of -23 and a measured loudness of
  // -18, -5 is passed on, and the track's present volume plays no part.
  const double gain = loudness_gain(target_lufs - audio->sourceinfo->loudness);
  // Without a measured peak the ceiling is unity, so a quiet file is never
  // raised blind into clipping.
  const double volume = min_volume(gain, true_peak_ceiling(audio->sourceinfo->truepeakdb));
  write_audio(store, cue, track, [&](model::AudioTrack& a) { a.volume = volume; });
}

// Drops the analysis results but keeps the path and checksum, so the file can be analysed again.
void reset_info(GlobalStore& store, std::size_t cue, std::size_t track) {
  if (!peek_audio(store, cue, track)) return;
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.sourceinfo.reset(); });
  write_audio(store, cue, track, [](model::AudioTrack& a) { a.waveform.reset(); });
}

std::optional<runtime::TaskHandle<void>> set_path_then(const std::shared_ptr<GlobalStore>& store,
                                                       const AnalysisLinks& links,
                                                       comms::AudioTrackPathInfo request) {
  const model::AudioTrack* audio =
      resolve_audio(store->project.peek(), request.cue_id, request.track_id);
  if (!audio) return std::nullopt;
  // An analysed track set to its own path with a checksum of 0 lost its
  // checksum (a project file whose checksum text did not read): its file is
  // the one analysed, not a new one to import afresh.
  std::optional<std::uint32_t> previous_checksum = audio->checksum;
  // All three conditions matter: a checksum of 0 with no analysis, or with a different path, is
  // passed on as 0.
  if (audio->checksum == 0 && audio->sourceinfo && audio->path == request.path) {
    previous_checksum.reset();
  }
  // Comes after the old checksum was read and before the analysis starts, so the analysis finds
  // the new path in the project. The track is resolved again because the write needs a mutable
  // one.
  store->project.update([&](model::Project& p) {
    resolve_audio(p, request.cue_id, request.track_id)->path = request.path;
  });
  return spawn_track_analysis(links.ui, store, links.pool, std::move(request), previous_checksum);
}

// Clears the old results first, so set_path_then finds no sourceinfo and passes the stored
// checksum on unchanged, even if it is 0. The path is set to itself, and skipping the import
// defaults marks this as a repeat, not a new import.
std::optional<runtime::TaskHandle<void>> force_analyze(const std::shared_ptr<GlobalStore>& store,
                                                       const AnalysisLinks& links, std::size_t cue,
                                                       std::size_t track) {
  if (!peek_audio(*store, cue, track)) return std::nullopt;
  reset_info(*store, cue, track);
  const model::Cue& c = store->project.peek().cues[cue];
  return set_path_then(store, links,
                       {.cue_id = c.id,
                        .track_id = c.tracks[track].id,
                        .path = c.tracks[track].audio()->path,
                        .no_import_defaults = true});
}

}  // namespace qv::state
