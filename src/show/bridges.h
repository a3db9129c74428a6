// The plug-in bridge listener of a show: "VST Bridge" instances announcing
// themselves on the network reach the store's bridge devices, come and go
// with a notice, have their outputs marked dead (scheduler locked; the
// tracks they played go on on their backups) when they fall silent, and
// wake the output reconcile. The extra latency per
// instance is the settings' at start.
//
//   BridgeListener bridges(*store, scheduler, registries.bridges, [&] { outputs.wake(); });
//   bridges.start(ui, {});   // every address, port 27413
//   co_await bridges.stop();
#pragma once

#include <functional>

#include "output/bridge_listener.h"
#include "playback/multiplex_manager.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "state/global_store.h"

namespace qv::show {

class BridgeListener {
 public:
  // Every reference must outlive this.
  BridgeListener(state::GlobalStore& store, playback::Scheduler& scheduler,
                 output::BridgeRegistry& registry, std::function<void()> wake_reconcile);

  void start(const runtime::Executor& ui, output::BridgeListenerOptions options);  // UI thread
  runtime::Task<void> stop() { return task_.stop(); }                              // UI task

 private:
  output::BridgeListenerHooks hooks();

  state::GlobalStore& store_;
  playback::Scheduler& scheduler_;
  output::BridgeRegistry& registry_;
  std::function<void()> wake_reconcile_;
  LoopTask task_;
};

}  // namespace qv::show
