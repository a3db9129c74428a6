// GO and stop as the operator's controls give them: the guarded GO that the
// GO button, Space, the console transport, rows, pads, the cue editor and
// the browser remote use, the guarded stop of rows and the remote, and the
// unguarded play of go tracks and the timecode follower. Every other stop
// of a cue goes straight to the show's control (links.control.stop_cue): go
// tracks, the follower, the top bar, the cue editor and Escape.
//
//   GoLinks links{scheduler_link, row_playback, clocks};   // SchedulerLink, the session's clocks
//   bool done = co_await go(store, links);   // GO button, Space, console GO
//   co_await play_cue_safe(store, links, row, std::nullopt, 0.0, SelectNext::no);  // row play
//   co_await stop_cue_safe(store, links, row, std::nullopt);  // row stop
//   co_await links.control.stop_all(playback::LockedCues::spare, {});  // console stop
//
// The guard: a GO is dropped while any of the cue's tracks is being
// analysed, or when it comes sooner than the setting
// play_cue_min_interval_ms after the last accepted GO or guarded stop
// (last_play_time, shared by both). A dropped GO changes nothing and says so
// only by its result. The test and the stamp happen before the command first
// suspends, so of any number of GOs in flight only those an interval apart
// pass.
//
// An accepted GO flashes the cue's row, marks the cue played and shuffles
// its tracks when it asks for that, moves the selection on when asked, has
// the scheduler play it, and then starts the timecode source the cue drives
// (an Output under "Cue Triggered") at tcrunstart plus the played fraction
// of the cue's length. A single track played alone only flashes the row and
// may move the selection. An index past the list is passed on to the
// scheduler, which reports the missing cue.
//
// Every command runs as a task on the UI thread; the store and the objects
// the links name outlive it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "model/duration.h"
#include "model/row_playback.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "playback/stop.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/show_control.h"
#include "timecode/clock.h"

namespace qv::state {

// The show-control seam served by the scheduler on the application's
// playback host. Each stop holds the scheduler's lock across the whole stop.
class SchedulerLink final : public ShowControl {
 public:
  SchedulerLink(playback::Scheduler& scheduler, playback::PlaybackHost& host)
      : scheduler_(scheduler), host_(host) {}

  runtime::Task<void> play(std::size_t index, std::optional<std::size_t> track_index,
                           double position) override;
  runtime::Task<void> stop_cue(std::size_t index, playback::StopFade fade) override;
  runtime::Task<void> stop_all(playback::LockedCues locked, playback::StopFade fade) override;

  runtime::Task<void> stop_track(std::string cue_id, std::string track_id) override;
  void set_track_automation(std::string_view track_id,
                            const model::VolumeAutomation& automation) override;

 private:
  playback::Scheduler& scheduler_;
  playback::PlaybackHost& host_;
};

struct GoLinks {
  GoLinks(ShowControl& show_control, const model::RowPlayback& row_playback,
          timecode::ClockRegistry& clock_registry)
      : control(show_control), playback(row_playback), clocks(clock_registry) {}

  ShowControl& control;
  // Whether a cue plays and its playing length, for the timecode start.
  const model::RowPlayback& playback;
  timecode::ClockRegistry& clocks;
  // The monotonic clock the guard reads.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// Whether an accepted GO moves the selection to the next cue: only when the
// cue is the selected one and the setting select_next_cue_on_play is on.
enum class SelectNext : std::uint8_t { no, yes };

// The guarded GO of the cue at `index`; false when the guard dropped it.
// `track_index` plays only that track, at once (the cue editor's preview);
// `position` is the fraction of the cue's length to start from.
runtime::Task<bool> play_cue_safe(GlobalStore& store, GoLinks links, std::size_t index,
                                  std::optional<std::size_t> track_index, double position,
                                  SelectNext select_next);
// The GO button: the selected cue from its start, the selection moving on.
runtime::Task<bool> go(GlobalStore& store, GoLinks links);
// GO without the guard; it neither reads nor sets last_play_time.
runtime::Task<void> play_cue(GlobalStore& store, GoLinks links, std::size_t index,
                             std::optional<std::size_t> track_index, double position,
                             SelectNext select_next);

// The guarded stop of the cue at `index`: the GO guard's interval test (no
// analysis test), then, when it passes, the interval starts anew and the
// cue stops with `fade` (none: the settings' stop fade) and the settings'
// curve. A stop the guard drops does nothing.
runtime::Task<void> stop_cue_safe(GlobalStore& store, GoLinks links, std::size_t index,
                                  std::optional<model::Duration> fade);

}  // namespace qv::state
