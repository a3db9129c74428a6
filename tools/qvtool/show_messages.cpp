/*
 * Receives engine messages from the store and acts on them through the overrides here. The
 * constructor spawns the loop on the UI executor with a stop token; cues are played and stopped
 * through the shared commands, and some outcomes are printed as JSON events. The loop clears
 * running_ as it ends, so the owner must request a stop and keep the executor running until done()
 * is true before destroying the object.
 */
#include "qvtool/show_messages.h"

#include <utility>

#include "state/go_commands.h"
#include "state/selection.h"
#include "timecode/clock.h"

namespace qvtool {

namespace {

qv::runtime::Task<void> run_loop(qv::state::GlobalStore& store,
                                 qv::state::EngineMessageActions& actions, std::stop_token stop,
                                 bool& running) {
  // Named waits: g++ 12 destroys temporaries inside a co_await twice.
  auto receiving = qv::state::run_engine_messages(store.comms_rx, actions, std::move(stop));
  co_await std::move(receiving);
  running = false;
}

}  // namespace

ShowMessages::ShowMessages(std::shared_ptr<qv::state::GlobalStore> store,
                           qv::state::StoreCueCommands& commands, qv::runtime::Executor ui,
                           Print print)
    : store_(std::move(store)), commands_(commands), print_(std::move(print)) {
  // Spawned from the constructor body, once all members are initialised, because the detached loop
  // holds references to this object, its store and running_.
  qv::runtime::asio::co_spawn(ui, run_loop(*store_, *this, stop_.get_token(), running_),
                              qv::runtime::asio::detached);
}

qv::runtime::Task<void> ShowMessages::refresh_audio_devices() {
  ignored("refresh_devices");
  co_return;
}

qv::runtime::Task<void> ShowMessages::dispatch_go_track(qv::model::GoTrack track) {
  auto acting = qv::state::dispatch_go_track(commands_, qv::timecode::clocks(), std::move(track));
  co_await std::move(acting);
}

qv::runtime::Task<void> ShowMessages::play_selected_cue() {
  // The console's GO is the GO button's: guarded, the selection moving on.
  auto going = qv::state::go(*store_, commands_.go_links());
  // False means the guard dropped the GO; the event is printed either way.
  const bool accepted = co_await std::move(going);
  print_({{"event", "transport"}, {"action", "go"}, {"accepted", accepted}});
}

qv::runtime::Task<void> ShowMessages::stop_all_cues() {
  auto stopping =
      qv::state::stop_all_cues(commands_.go_links(), qv::playback::LockedCues::spare, {});
  co_await std::move(stopping);
}

void ShowMessages::wake_reconcile() {
  ignored("wake_reconcile");
}

void ShowMessages::notify(qv::state::NotificationLevel level, std::string text) {
  store_->notify(level, std::move(text));
}

void ShowMessages::set_path_for_audio_track(qv::state::comms::AudioTrackPathInfo) {
  ignored("audio_track_path");
}

void ShowMessages::select_adjacent_cue(int step) {
  qv::state::select_adjacent_cue(*store_, step);
  // The index is read after the move, so the event gives the resulting selection, even when the
  // step left it where it was.
  print_({{"event", "selected"}, {"index", store_->selected_cue.peek()}});
}

void ShowMessages::ignored(std::string_view kind) {
  print_({{"event", "message_ignored"}, {"message", kind}});
}

}  // namespace qvtool
