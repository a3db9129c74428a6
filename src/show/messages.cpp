/*
 * Carries out the requests that the receive loop takes off the store's channel. The loop calls
 * back into this object, which passes the work on to the store, its commands or the output loop.
 * Some handlers return a task to be awaited, the others finish as plain calls. The links hold
 * references, so what they name must stay alive until the loop has ended.
 */
#include "show/messages.h"

#include <utility>

#include "state/cue_list_commands.h"
#include "state/device_refresh.h"
#include "state/go_commands.h"
#include "state/go_track_actions.h"
#include "state/remote_actions.h"
#include "state/selection.h"

namespace qv::show {

EngineMessages::EngineMessages(MessageLinks links, TransportObserver observer)
    : links_(std::move(links)), observer_(std::move(observer)) {}

void EngineMessages::start() {
  // The loop holds `this` and calls its methods, so the object must not go away before stop() has
  // completed.
  loop_.start(links_.ui, [this](std::stop_token stop) {
    return state::run_engine_messages(links_.store->comms_rx, *this, std::move(stop));
  });
}

// Awaited operations are named first: g++ 12 destroys temporaries inside a
// co_await expression twice.
runtime::Task<void> EngineMessages::refresh_audio_devices() {
  state::GlobalStore& store = *links_.store;
  auto refreshing =
      state::refresh_audio_devices(store.devices, store.input_devices, links_.hosts, links_.pool);
  co_await std::move(refreshing);
  // The wake comes after the await, so the pass it asks for starts once the store's device lists
  // have been refreshed.
  links_.outputs.wake();
}

runtime::Task<void> EngineMessages::dispatch_go_track(model::GoTrack track) {
  auto acting = state::dispatch_go_track(links_.commands, links_.clocks, std::move(track));
  co_await std::move(acting);
}

runtime::Task<void> EngineMessages::play_selected_cue() {
  // The console's GO is the GO button's: guarded, the selection moving on.
  auto going = state::go(*links_.store, links_.commands.go_links());
  const bool accepted = co_await std::move(going);
  // A refused GO is reported too, with false. The check is needed because calling an empty
  // std::function throws.
  if (observer_.on_go) observer_.on_go(accepted);
}

runtime::Task<void> EngineMessages::stop_all_cues() {
  // Locked cues are spared, so they play on; the empty braces pass a default fade.
  auto stopping = links_.commands.go_links().control.stop_all(playback::LockedCues::spare, {});
  co_await std::move(stopping);
}

runtime::Task<void> EngineMessages::handle_remote_action(state::RemoteAction action,
                                                         state::comms::RemoteReply reply) {
  auto handling = state::handle_remote_action(*links_.store, links_.commands.go_links(),
                                              std::move(action), std::move(reply));
  co_await std::move(handling);
}

void EngineMessages::wake_reconcile() {
  links_.outputs.wake();
}

void EngineMessages::notify(state::NotificationLevel level, std::string text) {
  links_.store->notify(level, std::move(text));
}

void EngineMessages::set_path_for_audio_track(state::comms::AudioTrackPathInfo info) {
  // The analysis runs on by itself; its handle is not needed to end it.
  (void)state::set_path_for_audio_track(links_.store, {links_.ui, links_.pool}, std::move(info));
}

void EngineMessages::select_adjacent_cue(int step) {
  state::select_adjacent_cue(*links_.store, step);
  // The selection is read after the move, so the observer gets the resulting index and not the
  // step.
  if (observer_.on_select) observer_.on_select(links_.store->selected_cue.peek());
}

void EngineMessages::server_failed(std::string failure) {
  links_.store->server_failure.set(std::move(failure));
}

}  // namespace qv::show
