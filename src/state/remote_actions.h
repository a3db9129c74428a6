// The browser remote's actions carried out on the store. Each request is
// answered exactly once: true when the action was done, false when it was
// refused (an unknown id, a GO dropped by the guard, a volume that is not a
// number). The server turns the answer into 204 or 409.
//
//   co_await handle_remote_action(store, session.go_links(), action, reply);  // UI task
//
// "play_cue" is the guarded GO from the cue's start, which leaves the
// selection where it is; "stop_cue" is the guarded stop (the GO's interval,
// shared with it) with the settings' fade, accepted whenever the cue exists,
// also when the guard dropped it; "stop_all" spares
// locked cues; "set_output_volume" clamps to 0..1 and changes the project's
// output in memory (the next save writes it) and the playing tracks at once.
// Cues and outputs are found by the first exact match of their id; an
// unknown id is logged as "remote: play_cue with unknown cue id " (stop_cue,
// set_output_volume with unknown output id) followed by the id.
#pragma once

#include "runtime/task.h"
#include "state/comms_message.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/remote_action.h"

namespace qv::state {

// UI task. The store and what `links` names outlive it.
runtime::Task<void> handle_remote_action(GlobalStore& store, GoLinks links, RemoteAction action,
                                         comms::RemoteReply reply);

}  // namespace qv::state
