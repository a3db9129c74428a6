// Go tracks: when a cue plays, each of its go tracks waits for its start
// offset off the UI thread and then hands its action to the UI as an engine
// message. The action itself changes the store, so it runs there, not here.
#pragma once

#include <functional>

#include "model/track.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "runtime/timer.h"

namespace qv::control {

// Posts a go track to the UI's engine-message loop; false when that channel
// has closed. Called on a worker thread.
using GoTrackSender = std::function<bool(model::GoTrack)>;

// Called by play. The task sleeps `delay` on `executor`, then sends a copy of
// `track`; a closed channel logs the error "Failed to send GoTrack message".
// Aborting the handle first (the cue was stopped) sends nothing.
runtime::TaskHandle<void> schedule_go_track(runtime::Executor executor, model::GoTrack track,
                                            runtime::Clock::duration delay, GoTrackSender send);

}  // namespace qv::control
