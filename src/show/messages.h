// The engine-to-UI message loop of a show: go tracks carry out their
// actions through the store's commands; a device refresh lists the audio
// devices again and wakes the output reconcile loop; a new path for an
// audio track starts its analysis; notifications go to the store; a
// console's stop-all stops every unlocked cue, its GO plays the selected cue
// through the guarded GO and its next and previous move the selection; a
// browser remote's action is carried out and answered.
//
//   EngineMessages messages(links, observer);
//   messages.start(ui);
//   co_await messages.stop();
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio_host.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "show/outputs.h"
#include "state/engine_messages.h"
#include "state/follower_link.h"
#include "state/global_store.h"
#include "timecode/clock.h"

namespace qv::show {

// Told what the console's transport did. UI thread. Either may be empty.
struct TransportObserver {
  std::function<void(bool accepted)> on_go;
  std::function<void(std::size_t selected)> on_select;
};

// What the actions work on; every reference outlives the loop.
struct MessageLinks {
  std::shared_ptr<state::GlobalStore> store;
  state::StoreCueCommands& commands;
  OutputLoop& outputs;
  platform::audio::Hosts& hosts;
  runtime::BlockingPool& pool;
  timecode::ClockRegistry& clocks;
  runtime::Executor ui;
};

class EngineMessages final : public state::EngineMessageActions {
 public:
  EngineMessages(MessageLinks links, TransportObserver observer);
  EngineMessages(const EngineMessages&) = delete;
  EngineMessages& operator=(const EngineMessages&) = delete;

  // UI thread. Takes the store's receiver and starts the loop.
  void start();
  // UI task. Ends the loop at its next wait; actions already started run on.
  runtime::Task<void> stop() { return loop_.stop(); }

  runtime::Task<void> refresh_audio_devices() override;
  runtime::Task<void> dispatch_go_track(model::GoTrack track) override;
  runtime::Task<void> play_selected_cue() override;
  runtime::Task<void> stop_all_cues() override;
  runtime::Task<void> handle_remote_action(state::RemoteAction action,
                                           state::comms::RemoteReply reply) override;
  void wake_reconcile() override;
  void notify(state::NotificationLevel level, std::string text) override;
  void set_path_for_audio_track(state::comms::AudioTrackPathInfo info) override;
  void select_adjacent_cue(int step) override;
  void server_failed(std::string failure) override;

 private:
  MessageLinks links_;
  TransportObserver observer_;
  LoopTask loop_;
};

}  // namespace qv::show
