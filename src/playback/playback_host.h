// What the scheduler needs from the layers above it. Playback sits below the
// application store, the timecode clocks and the control and go tracks, so
// each is reached through an interface that the store side implements
// (state/playback_link.h) and that tests fake.
//
// Every method runs on the UI thread, inside the caller's task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "model/project.h"
#include "model/track.h"
#include "output/track_preparation.h"
#include "playback/cue_manager.h"
#include "playback/prepared_ahead.h"
#include "project/settings.h"
#include "runtime/task.h"

namespace qv::playback {

enum class NoticeLevel : std::uint8_t { info = 0, warning = 1, error = 2 };

// Starts the tasks of control and go tracks. Each task waits `start` from
// its spawn, then acts; aborting its handle first does nothing.
class TrackTasks {
 public:
  virtual ~TrackTasks() = default;
  virtual TrackTask spawn_control_track(const model::ControlTrack& track,
                                        std::chrono::nanoseconds start) = 0;
  virtual TrackTask spawn_go_track(const model::GoTrack& track, std::chrono::nanoseconds start) = 0;
};

// Opens and prefills one audio track for a multiplex at `rate_hz`. None when
// the track cannot be prepared (already logged). `stop` abandons the wait.
class TrackPreparer {
 public:
  virtual ~TrackPreparer() = default;
  // `request` stays valid until the task completes.
  virtual runtime::Task<std::optional<output::PreparedTrack>> prepare(
      const output::TrackRequest& request, std::uint32_t rate_hz, std::stop_token stop) = 0;
  // The file's size and modification time; none when it cannot be read.
  // One stat: cheap enough for the UI thread, and a GO must not queue it
  // behind preparations on a pool.
  virtual std::optional<FileStamp> file_stamp(const std::string& path) = 0;
};

// The real preparer: output::create_pending_track on a blocking pool.
class PoolPreparer final : public TrackPreparer {
 public:
  explicit PoolPreparer(runtime::BlockingPool& pool) : pool_(pool) {}
  runtime::Task<std::optional<output::PreparedTrack>> prepare(const output::TrackRequest& request,
                                                              std::uint32_t rate_hz,
                                                              std::stop_token stop) override;
  std::optional<FileStamp> file_stamp(const std::string& path) override;

 private:
  runtime::BlockingPool& pool_;
};

class PlaybackHost {
 public:
  virtual ~PlaybackHost() = default;

  virtual const model::Project& project() const = 0;
  virtual const project::Settings& settings() const = 0;
  virtual void notify(NoticeLevel level, std::string text) = 0;
  // Stops the timecode source the cue runs, unless another cue owns it.
  virtual void stop_run_source(std::string_view source_id, std::string_view cue_id) = 0;
  virtual TrackTasks& track_tasks() = 0;
  virtual TrackPreparer& preparer() = 0;
};

}  // namespace qv::playback
