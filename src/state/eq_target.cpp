/*
 * Finds the equalizer an EqTarget names, to show its name, read it or change it. A target holds
 * ids, not pointers, and is looked up anew on each call, so one whose output or track has gone
 * simply yields nothing. apply_eq_edit writes the project first and passes the change on to
 * playback only if that write found its target.
 */
#include "state/eq_target.h"

#include "playback/multiplex_manager.h"
#include "playback/output_eq_taps.h"
#include "runtime/task.h"

namespace qv::state {

namespace {

// The first match, as the project's own constness.
template <class Project>
auto find_output(Project& project, std::string_view id) -> decltype(&project.outputs.front()) {
  for (auto& output : project.outputs) {
    if (output.id == id) return &output;
  }
  return nullptr;
}

template <class Project>
auto find_track(Project& project, const EqTarget& target)
    -> decltype(&project.cues.front().tracks.front()) {
  for (auto& cue : project.cues) {
    if (cue.id != target.cue_id) continue;
    for (auto& track : cue.tracks) {
      if (track.id == target.id) return &track;
    }
    // The cue matched but has no such track; other cues are not searched, even if one holds a
    // track with this id.
    return nullptr;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> eq_target_name(const model::Project& project, const EqTarget& target) {
  if (target.kind == EqTarget::Kind::output) {
    const auto* output = find_output(project, target.id);
    if (!output) return std::nullopt;
    return output->name;
  }
  // A track of whatever kind has a name here, whereas resolving or writing its equalizer needs an
  // audio track.
  const auto* track = find_track(project, target);
  if (!track) return std::nullopt;
  return track->name;
}

// The result points into `project`, so use it before the project is changed or destroyed.
std::optional<ResolvedEq> resolve_eq_target(const model::Project& project, const EqTarget& target) {
  if (target.kind == EqTarget::Kind::output) {
    const auto* output = find_output(project, target.id);
    if (!output) return std::nullopt;
    return ResolvedEq{&output->equalizer, playback::device_key(*output), output->device_rate};
  }
  const auto* track = find_track(project, target);
  const model::AudioTrack* audio = track ? track->audio() : nullptr;
  if (!audio) return std::nullopt;
  const auto* output = find_output(project, audio->output);
  // An audio track whose output is not in the project still resolves, with a device rate of 0. A
  // track has no device key of its own.
  return ResolvedEq{&audio->equalizer, std::nullopt, output ? output->device_rate : 0u};
}

// False means that nothing was changed: the id is unknown or the track is not an audio track.
bool write_eq(model::Project& project, const EqTarget& target, const model::Equalizer& eq) {
  if (target.kind == EqTarget::Kind::output) {
    auto* output = find_output(project, target.id);
    if (!output) return false;
    output->equalizer = eq;
    return true;
  }
  auto* track = find_track(project, target);
  model::AudioTrack* audio = track ? track->audio() : nullptr;
  if (!audio) return false;
  audio->equalizer = eq;
  return true;
}

void apply_eq_edit(GlobalStore& store, playback::Scheduler* scheduler, const runtime::Executor& ui,
                   const EqTarget& target, const model::Equalizer& eq) {
  bool written = false;
  store.project.update([&](model::Project& project) { written = write_eq(project, target, eq); });
  if (!written) return;
  if (target.kind == EqTarget::Kind::track) {
    // Tracks are passed on by track id alone and need no scheduler, so this branch returns before
    // the check for one.
    store.cue_manager.peek().set_track_eq(target.id, eq);
    return;
  }
  // Without a scheduler the edit is stored in the project and goes no further.
  if (scheduler == nullptr) return;
  // The task owns its list of outputs, taken after the write and so including this edit; later
  // project changes do not reach it. The scheduler is held as a plain pointer and must outlive the
  // task.
  runtime::spawn(ui, [scheduler, outputs = store.project.peek().outputs](std::stop_token) mutable {
    return playback::push_output_eqs(*scheduler, std::move(outputs));
  });
}

}  // namespace qv::state
