// The timecode trigger follower: starts, chases and stops the cues bound to
// a timecode source (their trigger source and time) as the source runs.
//
//   co_await follow_timecode(show, clocks, bindings_changed, stop);
//   bindings_changed.notify_one();   // after a write that may bind or free a cue
//
// Each pass tells two cases apart. Running through (the source moved by about
// as many frames as the time since the last pass allows, within
// timecode_seek_frames): a cue starts from its beginning only on the pass
// that crosses its trigger frame. A jump (located, started, or off by more
// than that): each bound cue is started at the matching point inside it, or
// stopped when the position lies outside it. Only cues the follower started
// are stopped by it: a cue the operator started plays on. The starts and
// stops a pass decides run as UI tasks of their own, in that order; the
// follower does not wait for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "model/project.h"
#include "model/row_playback.h"
#include "runtime/asio.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "state/show_control.h"
#include "timecode/clock.h"

namespace qv::state {

// What the follower reads and asks of the store. UI thread.
class FollowedShow {
 public:
  virtual ~FollowedShow() = default;

  // Sources and cues, read for one pass.
  virtual const model::Project& project() const = 0;
  // Sets or clears the played mark of the cue at `index`.
  virtual void set_finished(std::size_t index, bool finished) = 0;
  virtual std::uint32_t timecode_seek_frames() const = 0;
  // Which cues play and their playing lengths.
  virtual const model::RowPlayback& playback() const = 0;
  // Stops the cue at once (zero fade) when it plays, then plays it from the
  // fraction.
  virtual runtime::Task<void> restart_cue(std::size_t index, double start_fraction) = 0;
  // The follower's stops go here with no fade or curve override (the
  // settings' apply); a cue that has gone is reported by the stop itself.
  virtual ShowControl& control() = 0;
};

class TimecodeFollower {
 public:
  // Starts and stops run on `ui`.
  TimecodeFollower(const timecode::ClockRegistry& clocks, std::uint64_t start_ns,
                   runtime::Executor ui);

  // One pass at `now_ns` (the clocks' time base).
  void pass(FollowedShow& show, std::uint64_t now_ns);
  // Notes each source's frame at `now_ns` and acts on nothing, so the next
  // pass tells running through from a jump as if it had followed all along.
  void note(const model::Project& project, std::uint64_t now_ns);

 private:
  const timecode::ClockRegistry& clocks_;
  runtime::Executor ui_;
  std::map<std::string, std::optional<std::int64_t>, std::less<>> previous_frames_;
  std::set<std::string, std::less<>> triggered_;
  std::uint64_t previous_pass_ns_;
};

bool any_cue_bound(const model::Project& project);

// Runs a pass every 10 ms while a cue is bound to a timecode source, until
// `stop` is requested. While none is there is nothing to follow: it sleeps
// until `bindings_changed` is notified, then notes the frames and goes on.
runtime::Task<void> follow_timecode(FollowedShow& show, const timecode::ClockRegistry& clocks,
                                    runtime::Notifier& bindings_changed, std::stop_token stop);

}  // namespace qv::state
