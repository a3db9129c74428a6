/*
 * Carries out one go track against the project as it stands when the coroutine runs. The
 * dispatcher branches on the mode and turns the target id into an index into the cue list, or
 * checks it against the timecode sources. Cue work goes out through the commands interface,
 * timecode work to the clock registry. A cue target that is not in the project ends the action
 * silently, while an unsuitable timecode target is logged.
 */
#include "state/go_track_actions.h"

#include <algorithm>
#include <utility>

#include "model/track_timing.h"
#include "platform/log.h"

namespace qv::state {

namespace {

// With duplicate ids the first cue wins. The index holds only while the list is unchanged, so
// callers use it before they wait on anything.
std::optional<std::size_t> cue_index(const model::Project& project, std::string_view id) {
  const auto it =
      std::ranges::find_if(project.cues, [&](const model::Cue& c) { return c.id == id; });
  if (it == project.cues.end()) return std::nullopt;
  return static_cast<std::size_t>(it - project.cues.begin());
}

// Zero stands for "not set" in a go track, so it becomes no value and never an instant stop.
std::optional<model::Duration> fade_or_none(model::Duration fade) {
  if (fade.is_zero()) return std::nullopt;
  return fade;
}

// The sources a go track may start and stop: Outputs under Remote control.
bool remote_output(const model::Project& project, std::string_view id) {
  return std::ranges::any_of(project.timecode_sources, [&](const model::TimecodeSource& s) {
    return s.id == id && s.kind == model::TimecodeKind::Output &&
           s.control == model::TimecodeControl::Remote;
  });
}

}  // namespace

// The ids are taken by value because the coroutine frame must own them across the waits between
// stops.
runtime::Task<void> stop_cues_by_id(GoTrackCommands& commands, std::vector<std::string> ids,
                                    model::Duration fade, model::FadeCurve curve) {
  for (const std::string& id : ids) {
    // Looked up again each time: an earlier stop may have changed the list.
    const std::optional<std::size_t> index = cue_index(commands.project(), id);
    if (!index) continue;
    const std::optional<model::Duration> stop_fade = fade_or_none(fade);
    // The curve travels only with a fade of its own; without one both stay empty.
    auto stopping = commands.control().stop_cue(
        *index, {stop_fade, stop_fade ? std::optional(curve) : std::nullopt});
    co_await std::move(stopping);
  }
}

runtime::Task<void> dispatch_go_track(GoTrackCommands& commands, timecode::ClockRegistry& clocks,
                                      model::GoTrack go) {
  const model::Project& project = commands.project();
  switch (go.mode) {
    case model::GoMode::SelectCue:
      if (const auto index = cue_index(project, go.target)) {
        commands.select_cue(*index);
        commands.raise_go_select_seq();
      }
      break;
    case model::GoMode::PlayCue:
      if (const auto index = cue_index(project, go.target)) {
        // The start override is a time, but playing takes a fraction of the row's length. An
        // override of 30 s in a 120 s row gives 0.25, and 150 s is held at 1.0. A row of zero
        // length starts at 0.0, which also avoids the division by zero.
        const double length_s =
            model::row_display_length(project.cues[*index], commands.playback()).as_seconds_f64();
        const double fraction = length_s > 0.0 && !go.startoverride.is_zero()
                                    ? std::min(go.startoverride.as_seconds_f64() / length_s, 1.0)
                                    : 0.0;
        co_await commands.play_cue(*index, fraction);
      }
      break;
    case model::GoMode::StopCue:
      if (const auto index = cue_index(project, go.target)) {
        const std::optional<model::Duration> fade = fade_or_none(go.fadeoverride);
        auto stopping = commands.control().stop_cue(
            *index, {fade, fade ? std::optional(go.fadecurve) : std::nullopt});
        co_await std::move(stopping);
      }
      break;
    case model::GoMode::StopAllCues:
    case model::GoMode::StopAllCuesBefore: {
      // Ids are collected before the first stop, as the waits in between may let the list change
      // and make indices stale.
      std::vector<std::string> ids;
      for (const model::Cue& cue : project.cues) {
        if (cue.id == go.target) {
          // Leaves the loop over the cues, not the switch. With cues A, B, C, D and target C, this
          // mode collects A and B, the other one A, B and D.
          if (go.mode == model::GoMode::StopAllCuesBefore) break;
          continue;  // the go track's own cue plays on
        }
        // Locked cues are passed over by both modes.
        if (!cue.locked) ids.push_back(cue.id);
      }
      co_await stop_cues_by_id(commands, std::move(ids), go.fadeoverride, go.fadecurve);
      break;
    }
    case model::GoMode::TimecodeStart:
    case model::GoMode::TimecodeStop:
      if (!remote_output(project, go.target)) {
        log::warn("go track targets a timecode source that is not remote controlled",
                  {{"target", go.target}});
        break;
      }
      if (go.mode == model::GoMode::TimecodeStart)
        clocks.start(go.target, go.startoverride);
      else
        clocks.stop(go.target);
      break;
  }
}

}  // namespace qv::state
