// The playback tick over the application store: the registry update, the
// timecode stops, loop replays and auto-starts of playback::PlaybackTick,
// then the store's server flag and the remote snapshot.
//
// It runs every 50 ms while something plays or a cue may start by itself.
// Otherwise a tick could change nothing but the snapshot, the server flag and
// what is kept prepared, so the loop sleeps until one of the snapshot's
// sources is written, the registry changes, the server thread ends or what
// the cues kept prepared were planned from changes, and ticks then, no sooner
// than 50 ms after the last tick: nothing reaches the windows or the remote
// later than at the 50 ms rate, and a show where nothing changes leaves the
// UI thread asleep.
//
// What is kept prepared is planned again only after the project, the
// settings or the selection was written (an output's opening and a file
// found again reach the project as its outputs' and tracks' flags) or a cue
// started or ended (a GO takes what was kept for it), a keep period after
// such a change and at most once a keep period: planning a 32-track cue
// copies each track, its waveform too, and checking it every half second
// kept an idle show busy.
//
//   StoreTick tick{store, host, scheduler, ui_executor};
//   runtime::spawn(ui_executor, [&](std::stop_token stop) { return run_playback_tick(tick, stop);
//   });
//
// UI thread. `host` (usually a StorePlayback over the same store) must
// outlive the tick and the plays it starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "playback/playback_tick.h"
#include "reactive/tracking.h"
#include "runtime/asio.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/remote_snapshot.h"
#include "state/row_playback_impl.h"

namespace qv::state {

class StoreTick final : public playback::TickActions {
 public:
  StoreTick(std::shared_ptr<GlobalStore> store, playback::PlaybackHost& host,
            playback::Scheduler& scheduler, runtime::Executor ui, playback::TickClock clock = {},
            std::chrono::steady_clock::duration keep_period = kKeepPreparedPeriod);
  ~StoreTick() override;
  StoreTick(const StoreTick&) = delete;
  StoreTick& operator=(const StoreTick&) = delete;

  // How often at most the selected cue and the one after it are checked
  // against what is kept prepared for them (`keep_period`), while what
  // they are planned from keeps changing.
  static constexpr std::chrono::milliseconds kKeepPreparedPeriod{500};

  // One tick. The snapshot is built again only when a source it read was
  // written since; the remote-state channel's version moves only when its
  // text differs from the last one published.
  void update_ui();
  // Whether the tick has work every period: a cue plays (or its tasks
  // still run) or one may auto-start.
  bool busy() const;
  // Whether a keep-prepared check waits for its turn (what it plans from
  // changed since the last one), and when that turn comes.
  bool keep_pending() const { return keep_stale_; }
  std::chrono::steady_clock::time_point next_keep() const { return next_keep_; }
  // Woken by a change the next tick must show (not by the tick's own writes).
  runtime::Notifier& changed() { return *changed_; }
  // Starts a keep-prepared pass if what it plans from changed since the
  // last one, unless one runs or the last began less than the keep period
  // ago.
  void keep_next_cues_prepared();
  // UI task, once the tick no longer runs: ends the pass in flight.
  runtime::Task<void> stop_keeping();
  // UI task: returns once the cues the tick keeps prepared are prepared as
  // the store plans them now; a pass waiting for its turn runs at once.
  // Error::cancelled when `stop` fires first.
  runtime::Task<runtime::Result<void>> prepared(std::stop_token stop);

  void mark_finished(std::size_t index) override;
  // A UI task through playback::play from position 0.
  void play_from_start(std::size_t index) override;
  void play_again(std::size_t index, playback::StopSnapshot ended_at) override;
  void play_next_pass(std::string cue_id) override;

 private:
  void mark_keep_stale();

  std::shared_ptr<GlobalStore> store_;
  playback::PlaybackHost& host_;
  playback::Scheduler& scheduler_;
  runtime::Executor ui_;
  GlobalRowPlayback rows_;
  CueTextMemo texts_;
  playback::PlaybackTick tick_;
  // The keep pass in flight, told by the pass itself as it ends (its task
  // still finishing then).
  struct KeepPass {
    bool running = false;
    runtime::Notifier ended;
  };
  std::optional<runtime::TaskHandle<void>> keeping_;
  std::shared_ptr<KeepPass> keep_pass_ = std::make_shared<KeepPass>();
  std::chrono::steady_clock::duration keep_period_;
  std::chrono::steady_clock::time_point next_keep_{};
  // Shared with the server thread's end call, which may come after the tick.
  std::shared_ptr<runtime::Notifier> changed_ = std::make_shared<runtime::Notifier>();
  bool ticking_ = false;              // inside update_ui: its own writes wake nothing
  bool snapshot_stale_ = true;        // a source of the last snapshot was written
  reactive::Observer sources_;        // what the last snapshot read
  bool keep_stale_ = true;            // what the last keep pass planned from changed
  reactive::Observer keep_sources_;   // the store values the last keep pass read
  std::vector<std::string> playing_;  // the registry's cue ids at the last tick
};

// Waits, ticks, repeats until `stop`: playback::kTickPeriod between the end
// of one tick and the next while the tick is busy, else until a change (or
// the turn of a keep-prepared check that waits for one), and never sooner
// than kTickPeriod after the last tick. UI task.
runtime::Task<void> run_playback_tick(StoreTick& tick, std::stop_token stop);

}  // namespace qv::state
