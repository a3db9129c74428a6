// The timecode side of a show: the clocks and Art-Net lists kept matched to
// the project's timecode sources (at start and after every write of the
// project that changes them, which also wakes the output reconcile, so the
// LTC inputs it reconciles after the outputs follow at once), the Art-Net
// receive and send threads, the LTC inputs, and the trigger follower, whose
// starts and stops go through the store's commands.
//
//   TimecodeLoops timecode(store, commands, hosts, ui, clocks, lists, observer,
//                          [&] { outputs.wake(); });
//   OutputLoop outputs(…, timecode.input_reconcile());   // a pass reopens the inputs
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
#include "reactive/tracking.h"
#include "runtime/asio.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "state/follower_link.h"
#include "state/global_store.h"
#include "state/go_track_actions.h"
#include "state/output_reconcile_loop.h"
#include "state/project_watch.h"
#include "state/timecode_sync.h"
#include "timecode/artnet.h"
#include "timecode/clock.h"
#include "timecode/ltc_input.h"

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
  // `wake_reconcile` wakes the output reconcile after the sources changed.
  TimecodeLoops(std::shared_ptr<state::GlobalStore> store, state::GoTrackCommands& commands,
                platform::audio::Hosts& hosts, runtime::Executor ui,
                timecode::ClockRegistry& clocks, timecode::artnet::Lists& lists,
                TimecodeObserver observer, std::function<void()> wake_reconcile);
  ~TimecodeLoops();
  TimecodeLoops(const TimecodeLoops&) = delete;
  TimecodeLoops& operator=(const TimecodeLoops&) = delete;

  // UI thread. Syncs the clocks and watches the sources, then starts the
  // Art-Net threads and the follower.
  void start();
  // UI task. The follower and the watch end; the Art-Net threads stop.
  runtime::Task<void> stop();

  // The LTC input reconcile for the output reconcile loop. Its job holds
  // the inputs, which close once this and the last job are gone.
  state::InputReconcile input_reconcile() const;

 private:
  class ObservedShow;

  std::shared_ptr<state::GlobalStore> store_;
  runtime::Executor ui_;
  timecode::ClockRegistry& clocks_;
  timecode::artnet::Lists& lists_;
  state::StoreFollowedShow followed_;
  std::unique_ptr<ObservedShow> observed_;
  std::function<void()> wake_reconcile_;
  std::optional<state::TimecodeSourcesWatch> sources_watch_;
  std::optional<timecode::artnet::Receiver> artnet_in_;
  std::optional<timecode::artnet::Sender> artnet_out_;
  // Shared with the reconcile job, which may still run on the pool when the
  // show ends.
  std::shared_ptr<timecode::LtcInputs> ltc_inputs_;
  // Wakes the follower, which sleeps while no cue is bound, when a write
  // binds or frees one.
  runtime::Notifier bindings_changed_;
  std::optional<state::ProjectWatch<bool>> bindings_watch_;
  LoopTask follower_;
};

}  // namespace qv::show
