// The scheduler's links upward, served by the application store: the
// project, settings, notifications and playing-cue registry of the store,
// the timecode clocks, and the control and go tracks, whose tasks play
// spawns through playback::TrackTasks because control sits above playback.
//
//   ControlTrackTasks tasks{workers, *store, registries.device_senders};
//   playback::PoolPreparer files{blocking_pool};
//   StorePlayback host{*store, tasks, files, registries.clocks};
//   co_await playback::play(scheduler, host, index, std::nullopt, 0.0);
//
// UI thread, like the store.
#pragma once

#include <chrono>
#include <functional>

#include "control/device_senders.h"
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
  // stopped cue lets go of.
  StorePlayback(GlobalStore& store, playback::TrackTasks& tasks, playback::TrackPreparer& files,
                timecode::ClockRegistry& clocks);

  const model::Project& project() const override;
  const project::Settings& settings() const override;
  const playback::CueManager& registry() const override;
  void write_registry(const std::function<void(playback::CueManager&)>& change) override;
  void notify(playback::NoticeLevel level, std::string text) override;
  void stop_run_source(std::string_view source_id, std::string_view cue_id) override;
  playback::TrackTasks& track_tasks() override;
  playback::TrackPreparer& preparer() override;

 private:
  GlobalStore& store_;
  playback::TrackTasks& tasks_;
  playback::TrackPreparer& files_;
  timecode::ClockRegistry& clocks_;
};

}  // namespace qv::state
