// The outputs of a show: the output reconcile loop opens the project's
// outputs on the audio hosts and keeps them matched to the devices for as
// long as the show runs, and the LTC inputs after them. Notices of outputs
// unavailable, ready and lost reach the store; a primary that dies hands
// over to its backup. While the loop runs, a write of the project that
// changes an output's driver or device wakes it (renames, volumes and EQ do
// not).
//
//   OutputLoop outputs(*store, hosts, scheduler, registries, timecode.input_reconcile());
//   co_await outputs.first_pass();   // UI task: the outputs open now are open
//   outputs.start(ui);               // then a pass every 3 s or on wake()
//   …
//   co_await outputs.stop();
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/audio/audio_host.h"
#include "playback/multiplex_manager.h"
#include "playback/reconcile.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "state/global_store.h"
#include "state/output_reconcile_loop.h"
#include "state/project_watch.h"
#include "state/show_registries.h"

namespace qv::show {

class OutputLoop {
 public:
  // Every reference must outlive this.
  OutputLoop(state::GlobalStore& store, platform::audio::Hosts& hosts,
             playback::Scheduler& scheduler, const state::ShowRegistries& registries,
             state::InputReconcile inputs, std::chrono::milliseconds quiet_after);
  OutputLoop(const OutputLoop&) = delete;
  OutputLoop& operator=(const OutputLoop&) = delete;

  // UI task. One pass: device lists, then the reconcile.
  runtime::Task<void> first_pass() { return loop_.run_once(); }
  // UI thread. Passes until stop(); its own first pass keeps what is open.
  void start(const runtime::Executor& ui);
  // Any thread. A pass now (a device came or went, the outputs changed).
  void wake() { loop_.wake(); }
  // UI thread. An open that outlasted its pass still runs, or its multiplex
  // waits for the pass that puts it in place.
  bool opens_pending() const { return loop_.opens_pending(); }
  runtime::Task<void> stop();  // UI task

 private:
  state::GlobalStore& store_;
  playback::DeviceOpener opener_;
  // Its own pool: an open that still hangs at the end is waited for here,
  // before the opener it calls goes away.
  runtime::BlockingPool pool_{2, "outputs"};
  state::OutputReconcileLoop loop_;
  std::optional<state::ProjectWatch<std::vector<state::OutputDevice>>> devices_watch_;
  LoopTask task_;
};

}  // namespace qv::show
