/*
 * Draws the editing pane of one audio track and turns its controls into store writes. Each render
 * finds the track by cue and track id and builds the rows from it; the handlers keep the links and
 * the ids, never a pointer to the track, and look it up again when they run. Plain fields are
 * written through write_audio. Volume changes go through set_volume, which applies the ceiling and
 * also tells the cue manager. Path changes go to the analysis code, while the file dialog and the
 * EQ window run as tasks spawned on the UI executor.
 */
#include "ui/windows/track_audio/audio_track.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "model/track_timing.h"
#include "platform/shell/file_dialogs.h"
#include "project/utf8.h"
#include "state/cue_editor_ops.h"
#include "state/cue_store_ops.h"
#include "state/track_analysis.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/duration_format.h"
#include "ui/widgets/eq_opener.h"
#include "ui/widgets/file_size_format.h"
#include "ui/widgets/fixed_decimal.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/number_text.h"
#include "ui/widgets/slider.h"
#include "ui/widgets/stepper.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/time_input.h"
#include "ui/windows/track_audio/audio_levels.h"
#include "ui/windows/track_audio/fade_curve_dropdown.h"

namespace qv::ui::windows::track_audio {
namespace {

using core::el;
using core::text;
using core::VNode;
using Links = std::shared_ptr<const AudioTrackLinks>;

// The track's place now, for the operations that take indices.
struct Place {
  std::size_t cue = 0;
  // Index within that cue's own tracks, not within the whole project.
  std::size_t track = 0;
};

// Searches only the tracks of the named cue, so a track that now sits in another cue counts as
// gone. The indices are good only until the project changes, so callers use them at once and do
// not keep them.
std::optional<Place> locate(const state::GlobalStore& store, std::string_view cue_id,
                            std::string_view track_id) {
  const auto& project = store.project.peek();
  auto cue = state::cue_index_by_id(project, cue_id);
  if (!cue) return std::nullopt;
  const auto& tracks = project.cues[*cue].tracks;
  auto found = std::ranges::find(tracks, track_id, &model::Track::id);
  if (found == tracks.end()) return std::nullopt;
  return Place{*cue, static_cast<std::size_t>(found - tracks.begin())};
}

// Runs `op` on the track's place, when the track is still there.
void at_place(const Links& l, const std::string& cue_id, const std::string& track_id,
              const std::function<void(Place)>& op) {
  if (auto place = locate(*l->store, cue_id, track_id)) op(*place);
}

// Changes the audio part of a track inside the store's field write. The result is true only if the
// change really ran; a track of another kind gives false, which lets set_volume stop before it
// tells the cue manager.
bool write_audio(const Links& l, const std::string& cue_id, const std::string& track_id,
                 const std::function<void(model::AudioTrack&)>& change) {
  bool written = false;
  // The callback sets the flag through a reference and the flag is read right after the call, so
  // this relies on the callback running before set_track_field returns.
  state::set_track_field(*l->store, cue_id, track_id, [&](model::Track& t) {
    if (auto* audio = t.audio()) {
      change(*audio);
      written = true;
    }
  });
  return written;
}

// Stores the request under the track's ceiling and hands it to a playing
// instance.
void set_volume(const Links& l, const std::string& cue_id, const std::string& track_id,
                double requested) {
  // The ceiling is taken from the track as it stands now, because an analysis may have finished
  // since the control was drawn.
  const model::AudioTrack* audio = state::resolve_audio(l->store->project.peek(), cue_id, track_id);
  if (!audio) return;
  // With a ceiling of 2.0 a request of 3.0 stores 2.0, and a request of 0.5 stays 0.5. Only this
  // number goes into the write: `audio` points into the project and is not used once the project
  // is being changed.
  const double volume = volume_request(requested, level_ceiling(*audio));
  if (!write_audio(l, cue_id, track_id, [volume](model::AudioTrack& a) { a.volume = volume; })) {
    return;
  }
  // The cue manager gets the same limited value as the store, and only after the store has taken
  // it.
  l->store->cue_manager.peek().set_track_volume(track_id, volume);
}

// Typing in the path field passes false for `reanalyse`; the Reanalyze button passes true, which
// forces a new analysis and turns the import defaults off. The path is taken by value because
// Reanalyze hands over the text held by the track itself, which must not be tied to the track
// while the path is being set.
void analyse_path(const Links& l, const std::string& cue_id, const std::string& track_id,
                  std::string path, bool reanalyse) {
  if (!l->pool) return;
  state::set_path_then(l->store, state::AnalysisLinks{l->ui, *l->pool},
                       state::comms::AudioTrackPathInfo{.cue_id = cue_id,
                                                        .track_id = track_id,
                                                        .path = std::move(path),
                                                        .no_import_defaults = reanalyse,
                                                        .force_reanalyze = reanalyse,
                                                        .force_normalize = false,
                                                        .force_trim = false});
}

// The links and ids are taken by value so that they live in the coroutine's frame while the dialog
// is open; references could dangle once the click handler has returned.
runtime::Task<void> choose_file(Links l, std::string cue_id, std::string track_id) {
  const model::AudioTrack* audio = state::resolve_audio(l->store->project.peek(), cue_id, track_id);
  if (!audio) co_return;
  // The track pointer is used only up to here. The project can change while the dialog is open, so
  // after the wait only the ids count. The task is a named object for the reason given at the
  // render job in bounce_flow.cpp.
  auto asking =
      l->dialogs->pick_file(std::string(platform::shell::kOpenAudioFileTitle),
                            open_file_start_folder(audio->path), state::audio_file_filter());
  auto chosen = co_await std::move(asking);
  // A dialog closed without a choice ends the task without a message and leaves the track as it
  // was.
  if (!chosen) co_return;
  // File names on Linux may hold any bytes, but the path travels on as text. A name that is not
  // valid UTF-8 is refused with a warning rather than altered, since an altered path would no
  // longer name the file.
  if (!project::is_valid_utf8(chosen->native())) {
    l->store->notify(state::NotificationLevel::warning, state::kChosenPathNotUtf8);
    co_return;
  }
  // The message loop links and analyses it; a closed channel drops it.
  (void)l->store->comms_tx.send(state::comms::CommsMessage{state::comms::AudioTrackPathInfo{
      .cue_id = cue_id, .track_id = track_id, .path = chosen->native()}});
}

// Wraps an action without arguments as a click handler, because no icon button of the pane needs
// the event.
VNode icon_button(std::string_view icon, std::string hint, bool toggled,
                  std::function<void()> action) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .icon = icon,
      .toggled = toggled,
      .hint = std::move(hint),
      .onclick = [action = std::move(action)](const core::PageEvent&) { action(); },
  });
}

VNode label(std::string content, std::string classes = "label") {
  return el("div").attr("class", std::move(classes)).child(text(std::move(content)));
}

// The [=] handlers copy the shared pointer and the ids although these arrive as references, so a
// handler stays valid after the render that made it. `audio` is read only while drawing and must
// not be used in a handler, as that would copy the whole track in its old state.
VNode action_row(const Links& l, const std::string& cue_id, const std::string& track_id,
                 const model::AudioTrack& audio) {
  auto row = el("div").key("actions").attr("class", "horizontal audio-track-actions");
  row.append(icon_button(widgets::icons::TRIM_SILENCE, "Trim silence", false, [=] {
    // The inner lambda may capture by reference, because at_place runs it before returning or not
    // at all.
    at_place(l, cue_id, track_id, [&](Place p) { state::trim_silence(*l->store, p.cue, p.track); });
  }));
  row.append(icon_button(widgets::icons::ENVELOPE, "Reset envelope", false, [=] {
    at_place(l, cue_id, track_id,
             [&](Place p) { state::reset_envelope(*l->store, p.cue, p.track); });
  }));
  row.append(icon_button(widgets::icons::AUTOMATION, "Reset automation", false, [=] {
    // The operation takes the playback by reference, so a null pointer has to stop here.
    if (!l->playback) return;
    at_place(l, cue_id, track_id,
             [&](Place p) { state::reset_automation(*l->store, p.cue, p.track, *l->playback); });
  }));
  row.append(icon_button(widgets::icons::RENAME, "Rename from file", false, [=] {
    at_place(l, cue_id, track_id,
             [&](Place p) { state::rename_from_file(*l->store, p.cue, p.track); });
  }));
  // The links are const, so once this test has passed the handler can call open_eq without testing
  // it again.
  if (l->open_eq) {
    row.append(
        icon_button(widgets::icons::EQ, "Track EQ", widgets::eq_in_use(audio.equalizer), [=] {
          // Not the pane's task: the window opens whatever happens to the pane.
          runtime::spawn(l->ui, [l, cue_id, track_id](std::stop_token) {
            // The lambda passes the task on and is no coroutine itself. A lambda coroutine would
            // read its captures through the closure and break if the closure were destroyed first.
            return l->open_eq(cue_id, track_id);
          });
        }));
  }
  row.append(icon_button(widgets::icons::ANALYZING, "Reanalyze", false, [=] {
    // Takes the path the track has at the click, not the one it had when the button was drawn.
    const model::AudioTrack* now = state::resolve_audio(l->store->project.peek(), cue_id, track_id);
    if (now) analyse_path(l, cue_id, track_id, now->path, true);
  }));
  row.append(icon_button(widgets::icons::BOUNCE, "Bounce to FLAC", false, [=] {
    // The bounce gets its own copies of the pointers and the renderer, so it does not depend on
    // the pane or its links staying alive.
    start_bounce(BounceLinks{l->store, l->alerts, l->pool, l->bounce}, cue_id, track_id);
  }));
  return row;
}

VNode path_row(const Links& l, const std::string& cue_id, const std::string& track_id,
               const model::AudioTrack& audio) {
  // The whole pane's width, its label beside the field rather than in the
  // labels' column: the path is the longest text the pane shows.
  auto cell = el("div").key("path").attr("class", "horizontal audio-track-path");
  cell.append(label("Path").key("path-label"));
  // Each input event hands over the whole text without forcing anything, so the import defaults
  // stay on for a path entered here.
  cell.append(widgets::text_input(widgets::TextInputProps{
      .value = audio.path,
      .oninput = [=](const std::string& path) { analyse_path(l, cue_id, track_id, path, false); },
      .class_name = "fill",
      .show_end = true,
  }));
  cell.append(icon_button(widgets::icons::FILE, "Open file", false, [=] {
    // choose_file uses the dialogs without a test, so a null pointer has to stop here.
    if (!l->dialogs) return;
    runtime::spawn(
        l->ui, [l, cue_id, track_id](std::stop_token) { return choose_file(l, cue_id, track_id); });
  }));
  return cell;
}

VNode output_choice(const Links& l, const std::string& cue_id, const std::string& track_id,
                    const model::AudioTrack& audio, const model::Project& project) {
  std::vector<widgets::DropdownOption> options;
  // The track stores the id and the name is only shown, so renaming an output does not change
  // which one a track uses.
  for (const auto& output : project.outputs) options.emplace_back(output.id, output.name);
  return el("div")
      .key("output")
      .attr("class", "horizontal audio-track-wide")
      .child(widgets::dropdown(widgets::DropdownProps{
          .options = std::move(options),
          .fill = true,
          .value = audio.output,
          .onchange =
              [=](const std::string& id, const std::string&) {
                write_audio(l, cue_id, track_id, [&id](model::AudioTrack& a) { a.output = id; });
              },
      }));
}

// The normalize button, the LUFS stepper, the slider and the decibel stepper are four ways to set
// the one stored gain. Each turns its own unit into a gain and ends in set_volume, so none can
// pass the ceiling, and the next render derives all the read-outs from the stored value again.
void append_level_rows(VNode& grid, const Links& l, const std::string& cue_id,
                       const std::string& track_id, const model::AudioTrack& audio) {
  const double target = l->store->settings.get().target_loudness;
  const std::optional<double> loudness = playing_loudness(audio);
  grid.append(label("Loudness").key("loudness-label"));
  // The button and the stepper share a line where the pane is wide enough
  // and wrap onto two where it is not, rather than cutting the button short.
  auto loudness_row = el("div").key("loudness").attr("class", "horizontal wrap audio-track-wide");
  loudness_row.append(widgets::default_button(
                          widgets::DefaultButtonProps{
                              .text = normalize_label(target),
                              .disabled = !audio.sourceinfo,
                              .onclick =
                                  [=](const core::PageEvent&) {
                                    const model::AudioTrack* now = state::resolve_audio(
                                        l->store->project.peek(), cue_id, track_id);
                                    if (!now) return;
                                    // The target is read again at the click, since the setting may
                                    // differ from the one in the button's text.
                                    const double goal = l->store->settings.peek().target_loudness;
                                    // There is no value when the analysis has gone since the
                                    // button was drawn; the volume then stays as it is. For a goal
                                    // of -23 and a measured -17 the change is -6 dB, a gain of
                                    // about 0.5.
                                    if (auto v = normalized_volume(*now, goal)) {
                                      set_volume(l, cue_id, track_id, *v);
                                    }
                                  },
                          })
                          .key("normalize"));
  auto lufs = el("div").key("lufs").attr("class", "horizontal");
  // The 0.0 only fills the disabled stepper: the loudness is missing exactly when there is no
  // analysis. Otherwise a track measured at -20 LUFS and played at a gain of 0.5 shows about -26.
  lufs.append(widgets::default_stepper(widgets::DefaultStepperProps{
      .value = loudness.value_or(0.0),
      .step = 1.0,
      .disabled = !loudness,
      .onchange =
          [=](double wanted) {
            const model::AudioTrack* now =
                state::resolve_audio(l->store->project.peek(), cue_id, track_id);
            // The stepper was enabled when it was drawn, but the analysis may be gone by the time
            // it is used.
            if (!now || !now->sourceinfo) return;
            // The wanted loudness less the measured one is the gain in decibels, whatever the
            // present volume is: -25 wanted from a track measured at -20 asks for -5 dB, a factor
            // of about 0.56.
            set_volume(l, cue_id, track_id,
                       state::loudness_gain(wanted - now->sourceinfo->loudness));
          },
  }));
  lufs.append(label("LUFS", "label width-40"));
  loudness_row.append(std::move(lufs));
  grid.append(std::move(loudness_row));

  grid.append(label("Volume").key("volume-label"));
  auto volume_row = el("div").key("volume").attr("class", "horizontal audio-track-wide");
  // The slider runs on the square root of the gain, which gives quiet levels more travel: a gain
  // of 0.25 sits at position 0.5, and the handler squares 0.5 back to 0.25. Both sides must keep
  // to the same curve or the knob would jump after each change. A negative volume is raised to 0
  // first, as its root would be NaN.
  volume_row.append(  // the slider takes the row's free width
      widgets::default_slider(
          widgets::DefaultSliderProps{
              .value = std::sqrt(std::max(audio.volume, 0.0)),
              .min = 0.0,
              .max = slider_limit(audio),
              .onchange =
                  [=](double position) { set_volume(l, cue_id, track_id, position * position); },
          })
          .key("volume-slider"));
  // A silent track shows the floor of -60, so one step up from silence asks for -59 dB, a gain of
  // about 0.0011.
  volume_row.append(
      widgets::default_stepper(
          widgets::DefaultStepperProps{
              .value = volume_db(audio.volume),
              .step = 1.0,
              .onchange =
                  [=](double db) { set_volume(l, cue_id, track_id, state::loudness_gain(db)); },
          })
          .key("volume-db"));
  volume_row.append(label("db", "label width-40").key("db-unit"));
  grid.append(std::move(volume_row));
}

using DurationField = model::Duration model::AudioTrack::*;

// The member pointer selects the field that is both shown and written, so all four time fields
// share this code. It is not tied to one track object and stays valid for whichever one the write
// finds.
VNode time_field(const Links& l, const std::string& cue_id, const std::string& track_id,
                 const model::AudioTrack& audio, DurationField field, std::string key) {
  return widgets::time_input::time_input(widgets::time_input::TimeInputProps{
                                             .value = audio.*field,
                                             .onchange =
                                                 [=](model::Duration d) {
                                                   write_audio(
                                                       l, cue_id, track_id,
                                                       [&](model::AudioTrack& a) { a.*field = d; });
                                                 },
                                         })
      .key(std::move(key));
}

using CurveField = model::FadeCurve model::AudioTrack::*;

// Works like time_field, with the member pointer choosing between the two fade curves.
VNode curve_field(const Links& l, const std::string& cue_id, const std::string& track_id,
                  const model::AudioTrack& audio, CurveField field, std::string key) {
  return fade_curve_dropdown(FadeCurveDropdownProps{
                                 .curve = audio.*field,
                                 .onchange =
                                     [=](model::FadeCurve c) {
                                       write_audio(l, cue_id, track_id,
                                                   [&](model::AudioTrack& a) { a.*field = c; });
                                     },
                             })
      .key(std::move(key));
}

// These figures describe the source file as analysed. The loudness here therefore stays put when
// the volume changes, unlike the stepper's, which adds the volume to it.
VNode facts_block(const model::AudioSourceInfo& info) {
  auto grid = el("div").attr("class", "grid-2-stretch center-2");
  // Holds `grid` by reference, so every row has to be added before the grid is moved into the
  // returned column.
  auto row = [&grid](std::string name, std::string value) {
    grid.append(label(std::move(name), "label-no-offset"));
    grid.append(label(std::move(value), "label-no-offset text-left"));
  };
  row("Loudness", widgets::fixed_decimal(info.loudness, 1) + " LUFS");
  row("True peak",
      info.truepeakdb ? widgets::fixed_decimal(*info.truepeakdb, 1) + " dBTP" : "\u2014");
  row("Extension", info.extension);
  row("Codec", info.codec);
  row("File size", widgets::format_file_size_bytes(info.filesize));
  row("Channels", std::to_string(info.channels));
  row("Sample rate", std::to_string(info.samplerate) + " Hz");
  row("Bit depth", std::to_string(info.bitdepth) + " bit");
  // The length follows from the frame count and the rate: 96000 frames at 48000 Hz make two
  // seconds.
  row("Length",
      widgets::format_duration_compact(model::frames_to_duration(info.frames, info.samplerate)));
  row("Suggested Start", widgets::format_duration_compact(info.soundstart));
  row("Suggested End", widgets::format_duration_compact(info.soundend));
  return el("div").key("facts").attr("class", "vertical start-2").child(std::move(grid));
}

VNode render_audio_track(const AudioTrackProps& props) {
  const Links& l = props.links;
  // The row builders use the links and the store without testing them again, so both are settled
  // here.
  if (!l || !l->store) return core::fragment({});
  const model::Project& project = l->store->project.get();
  const model::AudioTrack* found = state::resolve_audio(project, props.cue_id, props.track_id);
  if (!found) return core::fragment({});
  // Refers into the project and serves this render only; the rows copy what they show.
  const model::AudioTrack& audio = *found;
  const std::string& cue_id = props.cue_id;
  const std::string& track_id = props.track_id;

  auto grid = el("div").key("grid").attr("class", "grid-track audio-track-grid");
  // Cells fill the grid in the order they are appended, so each label has to come right before its
  // field.
  grid.append(action_row(l, cue_id, track_id, audio));
  grid.append(path_row(l, cue_id, track_id, audio));
  grid.append(label("Output").key("output-label"));
  grid.append(output_choice(l, cue_id, track_id, audio, project));
  append_level_rows(grid, l, cue_id, track_id, audio);

  // Each trim point is followed by its own fade, which keeps the two together whether the grid
  // shows one pair to a row or two.
  grid.append(label("Start").key("start-label"));
  grid.append(time_field(l, cue_id, track_id, audio, &model::AudioTrack::start, "start"));
  grid.append(label("Fade In").key("fadein-label"));
  grid.append(time_field(l, cue_id, track_id, audio, &model::AudioTrack::fadein, "fadein"));
  grid.append(label("End").key("end-label"));
  grid.append(time_field(l, cue_id, track_id, audio, &model::AudioTrack::end, "end"));
  grid.append(label("Fade Out").key("fadeout-label"));
  grid.append(time_field(l, cue_id, track_id, audio, &model::AudioTrack::fadeout, "fadeout"));
  grid.append(label("Fade In Curve").key("fadeincurve-label"));
  grid.append(
      curve_field(l, cue_id, track_id, audio, &model::AudioTrack::fadeincurve, "fadeincurve"));
  grid.append(label("Fade Out Curve").key("fadeoutcurve-label"));
  grid.append(
      curve_field(l, cue_id, track_id, audio, &model::AudioTrack::fadeoutcurve, "fadeoutcurve"));

  auto column = el("div").attr("class", "vertical stretch-2 audio-track-pane");
  column.append(std::move(grid));
  // The facts come and go with the analysis, so they stand outside the grid and leave its cells
  // alone.
  if (audio.sourceinfo) column.append(facts_block(*audio.sourceinfo));
  return column;
}

}  // namespace

// The folder test has to come first: exists() is true for a folder too and would give its parent.
// So "/music/a.wav" gives "/music" if the file exists, and "/music" gives itself. The error_code
// overloads do not throw on a path that cannot be examined; such a path counts as not found and
// gives none.
std::optional<std::filesystem::path> open_file_start_folder(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, error)) return p;
  if (std::filesystem::exists(p, error)) return p.parent_path();
  return std::nullopt;
}

std::string normalize_label(double target_loudness) {
  return "Normalize to " + widgets::shortest_text(target_loudness);
}

const core::FunctionComponent<AudioTrackProps> audio_track{"audio_track", render_audio_track};

}  // namespace qv::ui::windows::track_audio
