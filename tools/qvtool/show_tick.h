// The playback tick of a headless show, run as the main window runs it:
// every 50 ms on the UI executor it brings the registry's elapsed and
// remaining times up to date, ends finished cues, plays looping cues again
// and starts auto-start cues inside their time-of-day window (the local
// time, so a show run under faketime sees the faked hour).
//
//   ShowTick tick(store, host, ui.get_executor(), [&] { return outputs_open; });
//   …
//   tick.stop();
//   while (!tick.done()) ui.run_one();
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "playback/playback_host.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/playback_tick_link.h"

namespace qvtool {

class ShowTick {
 public:
  // The first tick waits until `ready` holds: a cue auto-started at launch
  // must find the project's outputs open. `host` must outlive this.
  ShowTick(std::shared_ptr<qv::state::GlobalStore> store, qv::playback::PlaybackHost& host,
           qv::runtime::Executor ui, std::function<bool()> ready);

  // UI thread. The loop ends at its next wait; done() tells when it has.
  void stop() { stop_.request_stop(); }
  bool done() const { return *done_; }

 private:
  qv::runtime::Task<void> run(std::stop_token stop);

  qv::state::StoreTick tick_;
  std::function<bool()> ready_;
  std::stop_source stop_;
  std::shared_ptr<bool> done_ = std::make_shared<bool>(false);
};

}  // namespace qvtool
