// The playback tick over the application store: the registry update, the
// timecode stops, loop replays and auto-starts of playback::PlaybackTick,
// then the store's server flag and the remote snapshot.
//
//   StoreTick tick{store, host, scheduler, ui_executor};
//   runtime::spawn(ui_executor, [&](std::stop_token stop) { return run_playback_tick(tick, stop);
//   });
//
// UI thread. `host` (usually a StorePlayback over the same store) must
// outlive the tick and the plays it starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "playback/playback_tick.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/remote_snapshot.h"
#include "state/row_playback_impl.h"

namespace qv::state {

class StoreTick final : public playback::TickActions {
 public:
  StoreTick(std::shared_ptr<GlobalStore> store, playback::PlaybackHost& host,
            playback::Scheduler& scheduler, runtime::Executor ui, playback::TickClock clock = {});
  ~StoreTick() override;
  StoreTick(const StoreTick&) = delete;
  StoreTick& operator=(const StoreTick&) = delete;

  // How often at most the selected cue and the one after it are checked
  // against what is kept prepared for them.
  static constexpr std::chrono::milliseconds kKeepPreparedPeriod{500};

  // One tick. The remote-state channel's version moves only when the
  // snapshot's text differs from the last one published.
  void update_ui();
  // Starts a keep-prepared pass unless one runs or the last began less than
  // kKeepPreparedPeriod ago.
  void keep_next_cues_prepared();
  // UI task, once the tick no longer runs: ends the pass in flight.
  runtime::Task<void> stop_keeping();

  void mark_finished(std::size_t index) override;
  // A UI task through playback::play from position 0.
  void play_from_start(std::size_t index) override;
  void play_next_pass(std::string cue_id) override;

 private:
  std::shared_ptr<GlobalStore> store_;
  playback::PlaybackHost& host_;
  playback::Scheduler& scheduler_;
  runtime::Executor ui_;
  GlobalRowPlayback rows_;
  CueTextMemo texts_;
  playback::PlaybackTick tick_;
  std::optional<runtime::TaskHandle<void>> keeping_;
  std::chrono::steady_clock::time_point next_keep_{};
};

// Wait playback::kTickPeriod, tick, repeat until `stop`. The period is
// therefore the wait plus the tick's own time. UI task.
runtime::Task<void> run_playback_tick(StoreTick& tick, std::stop_token stop);

}  // namespace qv::state
