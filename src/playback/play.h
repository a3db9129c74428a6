// GO on one cue: stop what must stop, place every track in time by the
// trigger chain and the tag conditions, resolve each audio track's route,
// open the files, spawn the control and go tasks, start all audio tracks of
// a multiplex on one frame base in one batch, link backup twins and register
// the cue as playing.
//
//   co_await play(scheduler, host, index, std::nullopt, 0.0);
//
// Runs as a task on the UI thread. It takes Scheduler::lock three times
// (stop and snapshot; routes; race check and start) and never holds it
// while a file opens, so a stop can race it: the stop counters tell, and a
// raced GO starts nothing. A track whose file is still opening when the
// others start is left to a task of its own, which starts it under the lock
// once it opens, unless its cue was stopped or played again meanwhile; the
// GO returns without waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/task.h"

namespace qv::playback {

// A file that takes longer than this to open is skipped, with a notice.
inline constexpr std::chrono::seconds kOpenTimeout{10};
// Once one track of a GO has opened, how long the others may sit in their
// file's open before the opened ones start without them: this, or four
// times as long as the first took, whichever is longer. A file that takes
// longer (a hung network share) joins its GO at its place once it opens,
// skipping what it missed, while the rest play on time.
inline constexpr std::chrono::milliseconds kJoinLateAfter{300};
// How long the opened tracks of a GO wait for the others in all: a file
// already open and being read, or still waiting for a thread, is only slow
// (on a machine with every core busy a plain file took over a second), and
// its start is not cut unless it takes longer than this.
inline constexpr std::chrono::milliseconds kSlowFileWait{3000};

struct PlayLimits {
  std::chrono::steady_clock::duration open_timeout = kOpenTimeout;
  std::chrono::steady_clock::duration join_late_after = kJoinLateAfter;
  std::chrono::steady_clock::duration slow_file_wait = kSlowFileWait;
};

// `track_index` plays that one track of the cue at once, tags and delay
// ignored. `position` (0 to 1; other values are clamped, not-a-number is 0)
// is where in the cue's planned length playback begins.
runtime::Task<void> play(Scheduler& scheduler, PlaybackHost& host, std::size_t index,
                         std::optional<std::size_t> track_index, double position,
                         PlayLimits limits = {});

// A looping cue whose next pass was not ready, played from the top as a GO
// would. Nothing plays when the cue, or every cue, was stopped since the
// pass ended, when the stop counters read `ended_at`.
runtime::Task<void> play_again(Scheduler& scheduler, PlaybackHost& host, std::size_t index,
                               StopSnapshot ended_at, PlayLimits limits = {});

// A looping cue's next pass, asked for by the tick before the current pass
// ends: the cue planned again from the top, its tracks prepared and handed
// to each multiplex on the frame right after the current pass's last, and kept
// in the cue's entry as its next pass until the current pass ends. Nothing
// starts when the cue was stopped or played again meanwhile.
runtime::Task<void> play_next_pass(Scheduler& scheduler, PlaybackHost& host, std::string cue_id,
                                   PlayLimits limits = {});

// One pass that keeps the audio tracks of the cues at `indices` (the
// selected cue first) prepared in scheduler.ahead as a GO from the top
// would request them: what no longer matches is dropped, what is missing is
// prepared, all at once, within the store's bounds. UI task; `stop` ends it
// early.
runtime::Task<void> keep_prepared(Scheduler& scheduler, PlaybackHost& host,
                                  std::vector<std::size_t> indices, std::stop_token stop = {});

}  // namespace qv::playback
