// The meter loop of a show: the rows land in the store's `device_meters`
// and clip notices among its notifications. It passes every 50 ms while a
// meter view is open and every 500 ms otherwise; a show without windows
// that reads the meters counts itself as a viewer.
//
//   MeterLoop meters(*store, hosts, scheduler, viewers, MeterViewing::always);
//   meters.start(ui);
//   co_await meters.stop();
#pragma once

#include <cstdint>

#include "platform/audio/audio_host.h"
#include "playback/meter_loop.h"
#include "playback/multiplex_manager.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "show/loop_task.h"
#include "state/global_store.h"
#include "state/meter_link.h"

namespace qv::show {

// Who makes the loop pass fast: the windows' meter views as they open and
// close, or this loop itself for as long as it runs.
enum class MeterViewing : std::uint8_t { views, always };

class MeterLoop {
 public:
  // Every reference must outlive this.
  MeterLoop(state::GlobalStore& store, platform::audio::Hosts& hosts,
            playback::Scheduler& scheduler, playback::MeterViewers& viewers, MeterViewing viewing);
  ~MeterLoop();
  MeterLoop(const MeterLoop&) = delete;
  MeterLoop& operator=(const MeterLoop&) = delete;

  void start(const runtime::Executor& ui);  // UI thread
  runtime::Task<void> stop();               // UI task

 private:
  playback::Scheduler& scheduler_;
  playback::MeterViewers& viewers_;
  state::StoreMeters sink_;
  MeterViewing viewing_;
  bool counted_ = false;
  LoopTask task_;
};

}  // namespace qv::show
