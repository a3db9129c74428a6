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

#include <cstddef>
#include <memory>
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

  // One tick. The remote-state channel's version moves only when the
  // snapshot's text differs from the last one published.
  void update_ui();

  void mark_finished(std::size_t index) override;
  // A UI task through playback::play from position 0.
  void play_from_start(std::size_t index) override;

 private:
  std::shared_ptr<GlobalStore> store_;
  playback::PlaybackHost& host_;
  playback::Scheduler& scheduler_;
  runtime::Executor ui_;
  GlobalRowPlayback rows_;
  CueTextMemo texts_;
  playback::PlaybackTick tick_;
};

// Wait playback::kTickPeriod, tick, repeat until `stop`. The period is
// therefore the wait plus the tick's own time. UI task.
runtime::Task<void> run_playback_tick(StoreTick& tick, std::stop_token stop);

}  // namespace qv::state
