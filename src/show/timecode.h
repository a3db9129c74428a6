// The timecode side of a show: the clocks and Art-Net lists kept matched to
// the project's timecode sources (at start and whenever a write of the
// project changes them), the Art-Net receive and send threads, the LTC
// inputs opened on the blocking pool and reconciled every 3 s (so a stalled
// or failed input is reopened), and the trigger follower, whose starts and
// stops go through the store's commands.
//
//   TimecodeLoops timecode(store, commands, hosts, pool, ui, clocks, lists, observer);
//   timecode.start();
//   co_await timecode.stop();
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/timecode_source.h"
#include "platform/audio/audio_host.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "state/follower_link.h"
#include "state/global_store.h"
#include "state/go_track_actions.h"
#include "timecode/artnet.h"
#include "timecode/clock.h"
#include "timecode/ltc_input.h"
#include "ui/core/tracking.h"

namespace qv::show {

// Told of each start and stop the follower asks for, before it is carried
// out. UI thread. Either may be empty.
struct TimecodeObserver {
  std::function<void(std::size_t index, double start_fraction)> on_start;
  std::function<void(std::size_t index)> on_stop;
};

class TimecodeLoops {
 public:
  // UI thread. Every reference must outlive this.
  TimecodeLoops(std::shared_ptr<state::GlobalStore> store, state::GoTrackCommands& commands,
                platform::audio::Hosts& hosts, runtime::BlockingPool& pool, runtime::Executor ui,
                timecode::ClockRegistry& clocks, timecode::artnet::Lists& lists,
                TimecodeObserver observer);
  ~TimecodeLoops();
  TimecodeLoops(const TimecodeLoops&) = delete;
  TimecodeLoops& operator=(const TimecodeLoops&) = delete;

  // UI thread. Syncs the clocks, then starts the Art-Net threads, the LTC
  // inputs and the follower.
  void start();
  // UI task. The follower and the LTC reconcile end; the inputs close.
  runtime::Task<void> stop();

 private:
  class ObservedShow;
  void sync_sources();
  runtime::Task<void> reconcile_ltc_inputs(std::stop_token stop);

  std::shared_ptr<state::GlobalStore> store_;
  runtime::BlockingPool& pool_;
  runtime::Executor ui_;
  timecode::ClockRegistry& clocks_;
  timecode::artnet::Lists& lists_;
  state::StoreFollowedShow followed_;
  std::unique_ptr<ObservedShow> observed_;
  std::vector<model::TimecodeSource> synced_;  // as the clocks were last synced
  std::optional<ui::core::Observer> sources_observer_;
  runtime::Notifier sources_changed_;
  std::optional<timecode::artnet::Receiver> artnet_in_;
  std::optional<timecode::artnet::Sender> artnet_out_;
  // Shared with the reconcile job, which may still run on the pool when the
  // show ends.
  std::shared_ptr<timecode::LtcInputs> ltc_inputs_;
  LoopTask follower_;
  LoopTask ltc_;
};

}  // namespace qv::show
