// The playback tick of a show: every 50 ms on the UI executor it brings the
// registry's elapsed and remaining times up to date, ends finished cues,
// plays looping cues again and starts auto-start cues inside their
// time-of-day window (the local time, so a show run under faketime sees the
// faked hour); then the store's server flag and the remote snapshot.
//
//   TickLoop tick(store, host, scheduler, ui);
//   tick.start();
//   co_await tick.stop();
#pragma once

#include <memory>

#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "state/global_store.h"
#include "state/playback_tick_link.h"

namespace qv::show {

class TickLoop {
 public:
  // `host` must outlive this and the plays the tick starts.
  TickLoop(std::shared_ptr<state::GlobalStore> store, playback::PlaybackHost& host,
           playback::Scheduler& scheduler, runtime::Executor ui);

  void start();  // UI thread
  // UI task: the loop ends, then the keep-prepared pass that runs.
  runtime::Task<void> stop();
  // UI task: until the selected cue and the one after it are prepared as
  // the store plans them now (state::StoreTick::prepared).
  runtime::Task<runtime::Result<void>> prepared(std::stop_token stop) {
    return tick_.prepared(std::move(stop));
  }

 private:
  runtime::Executor ui_;
  state::StoreTick tick_;
  LoopTask loop_;
};

}  // namespace qv::show
