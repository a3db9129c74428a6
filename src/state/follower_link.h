// The timecode follower and the go-track actions over the application store
// and the scheduler: what each asks of the store, done by the store's
// unguarded play and stop commands and its selection.
//
//   StoreCueCommands commands{store, host, scheduler, clocks};   // host: the StorePlayback
//   StoreFollowedShow followed{store, commands};
//   co_spawn(ui, follow_timecode(followed, clocks, bindings_changed, stop), detached);
//   co_spawn(ui, dispatch_go_track(commands, clocks, go), detached);
//
// UI thread. Both objects must outlive the tasks they start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "model/fade_curve.h"
#include "playback/playback_host.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/go_track_actions.h"
#include "state/row_playback_impl.h"
#include "state/timecode_follower.h"
#include "timecode/clock.h"

namespace qv::state {

class StoreCueCommands final : public GoTrackCommands {
 public:
  StoreCueCommands(std::shared_ptr<GlobalStore> store, playback::PlaybackHost& host,
                   playback::Scheduler& scheduler, timecode::ClockRegistry& clocks);

  const model::Project& project() const override;
  const model::RowPlayback& playback() const override;
  // The store's play: played mark, shuffle, the cue's own timecode; no
  // guard and no selection move.
  runtime::Task<void> play_cue(std::size_t index, double start_fraction) override;
  // The scheduler's: each stop under its lock; a cue that is gone is
  // reported by the stop.
  ShowControl& control() override;
  void select_cue(std::size_t index) override;
  void raise_go_select_seq() override;

  // For the store's other commands (the console's GO and stop-all, the
  // guarded GO and the stops of the harness and the windows).
  GoLinks go_links();

 private:
  std::shared_ptr<GlobalStore> store_;
  SchedulerLink scheduler_;
  GlobalRowPlayback row_playback_;
  timecode::ClockRegistry& clocks_;
};

class StoreFollowedShow final : public FollowedShow {
 public:
  // Plays and stops through `commands`.
  StoreFollowedShow(std::shared_ptr<GlobalStore> store, GoTrackCommands& commands);

  const model::Project& project() const override;
  // Out-of-range indexes are ignored.
  void set_finished(std::size_t index, bool finished) override;
  // The setting, held to 0 .. 2^32-1.
  std::uint32_t timecode_seek_frames() const override;
  const model::RowPlayback& playback() const override;
  runtime::Task<void> restart_cue(std::size_t index, double start_fraction) override;
  ShowControl& control() override;

 private:
  std::shared_ptr<GlobalStore> store_;
  GoTrackCommands& commands_;
};

}  // namespace qv::state
