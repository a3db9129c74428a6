// One running show: everything the desktop program, the browser remote and
// `qvtool show` share below their windows or command line. The session owns
// the worker threads and the blocking pool, the audio hosts, the playback
// host over the store, the control and go-track tasks, what the show looks up
// by id (state::ShowRegistries: clocks, Art-Net lists, plug-in bridge
// instances, console queues, meter views), and the loops that
// keep the show running: output reconcile, the device watcher, playback
// tick, meters, timecode (clocks, Art-Net, LTC inputs, follower), console
// connections and the engine-to-UI messages.
//
//   auto store = state::GlobalStore::create(server, settings);
//   ShowSession session(store, ui_executor, {});   // one per process
//   co_await session.start();          // UI task
//   co_await state::go(*store, session.go_links());
//   co_await session.stop();           // UI task, before the session goes
//
// Start order: timecode (the clocks synced to the project's sources, so a
// GO at once finds its run source), engine messages, consoles, the plug-in
// bridge listener when asked for, meters, the outputs' first pass (awaited: what can open now is
// open when start returns), the reconcile loop, the device watcher (a device that comes or goes is
// announced and asks for a device refresh on the store's channel; a lost device's outputs are
// marked dead first, state/device_events.h), then the tick (TickStart::at_once starts it before the
// first pass).
//
// Stop order: the tick (no more loop replays or auto-starts), the engine
// messages (no more GOs from consoles and go tracks), timecode, the device
// watcher, the bridge listener, the reconcile loop, meters; then the control and go-track tasks
// still waiting are cancelled and awaited, the multiplexes closed (Virtual devices write their
// captures) and the consoles disconnected. The destructor joins the worker threads.
//
// UI thread, like the store. The store outlives the session.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "output/audio_multiplex.h"
#include "output/bridge_listener.h"
#include "output/device_watcher.h"
#include "platform/audio/audio_host.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "runtime/worker_threads.h"
#include "show/bridges.h"
#include "show/consoles.h"
#include "show/messages.h"
#include "show/meters.h"
#include "show/outputs.h"
#include "show/tick.h"
#include "show/timecode.h"
#include "state/follower_link.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/playback_link.h"
#include "state/show_control.h"
#include "state/show_registries.h"

namespace qv::show {

// When the tick starts: at once, or once the outputs' first pass is done,
// so that a cue auto-started at launch finds the project's outputs open.
enum class TickStart : std::uint8_t { at_once, after_first_output_pass };

struct SessionOptions {
  platform::audio::Hosts::Options hosts = {};
  ConsolePorts console_ports = {};
  TickStart tick_start = TickStart::at_once;
  // The plug-in bridge listener's address and port; none leaves it off.
  std::optional<output::BridgeListenerOptions> bridge_listener = std::nullopt;
  MeterViewing meter_viewing = MeterViewing::views;
  TimecodeObserver timecode_observer = {};
  TransportObserver transport_observer = {};
  std::size_t worker_threads = 2;    // control tracks, consoles
  std::size_t blocking_threads = 2;  // device lists, analyses
  // A GO's file opens and prefills, one per track at once up to this many:
  // half the cores, at least 2.
  std::size_t preparation_threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  // How long an output sounds nothing before its stream goes quiet.
  std::chrono::milliseconds output_quiet_after = output::AudioMultiplex::kQuietAfter;
};

class ShowSession {
 public:
  // UI thread. Makes the pools, hosts and links; starts nothing.
  ShowSession(std::shared_ptr<state::GlobalStore> store, runtime::Executor ui,
              SessionOptions options);
  // UI thread, after stop() completed (or when start() never ran).
  ~ShowSession();
  ShowSession(const ShowSession&) = delete;
  ShowSession& operator=(const ShowSession&) = delete;

  runtime::Task<void> start();  // UI task, once
  runtime::Task<void> stop();   // UI task, once
  // UI task, after start(): waits, at most `limit`, until the selected
  // cue's files are analysed (a GO is refused while one is, and an
  // analysis's end plans the cue anew) and the tick keeps the selected cue
  // and the one after it prepared as the store plans them now (a pass that
  // waits for its turn runs at once), so a GO of either takes its files
  // open and filled. Logged when the limit came first.
  runtime::Task<void> prepared(std::chrono::milliseconds limit);
  // What a start gives prepared() before it says it is ready.
  static constexpr std::chrono::milliseconds kStartPrepareLimit{3000};

  state::GlobalStore& store() { return *store_; }
  // Made with the session and gone after it; the windows get it as context.
  const std::shared_ptr<state::ShowRegistries>& registries() const { return registries_; }
  platform::audio::Hosts& hosts() { return hosts_; }
  playback::Scheduler& scheduler() { return scheduler_; }
  playback::PlaybackHost& playback_host() { return host_; }
  // The links of the store's GO and stop commands.
  state::GoLinks go_links() { return commands_.go_links(); }
  // The seam of the store's delete and automation commands.
  state::ShowControl& playback_control() { return control_; }
  // Go tracks' and the follower's play and stop.
  state::StoreCueCommands& cue_commands() { return commands_; }
  OutputLoop& outputs() { return outputs_; }

 private:
  void watch_devices();
  runtime::Task<void> cancel_track_tasks();
  runtime::Task<void> close_multiplexes();

  std::shared_ptr<state::GlobalStore> store_;
  runtime::Executor ui_;
  SessionOptions options_;
  // Before everything that holds a reference into it, so it goes last.
  std::shared_ptr<state::ShowRegistries> registries_;
  // The one scheduler: multiplexes, backup links, stop counters, the
  // playing-cue registry (mirrored into the store by host_).
  playback::Scheduler scheduler_;
  platform::audio::Hosts hosts_;
  runtime::WorkerThreads workers_;
  runtime::BlockingPool pool_;
  runtime::BlockingPool preparation_pool_;
  state::ControlTrackTasks track_tasks_;
  playback::PoolPreparer files_;
  state::StorePlayback host_;
  state::StoreCueCommands commands_;
  state::SchedulerLink control_;
  TimecodeLoops timecode_;
  OutputLoop outputs_;
  MeterLoop meters_;
  TickLoop tick_;
  EngineMessages messages_;
  BridgeListener bridges_;
  std::optional<Consoles> consoles_;
  std::optional<output::AudioDeviceWatcher> watcher_;
  LoopTask device_events_;
};

}  // namespace qv::show
