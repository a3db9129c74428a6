// Keeps the open outputs and LTC inputs matched to the project for as long
// as it runs: a pass at once, then one every 3 s or as soon as something
// wakes it (a device change, an edit of the project's output devices or
// timecode sources, a plug-in bridge instance coming or going, a device
// that opened after its pass stopped waiting for it). A wake-up
// that comes during a pass is kept: the wait after it ends at once. The
// hosts' own change reports also wake it. A pass first reads the machine's
// device lists again when a host reported a change since the last reading
// (or cannot report one, or the last reading missed a host) and stores them
// when they changed, so the pass itself sees a device that came or went; an
// idle show asks the sound server nothing. Then it
// runs the reconcile on what the store holds and writes what it found into
// the outputs and audio tracks (state/output_status_link.h); last it hands a
// copy of the project's timecode sources to the LTC input reconcile on the
// blocking pool, whose failure is left to the next pass. Notices go to the
// store's notifications.
//
//   playback::DeviceOpener opener(hosts, registries.bridges, output::AudioMultiplex::kQuietAfter);
//   OutputReconcileLoop loop(*store, hosts, pool, opener, scheduler, registries.bridges,
//                            registries.clocks,
//                            [inputs](auto sources) { inputs->reconcile(std::move(sources)); });
//   co_spawn(ui, loop.run(stop), detached);
//   loop.wake();   // any thread, e.g. after the project's outputs changed
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "output/bridge_registry.h"
#include "output/device_watcher.h"
#include "platform/audio/audio_host.h"
#include "playback/multiplex_manager.h"
#include "playback/reconcile.h"
#include "runtime/blocking_pool.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/output_status_link.h"
#include "timecode/clock.h"

namespace qv::state {

inline constexpr std::chrono::seconds kReconcileInterval{3};

// Opens and closes the LTC inputs for the sources given. Blocking-pool thread.
using InputReconcile = std::function<void(std::vector<model::TimecodeSource>)>;

// What the open outputs depend on: each output's driver type and device, in
// project order. Names, volumes, EQ and channels are not part of it.
struct OutputDevice {
  std::string type;
  std::string device;
  friend bool operator==(const OutputDevice&, const OutputDevice&) = default;
};
std::vector<OutputDevice> output_devices(const model::Project& project);

class OutputReconcileLoop {
 public:
  // Every reference must outlive the loop and every open job it started.
  // `bridges` lists the plug-in instances to open, `clocks` give the LTC
  // outputs their sources. Without `inputs` a pass ends after the outputs.
  OutputReconcileLoop(GlobalStore& store, platform::audio::Hosts& hosts,
                      runtime::BlockingPool& pool, playback::MultiplexOpener& opener,
                      playback::Scheduler& sched, const output::BridgeRegistry& bridges,
                      const timecode::ClockRegistry& clocks, InputReconcile inputs = {});
  OutputReconcileLoop(const OutputReconcileLoop&) = delete;
  OutputReconcileLoop& operator=(const OutputReconcileLoop&) = delete;

  // Any thread. Ends the loop's current wait, or the next one when a pass is
  // under way, so a change made during a pass is never missed.
  void wake() { wake_.notify_one(); }

  // UI thread. One pass: device lists, the outputs, then the LTC inputs;
  // `stop` ends the wait for the inputs.
  runtime::Task<void> run_once(std::stop_token stop = {});
  // UI thread. Passes until `stop` fires, `interval` apart at most.
  runtime::Task<void> run(std::stop_token stop,
                          std::chrono::steady_clock::duration interval = kReconcileInterval);

  // Device key → open at the end of the last pass, for the keys then wanted.
  const std::map<std::string, bool, std::less<>>& statuses() const {
    return reconciler_.statuses();
  }
  // True while an output's open outlasted its pass and has not been put in
  // place yet (a device opened late wakes the loop for that).
  bool opens_pending() const { return reconciler_.opens_pending(); }

 private:
  runtime::Task<void> refresh_device_lists();

  GlobalStore& store_;
  platform::audio::Hosts& hosts_;
  runtime::BlockingPool& pool_;
  const output::BridgeRegistry& bridges_;
  InputReconcile inputs_;
  runtime::Notifier wake_;
  // Set by the hosts' change reports (any thread), taken by the next reading.
  std::atomic<bool> lists_stale_{true};
  // Used by one pass's pool job at a time; released before what its calls touch.
  output::HostWatches watches_;
  playback::OutputReconciler reconciler_;
  OutputStatusReport status_;  // each pass ends with its report
};

}  // namespace qv::state
