/*
 * Builds the editing grid for a go track, with its rows chosen by the mode, and writes each edit
 * straight into the store. Rendering looks the track up by its ids and gives the row handlers a
 * write helper that holds copies of the store pointer and the ids, so that each edit finds the
 * track anew. Rows of different modes share the same target and override fields, which is why
 * choose_action resets these fields whenever it sets the mode.
 */
#include "ui/windows/track_go/go_track.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "state/cue_editor_ops.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/time_input.h"
#include "ui/widgets/timecode_input.h"
#include "ui/windows/track_audio/fade_curve_dropdown.h"

namespace qv::ui::windows::track_go {
namespace {

using core::el;
using core::text;
using core::VNode;
using model::GoMode;
using Store = std::shared_ptr<state::GlobalStore>;

// Indexed by the numeric value of GoMode, and cast back from the index by go_mode_from_name:
// "Select Cue" is value 0 and "Timecode Stop" value 6. The order must follow the enum, or a name
// would stand for another action.
constexpr std::array<std::string_view, 7> kModeNames = {
    "Select Cue",           "Play Cue",       "Stop Cue",     "Stop All Cues",
    "Stop All Cues Before", "Timecode Start", "Timecode Stop"};

void write_go(state::GlobalStore& store, std::string_view cue_id, std::string_view track_id,
              const std::function<void(model::GoTrack&)>& change) {
  state::set_track_field(store, cue_id, track_id, [&](model::Track& t) {
    if (auto* go = std::get_if<model::GoTrack>(&t.kind)) change(*go);
  });
}

// The pointer leads into the given project and is null for a missing cue, a missing track or a
// track of another kind.
const model::GoTrack* find_go(const model::Project& project, std::string_view cue_id,
                              std::string_view track_id) {
  auto cue = state::cue_index_by_id(project, cue_id);
  if (!cue) return nullptr;
  const auto& tracks = project.cues[*cue].tracks;
  auto found = std::ranges::find(tracks, track_id, &model::Track::id);
  return found == tracks.end() ? nullptr : std::get_if<model::GoTrack>(&found->kind);
}

void append_row(VNode& grid, std::string label, std::string key, VNode widget) {
  // The key is copied for the label here, before the next statement moves it into the cell.
  grid.append(el("div").key(key + "-label").attr("class", "label").child(text(std::move(label))));
  grid.append(el("div")
                  .key(std::move(key))
                  .attr("class", "horizontal grid-track-span-3")
                  .child(std::move(widget)));
}

// Narrows the dropdown's callback of two arguments to the option's value, which is all that the
// handlers in this pane use.
VNode choice(std::vector<widgets::DropdownOption> options, std::string value,
             std::function<void(const std::string&)> chosen) {
  return widgets::dropdown(widgets::DropdownProps{
      .options = std::move(options),
      .fill = true,
      .value = std::move(value),
      .onchange = [chosen = std::move(chosen)](const std::string& v,
                                               const std::string&) { chosen(v); },
  });
}

VNode duration_field(model::Duration value, std::function<void(model::Duration)> write) {
  return widgets::time_input::time_input(widgets::time_input::TimeInputProps{
      .value = value,
      .onchange = [write = std::move(write)](model::Duration d) { write(d); },
  });
}

VNode render_go_track(const GoTrackProps& props) {
  if (!props.store) return core::fragment({});
  const model::Project& project = props.store->project.get();
  const model::GoTrack* go = find_go(project, props.cue_id, props.track_id);
  if (!go) return core::fragment({});
  const Store& store = props.store;
  const std::string& cue_id = props.cue_id;
  const std::string& track_id = props.track_id;
  // Copies, not references: the row handlers run after this render has returned, and each holds
  // its own copy of write.
  auto write = [store, cue_id, track_id](std::function<void(model::GoTrack&)> change) {
    write_go(*store, cue_id, track_id, change);
  };
  const auto mode = go->mode;

  auto grid = el("div").key("grid").attr("class", "grid-track");
  std::vector<widgets::DropdownOption> actions;
  for (auto name : kModeNames) actions.emplace_back(name, name);
  append_row(grid, "Action", "action",
             choice(std::move(actions), std::string(go_mode_name(mode)),
                    [store, cue_id, track_id](const std::string& name) {
                      choose_action(*store, cue_id, track_id, name);
                    }));

  if (mode == GoMode::SelectCue || mode == GoMode::PlayCue || mode == GoMode::StopCue) {
    std::vector<widgets::DropdownOption> cues;
    for (const auto& cue : project.cues) {
      // The id is the option's value while number and name are only its text, so renumbering or
      // renaming a cue leaves a stored target valid.
      cues.emplace_back(cue.id, std::to_string(cue.number) + " - " + cue.name);
    }
    append_row(grid, "Cue", "cue",
               choice(std::move(cues), go->target, [write](const std::string& id) {
                 write([&id](model::GoTrack& g) { g.target = id; });
               }));
  }
  if (mode == GoMode::TimecodeStart || mode == GoMode::TimecodeStop) {
    std::vector<widgets::DropdownOption> sources;
    for (const auto& source : project.timecode_sources) {
      // Only outputs under remote control are offered. The target field that names a cue in other
      // modes holds the id of the source here.
      if (source.kind == model::TimecodeKind::Output &&
          source.control == model::TimecodeControl::Remote) {
        sources.emplace_back(source.id, source.name);
      }
    }
    append_row(grid, "Timecode", "timecode",
               choice(std::move(sources), go->target, [write](const std::string& id) {
                 write([&id](model::GoTrack& g) { g.target = id; });
               }));
  }
  // This row and the "Start override" row below edit the same startoverride field, here as
  // timecode at the rate of the target source, there as a plain duration. A track has one mode, so
  // the two are never shown together.
  if (mode == GoMode::TimecodeStart) {
    append_row(grid, "Start at", "start-at",
               widgets::timecode_input::timecode_input(widgets::timecode_input::TimecodeInputProps{
                   .value = go->startoverride,
                   .rate = state::source_fps(project, go->target),
                   .onchange =
                       [write](model::Duration d) {
                         write([d](model::GoTrack& g) { g.startoverride = d; });
                       },
               }));
  }
  if (mode == GoMode::PlayCue) {
    append_row(grid, "Start override", "start-override",
               duration_field(go->startoverride, [write](model::Duration d) {
                 write([d](model::GoTrack& g) { g.startoverride = d; });
               }));
  }
  if (mode == GoMode::StopCue || mode == GoMode::StopAllCues || mode == GoMode::StopAllCuesBefore) {
    append_row(grid, "Fade Override", "fade-override",
               duration_field(go->fadeoverride, [write](model::Duration d) {
                 write([d](model::GoTrack& g) { g.fadeoverride = d; });
               }));
    // Borrows the curve chooser of the audio pane, which calls back only for a text it can match
    // to a curve.
    append_row(
        grid, "Fade Curve", "fade-curve",
        track_audio::fade_curve_dropdown(track_audio::FadeCurveDropdownProps{
            .curve = go->fadecurve,
            .onchange =
                [write](model::FadeCurve c) { write([c](model::GoTrack& g) { g.fadecurve = c; }); },
        }));
  }
  return el("div").attr("class", "vertical stretch-2").child(std::move(grid));
}

}  // namespace

std::string_view go_mode_name(GoMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  // A mode past the table reads as the first name instead of going out of bounds.
  return index < kModeNames.size() ? kModeNames[index] : kModeNames[0];
}

std::optional<GoMode> go_mode_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    if (kModeNames[i] == name) return static_cast<GoMode>(i);
  }
  return std::nullopt;
}

void choose_action(state::GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                   std::string_view name) {
  const auto mode = go_mode_from_name(name);
  if (!mode) return;
  // The target is cleared before the Stop All actions fill it again, so the order matters. A Play
  // Cue with target "c2" and a start override of 5 s, changed to Stop All Cues in cue "c1", ends
  // with target "c1", no overrides and a Linear curve.
  write_go(store, cue_id, track_id, [&](model::GoTrack& g) {
    g.target.clear();
    g.fadeoverride = {};
    g.startoverride = {};
    g.fadecurve = model::FadeCurve::Linear;
    if (*mode == GoMode::StopAllCues || *mode == GoMode::StopAllCuesBefore) {
      g.target = std::string(cue_id);
    }
    g.mode = *mode;
  });
}

const core::FunctionComponent<GoTrackProps> go_track{"go_track", render_go_track};

}  // namespace qv::ui::windows::track_go
