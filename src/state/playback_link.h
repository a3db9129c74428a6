// The scheduler's links upward, served by the application store: the
// project, settings and notifications of the store, the timecode clocks,
// and the control and go tracks, whose tasks play spawns through
// playback::TrackTasks because control sits above playback. The store's
// mirror of the scheduler's playing-cue registry is kept here too.
//
//   ControlTrackTasks tasks{workers, *store, registries.device_senders};
//   playback::PoolPreparer files{blocking_pool};
//   StorePlayback host{*store, scheduler, tasks, files, registries.clocks};
//   co_await playback::play(scheduler, host, index, std::nullopt, 0.0);
//
// UI thread, like the store.
#pragma once

#include <chrono>

#include "control/device_senders.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "timecode/clock.h"

namespace qv::state {

class ControlTrackTasks final : public playback::TrackTasks {
 public:
  // Tasks run on `workers`; control tracks for consoles queue their bytes in
  // `senders`, go tracks post their action on the store's engine-to-UI
  // channel. The references must outlive the tasks.
  ControlTrackTasks(runtime::Executor workers, GlobalStore& store, control::DeviceSenders& senders);

  playback::TrackTask spawn_control_track(const model::ControlTrack& track,
                                          std::chrono::nanoseconds start) override;
  playback::TrackTask spawn_go_track(const model::GoTrack& track,
                                     std::chrono::nanoseconds start) override;

 private:
  runtime::Executor workers_;
  GlobalStore& store_;
  control::DeviceSenders& senders_;
};

class StorePlayback final : public playback::PlaybackHost {
 public:
  // Every reference must outlive this; `clocks` are the run sources a
  // stopped cue lets go of. From now until this goes, every change of
  // `scheduler`'s registry is copied into store.cue_manager, the mirror the
  // windows read: its cues and tracks, not the task handles.
  StorePlayback(GlobalStore& store, playback::Scheduler& scheduler, playback::TrackTasks& tasks,
                playback::TrackPreparer& files, timecode::ClockRegistry& clocks);
  ~StorePlayback() override;
  StorePlayback(const StorePlayback&) = delete;
  StorePlayback& operator=(const StorePlayback&) = delete;

  const model::Project& project() const override;
  const project::Settings& settings() const override;
  void notify(playback::NoticeLevel level, std::string text) override;
  void stop_run_source(std::string_view source_id, std::string_view cue_id) override;
  playback::TrackTasks& track_tasks() override;
  playback::TrackPreparer& preparer() override;

 private:
  GlobalStore& store_;
  playback::Scheduler& scheduler_;
  playback::TrackTasks& tasks_;
  playback::TrackPreparer& files_;
  timecode::ClockRegistry& clocks_;
};

}  // namespace qv::state
