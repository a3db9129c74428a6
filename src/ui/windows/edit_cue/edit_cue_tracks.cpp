/*
 * Draws the track side of a cue editor and turns its clicks, drops and dropdown choices into
 * writes on the project store. The drawing functions read a cue that belongs to the current draw,
 * while the callbacks they leave behind keep the shared state, often with a track id, and look the
 * cue up again when they fire, since cues and tracks can move or go in between. File dialogs,
 * playback starts and confirmed removals run as tasks. The selected index is shared state: the
 * list sets it, and the pane and the waveform block check it against the tracks before drawing.
 */
#include "ui/windows/edit_cue/edit_cue_tracks.h"

#include <algorithm>
#include <string>
#include <utility>

#include "model/track_timing.h"
#include "runtime/task.h"
#include "state/cue_editor_ops.h"
#include "state/cue_store_ops.h"
#include "state/go_commands.h"
#include "state/removal_confirmations.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_list.h"
#include "ui/widgets/add_file.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/duration_format.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/script_literal.h"
#include "ui/widgets/tags_editor.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/time_input.h"
#include "ui/windows/track_audio/audio_track.h"
#include "ui/windows/track_control/control_track.h"
#include "ui/windows/track_go/go_track.h"
#include "ui/windows/waveform/waveform_editor.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::text;
using core::VNode;
using StatePtr = std::shared_ptr<EditCueState>;

VNode track_icon_button(std::string_view icon, std::string hint, std::function<void()> action) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .icon = icon,
      .hint = std::move(hint),
      .onclick = [action = std::move(action)](const core::PageEvent&) { action(); },
  });
}

// Brings the selection back inside the list after a removal. set_track_index takes a signed 32-bit
// index, so the stored unsigned one is capped first; a larger value could turn negative and select
// the first track instead of the last. With three tracks, selection 2 and the last one removed, 2
// is clamped to 1.
void reclamp_selection(const StatePtr& s) {
  auto page = s->page.lock();
  set_track_index(static_cast<std::int32_t>(std::min<std::size_t>(s->selected.peek(), INT32_MAX)),
                  s->cue_id(), s->selected, *s->links->store, page.get());
}

// Adds tracks to the cue as found once the dialog has closed.
void pick_files(const StatePtr& s, bool multitrack) {
  if (!s->links->dialogs) return;
  runtime::spawn(s->links->ui, [s, multitrack](std::stop_token) {
    // The inner lambda captures nothing and takes its values as parameters. A coroutine copies its
    // parameters into its own frame, whereas captures stay in the lambda object, which is gone
    // once this expression ends.
    return [](StatePtr st, bool multi) -> runtime::Task<void> {
      std::string folder = st->links->store->project_path.peek().string();
      auto chosen = co_await widgets::open_file_generic(*st->links->dialogs, std::move(folder));
      // An empty answer leaves the cue untouched.
      if (chosen.empty()) co_return;
      if (!multi) {
        // No cue check is needed on this path, because add_track_files looks the cue up for each
        // file.
        add_track_files(st, chosen);
        co_return;
      }
      // The cue may have been deleted while the dialog was open, and then no import is offered.
      if (!st->cue_index()) co_return;
      // Nothing is added yet: filling multitrack_files is what makes the window draw the
      // multitrack dialog. The target goes in first, so whatever reacts to the files already finds
      // the cue they are meant for.
      st->imports->multitrack_target_cue.set(st->links->cue_id);
      st->imports->multitrack_files.set(std::move(chosen));
    }(s, multitrack);
  });
}

// The three "new track" buttons differ only in the function passed here. Its result is dropped, so
// the selection does not follow the new track.
void add_kind(const StatePtr& s,
              std::optional<std::size_t> (*add)(state::GlobalStore&, std::size_t)) {
  if (auto index = s->cue_index()) add(*s->links->store, *index);
}

// The callback keeps the track's id, not its index, so text typed after a reorder still reaches
// the track it was drawn for. The index only forms the element id, such as "track-name-0" for the
// first track.
VNode name_field(const StatePtr& s, const model::Track& track, std::size_t index) {
  return widgets::text_input(widgets::TextInputProps{
      .value = track.name,
      .oninput =
          [s, id = track.id](const std::string& name) {
            state::set_track_field(*s->links->store, s->cue_id(), id,
                                   [&name](model::Track& t) { t.name = name; });
          },
      .class_name = "text-center",
      .id = "track-name-" + std::to_string(index),
  });
}

VNode delay_field(const StatePtr& s, const model::Track& track) {
  return widgets::time_input::time_input(widgets::time_input::TimeInputProps{
      .value = track.delay,
      .onchange =
          [s, id = track.id](model::Duration delay) {
            state::set_track_field(*s->links->store, s->cue_id(), id,
                                   [delay](model::Track& t) { t.delay = delay; });
          },
  });
}

// Each option uses the display name as both value and label, so the value handed to choose_trigger
// is a name that it has to translate back into a trigger.
VNode trigger_choice(const StatePtr& s, const model::Track& track) {
  std::vector<widgets::DropdownOption> options;
  for (const auto& name : state::trigger_display_names()) options.emplace_back(name, name);
  return widgets::dropdown(widgets::DropdownProps{
      .options = std::move(options),
      .value = std::string(state::trigger_display_name(track.trigger)),
      .onchange = [s, id = track.id](const std::string& value,
                                     const std::string&) { choose_trigger(s, id, value); },
  });
}

// The markers of the audio tracks above, or a note that there are none.
VNode marker_row(const StatePtr& s, const model::Cue& cue, const model::Track& track,
                 std::size_t index) {
  auto choices = state::marker_choices(cue, index);
  if (choices.empty()) {
    return el("div").key("no-markers").attr("class", "label").child(text("No markers above"));
  }
  // The key carries the index, so the row's identity changes with the selected position. The
  // current marker is matched to an option by its decimal text: marker 2 selects the option whose
  // value is "2".
  return el("div")
      .key("marker-" + std::to_string(index))
      .attr("class", "grid-2 center-2")
      .child(el("div").attr("class", "label").child(text("Marker")))
      .child(widgets::dropdown(widgets::DropdownProps{
          .options = std::move(choices),
          .value = std::to_string(track.marker),
          .onchange = [s, id = track.id](const std::string& value,
                                         const std::string&) { choose_marker(s, id, value); },
      }));
}

// A track without tags counts as holding, since all_of is true for an empty range; the pane then
// shows the check mark.
bool tags_hold(const StatePtr& s, const model::Track& track) {
  return std::ranges::all_of(track.tags, [&](const model::TrackTag& tag) {
    return s->playback->project_tag_satisfies(tag.id, tag.requiresactive);
  });
}

VNode time_label(std::string content) {
  return el("div").attr("class", "wf-time-label").child(text(std::move(content)));
}

// Elapsed, remaining and length while the track plays; nothing otherwise.
VNode waveform_time_labels(const StatePtr& s, const model::Track& track) {
  // The row lies over the waveform, and pointer-events: none lets clicks pass through it to what
  // is below.
  auto row =
      el("div")
          .attr("class", "horizontal center")
          .style("position: absolute; bottom: 6px; left: 0px; right: 0px; pointer-events: none;");
  const auto& live = *s->playback;
  // A track still waiting out the time before its start has a non-zero time until start and gets
  // no labels, even if it counts as playing.
  if (live.track_is_playing(track.id) && !live.track_is_finished(track.id) &&
      live.track_time_until_start(track.id) == model::Duration{}) {
    row.append(time_label(widgets::format_duration(live.track_elapsed(track.id))));
    row.append(time_label("-" + widgets::format_duration(live.track_remaining(track.id))));
    row.append(time_label(widgets::format_duration(model::get_length(track))));
  }
  return row;
}

VNode zoom_toolbar(const StatePtr& s) {
  auto bar =
      el("div")
          .attr("class", "horizontal center")
          .style(
              "position: absolute; top: calc(var(--padding) * -4 - var(--element-height) / 2); "
              "left: "
              "var(--padding); z-index:9; background: var(--background-color-dark); padding: "
              "var(--padding); border-radius: var(--border-radius); opacity: 0.8;");
  // The zoom is read when the button is pressed, not when the toolbar is drawn, so repeated clicks
  // build on each other: 1, 2, 4. Using peek also avoids subscribing to the zoom.
  bar.append(track_icon_button(widgets::icons::ZOOM_IN, "Zoom in",
                               [s] { s->zoom.set(zoomed_in(s->zoom.peek())); }));
  bar.append(track_icon_button(widgets::icons::ZOOM_OUT, "Zoom out",
                               [s] { s->zoom.set(zoomed_out(s->zoom.peek())); }));
  bar.append(track_icon_button(widgets::icons::ZOOM_FIT, "Zoom to fit", [s] { s->zoom.set(1.0); }));
  return bar;
}

}  // namespace

// From 1 the steps are 2, 4, 8, 16 and 32, where it stays. A value between steps is capped as
// well: 20 gives 32, not 40.
double zoomed_in(double zoom) {
  return std::min(zoom * 2.0, kMaxZoom);
}
// The floor of 1 is the same value that "Zoom to fit" sets, so zooming out ends at the fitted
// view: 1.5 gives 1, not 0.75.
double zoomed_out(double zoom) {
  return std::max(zoom * 0.5, 1.0);
}

std::string scroll_row_into_view_script(std::string_view row_id) {
  // The script tolerates a missing row, because the id may match no element. With 'nearest' the
  // page moves only as far as needed, and not at all when the row is already visible.
  return "\n        const row = document.getElementById(" + widgets::script_literal(row_id) +
         ");\n        if (row) {\n          row.scrollIntoView({ behavior: 'instant', block: "
         "'nearest' });\n        }\n";
}

void set_track_index(std::int32_t index, std::string_view cue_id,
                     reactive::Signal<std::size_t>& selected, const state::GlobalStore& store,
                     core::PageHost* page) {
  const model::Cue* cue = state::peek_cue_by_id(store, cue_id);
  if (!cue) return;
  // The size is widened to signed 64 bits so that it compares correctly with a negative index.
  const auto n = static_cast<std::int64_t>(cue->tracks.size());
  std::string target;
  // The target is chosen from the unclamped index, before clamping. With five tracks, index 7
  // selects 4 but leaves the target empty, while index 3 selects 3 and names that row.
  if (index >= 0 && index < n) target = cue->tracks[static_cast<std::size_t>(index)].id;
  // The empty list is handled apart because std::clamp requires its lower bound not to exceed its
  // upper one, and n - 1 would be -1.
  const std::int64_t clamped = n == 0 ? 0 : std::clamp<std::int64_t>(index, 0, n - 1);
  selected.set(static_cast<std::size_t>(clamped));
  // With the page gone the selection still changes; only the scrolling is left out.
  if (page) page->eval(scroll_row_into_view_script(target));
}

void ask_remove_track(const StatePtr& state, std::size_t row) {
  const model::Cue* cue = state::peek_cue_by_id(*state->links->store, state->cue_id());
  if (!cue || row >= cue->tracks.size() || !state->links->playback) return;
  // The track is named now: by the answer a GO with shuffle may have moved
  // it. The window's dialog holds the answer, so it holds the window weakly.
  state::confirm_remove_track(
      *state->alerts,
      [weak = std::weak_ptr<EditCueState>(state),
       track_id = cue->tracks[row].id]() -> runtime::Task<void> {
        // If the window's state has gone by the time of the answer, nothing is removed.
        auto s = weak.lock();
        if (!s) co_return;
        auto& store = *s->links->store;
        // Cue and track are both searched again by id. A track that has already gone is left at
        // that, and the selection is re-clamped all the same.
        if (const model::Cue* c = state::peek_cue_by_id(store, s->cue_id())) {
          auto found = std::ranges::find(c->tracks, track_id, &model::Track::id);
          if (found != c->tracks.end()) {
            // Dereferencing cue_index() relies on the cue having just been found by the same id,
            // with no suspension in between. Do not put a co_await between the two lookups.
            auto removing = state::remove_track(s->links->store, *s->cue_index(),
                                                static_cast<std::size_t>(found - c->tracks.begin()),
                                                *s->links->playback);
            co_await std::move(removing);
          }
        }
        // This has to follow the awaited removal, so that the clamp sees the shortened list.
        reclamp_selection(s);
      });
}

// Cue index and selected track are fixed at the click, so a selection made before the task runs
// does not change what plays. The task holds the links rather than the whole window state.
// SelectNext::no is passed as for the cue's own play button.
void play_selected_track(const StatePtr& s, double fraction) {
  auto index = s->cue_index();
  if (!index || !s->links->go_links) return;
  runtime::spawn(s->links->ui, [links = s->links, cue = *index, track = s->selected.peek(),
                                fraction](std::stop_token) {
    return [](std::shared_ptr<EditCueLinks> l, std::size_t c, std::size_t t,
              double f) -> runtime::Task<void> {
      auto playing = state::play_cue_safe(*l->store, l->go_links(), c, t, f, state::SelectNext::no);
      co_await std::move(playing);
    }(links, cue, track, fraction);
  });
}

// Files are added in the order given. Once the cue is gone, the remaining paths are passed over.
void add_track_files(const StatePtr& s, const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    // Looked up per file: each addition is its own write.
    if (auto index = s->cue_index()) {
      state::add_file_with_output(*s->links->store, *index, path, std::nullopt);
    }
  }
}

VNode track_toolbar(const StatePtr& s) {
  auto group = el("div").attr("class", "horizontal");
  group.append(
      track_icon_button(widgets::icons::ADD, "New track from file", [s] { pick_files(s, false); }));
  group.append(track_icon_button(widgets::icons::MULTITRACK, "Add multitrack",
                                 [s] { pick_files(s, true); }));
  group.append(track_icon_button(widgets::icons::AUDIO, "New audio track",
                                 [s] { add_kind(s, &state::add_audio_track); }));
  group.append(track_icon_button(widgets::icons::GO, "New go track",
                                 [s] { add_kind(s, &state::add_go_track); }));
  group.append(track_icon_button(widgets::icons::CONTROL, "New control track",
                                 [s] { add_kind(s, &state::add_control_track); }));
  return group;
}

// The name comes back from the dropdown as text. One that matches no trigger is ignored, leaving
// the track's trigger as it was.
void choose_trigger(const StatePtr& s, std::string_view track_id, std::string_view name) {
  auto trigger = state::trigger_from_display_name(name);
  if (!trigger) return;
  state::set_track_field(*s->links->store, s->cue_id(), track_id,
                         [&](model::Track& t) { t.trigger = *trigger; });
}

void choose_marker(const StatePtr& s, std::string_view track_id, std::string_view value) {
  auto marker = state::parse_marker_value(value);
  if (!marker) return;
  state::set_track_field(*s->links->store, s->cue_id(), track_id,
                         [&](model::Track& t) { t.marker = *marker; });
}

// Each callback holds the state strongly, which also keeps the raw pointer to the selected signal
// valid for as long as a callback is alive.
rows::CueListProps<model::Track> track_list_props(const StatePtr& s) {
  rows::CueListProps<model::Track> list;
  list.list_type = rows::CueListType::Tracks;
  list.items = s->tracks;
  list.selected_index = &s->selected;
  list.on_select = [s](std::size_t i, bool) { s->selected.set(i); };
  list.on_remove = [s](std::size_t i) { ask_remove_track(s, i); };
  list.on_drop = [s](const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> files(paths.begin(), paths.end());
    add_track_files(s, files);
  };
  // A drag arrives as two positions, so the cue's index is looked up at the drop; if the cue has
  // gone, the drag changes nothing.
  list.on_drag_finished = [s](std::size_t from, std::size_t to) {
    if (auto index = s->cue_index()) state::move_track(*s->links->store, *index, from, to);
  };
  list.copy_paste_enabled = true;
  list.oncopy = [s](std::size_t i) { state::copy_track(*s->links->store, s->cue_id(), i); };
  list.onpaste = [s](std::optional<std::size_t> at) {
    state::paste_track(*s->links->store, s->cue_id(), at);
  };
  return list;
}

VNode track_list(const StatePtr& s) {
  return rows::cue_list<model::Track>(track_list_props(s)).key("track-list");
}

VNode selected_track_pane(const StatePtr& s, const model::Cue& cue) {
  // Reading with get subscribes the draw to the selection, so choosing another row redraws the
  // pane.
  const std::size_t index = s->selected.get();
  // The selection can lie past the end, for instance at 0 in an empty cue, and indexing the tracks
  // without this check would read out of bounds.
  if (index >= cue.tracks.size()) return core::fragment({});
  const model::Track& track = cue.tracks[index];
  const std::string suffix = std::to_string(index);

  // Keying by index gives the pane a new identity when another position is selected, rather than
  // carrying over the previous track's fields.
  auto pane = el("div").key("track-name-" + suffix).attr("class", "vertical track-pane");
  pane.append(name_field(s, track, index));
  // The trigger shows its whole text; the delay field takes the rest.
  pane.append(el("div")
                  .attr("class", "horizontal track-trigger-row")
                  .child(trigger_choice(s, track))
                  .child(delay_field(s, track)));
  // The marker choice matters only for this trigger. The track keeps its marker value while the
  // row is hidden.
  if (track.trigger == model::Trigger::AtMarker) pane.append(marker_row(s, cue, track, index));

  auto tags = el("div").attr("class", "horizontal space-between");
  tags.append(
      el("div")
          .attr("class", "label")
          .child(text(std::string("Tags: ") + (tags_hold(s, track) ? "\u2713" : "\u2717"))));
  // The cue's place now: cues moved in the main window meanwhile.
  tags.append(widgets::tags_editor(
                  widgets::TagsEditorProps{.cue_index = state::cue_index_by_id(
                                               s->links->store->project.get(), s->cue_id()),
                                           .track_index = index})
                  .key("track-tags"));
  pane.append(std::move(tags));
  auto kind_pane = el("div").key("track-kind-pane").attr("class", "content content-panel");
  if (track.audio()) {
    kind_pane.append(
        track_audio::audio_track(track_audio::AudioTrackProps{s->audio_links, cue.id, track.id}));
  } else if (std::holds_alternative<model::ControlTrack>(track.kind)) {
    kind_pane.append(track_control::control_track(
        track_control::ControlTrackProps{s->links->store, cue.id, track.id}));
  } else {
    // Go tracks take the last branch without a test of their own, so a further track kind would
    // also land here unless it gets its own case.
    kind_pane.append(track_go::go_track(track_go::GoTrackProps{s->links->store, cue.id, track.id}));
  }
  pane.append(std::move(kind_pane));
  return pane;
}

VNode waveform_block(const StatePtr& s, const model::Cue& cue) {
  const std::size_t index = s->selected.get();
  if (index >= cue.tracks.size()) return core::fragment({});
  const model::Track& track = cue.tracks[index];
  const model::AudioTrack* audio = track.audio();
  // Only audio tracks with source information get a waveform; the other kinds and audio without
  // that information leave the block empty.
  if (!audio || !audio->sourceinfo) return core::fragment({});
  auto block = el("div").key(std::to_string(index)).style("position: relative;");
  block.append(zoom_toolbar(s));
  // The editor receives pointers to the window's own zoom and scroll signals, the same ones the
  // toolbar above writes, so buttons and waveform stay in step. The seek callback holds the state
  // and keeps those pointers valid.
  block.append(
      waveform_editor(WaveformEditorProps{
                          .store = s->links->store,
                          .cue_id = cue.id,
                          .track_id = track.id,
                          .control = s->links->playback,
                          .zoom = &s->zoom,
                          .scroll = &s->scroll,
                          .height = static_cast<float>(kWaveformHeightPx),
                          .onseek = [s](double fraction) { play_selected_track(s, fraction); },
                          .children =
                              [s, id = track.id] {
                                // The labels are built when this callback runs, which can be after
                                // the cue and track references of this draw have expired. It
                                // therefore searches again by id and returns an empty fragment if
                                // either has gone.
                                const model::Cue* c =
                                    state::peek_cue_by_id(*s->links->store, s->cue_id());
                                if (!c) return core::fragment({});
                                auto it = std::ranges::find(c->tracks, id, &model::Track::id);
                                if (it == c->tracks.end()) return core::fragment({});
                                return waveform_time_labels(s, *it);
                              },
                      })
          .key("waveform-editor"));
  return block;
}

}  // namespace qv::ui::windows
