// What an EQ window edits: the EQ of one project output, or of one audio
// track of one cue. Both are found by id in the project on every use, so
// the window follows its target when lists are reordered.
//
//   EqTarget target = EqTarget::track(cue.id, track.id);
//   if (auto name = eq_target_name(project, target)) ...          // the title
//   if (auto found = resolve_eq_target(project, target)) ...      // the EQ
//   write_eq(store.project, target, next);                        // an edit
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/equalizer.h"
#include "model/project.h"
#include "playback/multiplex_manager.h"
#include "runtime/asio.h"
#include "state/global_store.h"

namespace qv::state {

struct EqTarget {
  enum class Kind : std::uint8_t { output, track };
  Kind kind = Kind::output;
  std::string id;      // the output's or the track's id
  std::string cue_id;  // a track's cue; empty for an output

  static EqTarget output(std::string output_id) { return {Kind::output, std::move(output_id), {}}; }
  static EqTarget track(std::string cue_id, std::string track_id) {
    return {Kind::track, std::move(track_id), std::move(cue_id)};
  }
  bool operator==(const EqTarget&) const = default;
};

// What a target is in the project now.
struct ResolvedEq {
  const model::Equalizer* eq = nullptr;   // into the project; valid until it changes
  std::optional<std::string> device_key;  // an output's device key ("{type}-{device}")
  std::uint32_t rate_hz = 0;  // the output's open device rate (a track's output's); 0: none
};

// The first output with the id, or the first cue with the cue id and in it
// the first track with the track id, of any kind: its name. None when absent.
std::optional<std::string> eq_target_name(const model::Project& project, const EqTarget& target);

// None when the output, cue or track is absent, or the track has no audio.
std::optional<ResolvedEq> resolve_eq_target(const model::Project& project, const EqTarget& target);

// Writes `eq` into the target's EQ; false (and nothing written) when the
// target is absent.
bool write_eq(model::Project& project, const EqTarget& target, const model::Equalizer& eq);

// An edit of the target's EQ, written and heard at once: the project takes
// `eq` (nothing is saved), then an output's EQs are pushed to every multiplex
// (a task of its own on `ui`; none without a scheduler), or a track's
// playing entry and its backup twin switch to it. Nothing happens when the
// target is gone.
void apply_eq_edit(GlobalStore& store, playback::Scheduler* scheduler, const runtime::Executor& ui,
                   const EqTarget& target, const model::Equalizer& eq);

}  // namespace qv::state
