// The UI side of the engine-to-UI channel: one loop takes the receiver out
// of the store once and turns each message, in arrival order, into store
// commands. Messages whose action may wait (a GO, a stop, a go track, a
// device refresh, a browser remote action) start it as its own UI task and go on at once; the
// others finish before the next message is read.
//
//   co_await run_engine_messages(store->comms_rx, actions);  // UI executor
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "state/comms_message.h"

namespace qv::state {

// What the loop asks of the store and the main window. UI thread.
class EngineMessageActions {
 public:
  virtual ~EngineMessageActions() = default;

  // Spawned as UI tasks; the loop does not wait for them.
  virtual runtime::Task<void> refresh_audio_devices() = 0;
  virtual runtime::Task<void> dispatch_go_track(model::GoTrack track) = 0;
  virtual runtime::Task<void> play_selected_cue() = 0;  // the guarded GO
  virtual runtime::Task<void> stop_all_cues() = 0;      // no fade, locked cues spared
  // Answers on `reply` exactly once.
  virtual runtime::Task<void> handle_remote_action(RemoteAction action,
                                                   comms::RemoteReply reply) = 0;

  // Finished before the next message.
  virtual void wake_reconcile() = 0;
  virtual void notify(NotificationLevel level, std::string text) = 0;
  virtual void set_path_for_audio_track(comms::AudioTrackPathInfo info) = 0;
  virtual void select_adjacent_cue(int step) = 0;
  // The remote server could not start; `failure` is its log line, kept for
  // the bottom bar until the next restart.
  virtual void server_failed(std::string failure) = 0;
};

// Receives until every sender is gone or `stop` fires (the store keeps a
// sender for its whole life, so a loop that must end before the store needs
// `stop`). When `rx` was already taken, logs the error
// "No rx channel available" and returns.
runtime::Task<void> run_engine_messages(std::optional<runtime::Receiver<comms::CommsMessage>>& rx,
                                        EngineMessageActions& actions, std::stop_token stop = {});

}  // namespace qv::state
