// The engine-to-UI message loop of a headless show: go tracks carry out
// their actions through the store's commands, notifications go to the
// store, a console's stop-all stops every unlocked cue, its GO plays the
// selected cue through the guarded GO and its next and previous move the
// selection, each printed:
//   {"event":"transport","action":"go","accepted":BOOL}
//   {"event":"selected","index":N}
// Messages a headless show has nothing for (a device refresh, a reconcile
// wake-up, an audio file's new path) are printed:
//   {"event":"message_ignored","message":KIND}
//
//   ShowMessages messages(store, commands, host, ui.get_executor(), print);
//   …
//   messages.stop();
//   while (!messages.done()) ui.run_one();
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "runtime/asio.h"
#include "state/engine_messages.h"
#include "state/follower_link.h"
#include "state/global_store.h"

namespace qvtool {

class ShowMessages final : public qv::state::EngineMessageActions {
 public:
  using Print = std::function<void(const nlohmann::json&)>;

  // UI thread. Takes the store's receiver and starts the loop on `ui`.
  // Every reference must outlive this.
  ShowMessages(std::shared_ptr<qv::state::GlobalStore> store, qv::state::StoreCueCommands& commands,
               qv::runtime::Executor ui, Print print);
  ShowMessages(const ShowMessages&) = delete;
  ShowMessages& operator=(const ShowMessages&) = delete;

  // UI thread. Ends the loop at its next wait; actions already started run on.
  void stop() { stop_.request_stop(); }
  bool done() const { return !running_; }

  qv::runtime::Task<void> refresh_audio_devices() override;
  qv::runtime::Task<void> dispatch_go_track(qv::model::GoTrack track) override;
  qv::runtime::Task<void> play_selected_cue() override;
  qv::runtime::Task<void> stop_all_cues() override;
  void wake_reconcile() override;
  void notify(qv::state::NotificationLevel level, std::string text) override;
  void set_path_for_audio_track(qv::state::comms::AudioTrackPathInfo info) override;
  void select_adjacent_cue(int step) override;

 private:
  void ignored(std::string_view kind);

  std::shared_ptr<qv::state::GlobalStore> store_;
  qv::state::StoreCueCommands& commands_;
  Print print_;
  std::stop_source stop_;
  bool running_ = true;
};

}  // namespace qvtool
