#include "state/playback_tick_link.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "playback/multiplex_manager.h"
#include "playback/play.h"
#include "runtime/timer.h"
#include "state/remote_snapshot.h"

namespace qv::state {

StoreTick::StoreTick(std::shared_ptr<GlobalStore> store, playback::PlaybackHost& host,
                     playback::Scheduler& scheduler, runtime::Executor ui,
                     playback::TickClock clock, std::chrono::steady_clock::duration keep_period)
    : store_(std::move(store)),
      host_(host),
      scheduler_(scheduler),
      ui_(std::move(ui)),
      rows_(store_),
      tick_(scheduler_, host_, *this, std::move(clock)),
      keep_period_(keep_period),
      sources_([this] {
        snapshot_stale_ = true;
        if (!ticking_) changed_->notify_one();
      }),
      keep_sources_([this] {
        mark_keep_stale();
        if (!ticking_) changed_->notify_one();
      }) {}

StoreTick::~StoreTick() {
  if (keeping_) keeping_->abort();
}

bool StoreTick::busy() const {
  const playback::CueManager& registry = scheduler_.registry;
  if (!registry.cues.empty() || !registry.tracks.empty() || !registry.tasks.empty()) return true;
  return std::ranges::any_of(store_->project.peek().cues,
                             [](const model::Cue& cue) { return cue.autoplay; });
}

void StoreTick::update_ui() {
  ticking_ = true;
  tick_.run();
  // A GO takes what was kept for its cue; an ended cue may be wanted again.
  const auto& cues = scheduler_.registry.cues;
  if (!std::ranges::equal(cues, playing_, {},
                          [](const auto& cue) -> const std::string& { return cue.first; })) {
    playing_.clear();
    for (const auto& [id, entry] : cues) playing_.push_back(id);
    mark_keep_stale();
  }
  keep_next_cues_prepared();

  // Written only on a change: the bottom bar re-renders on every write. The
  // end of the server thread (a server restarted since is another) wakes the
  // next tick.
  const bool running =
      store_->server_handle.when_finished([changed = changed_] { changed->notify_one(); });
  if (running != store_->server_running.peek()) store_->server_running.set(running);

  // Stored even without a browser connected, for the next one to read.
  if (snapshot_stale_) {
    snapshot_stale_ = false;
    std::string text;
    sources_.run([&] { text = to_json(remote_snapshot(*store_, rows_, &texts_)); });
    store_->remote_state_tx.send(std::move(text));
  }
  ticking_ = false;
}

void StoreTick::mark_keep_stale() {
  // A keep period after the change: a GO moves the selection and starts its
  // cue, and its own opens and fills come first.
  if (!keep_stale_) {
    next_keep_ = std::max(next_keep_, std::chrono::steady_clock::now() + keep_period_);
  }
  keep_stale_ = true;
}

void StoreTick::keep_next_cues_prepared() {
  if (!keep_stale_) return;
  if (keeping_ && !keeping_->is_finished()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_keep_) return;
  next_keep_ = now + keep_period_;
  keep_stale_ = false;
  // What the pass plans from (through the host, which reads the same
  // store): a write to any of them marks it stale again.
  std::size_t selected = 0;
  keep_sources_.run([&] {
    selected = store_->selected_cue.get();
    (void)store_->project.get();
    (void)store_->settings.get();
  });
  keep_pass_->running = true;
  keeping_ = runtime::spawn(
      ui_,
      [&host = host_, &scheduler = scheduler_, selected,
       pass = keep_pass_](std::stop_token stop) -> runtime::Task<void> {
        auto keeping = playback::keep_prepared(scheduler, host, {selected, selected + 1}, stop);
        co_await std::move(keeping);
        pass->running = false;
        pass->ended.notify_one();
      });
}

runtime::Task<runtime::Result<void>> StoreTick::prepared(std::stop_token stop) {
  for (;;) {
    if (!keep_pass_->running) {
      if (!keep_stale_) co_return runtime::Result<void>{};
      next_keep_ = std::chrono::steady_clock::now();
      keep_next_cues_prepared();
    }
    // A pass that told its end while its task still finishes starts no
    // other: the next look comes a tick later.
    auto waiting = runtime::with_timeout(
        playback::kTickPeriod,
        [pass = keep_pass_](std::stop_token wait) { return pass->ended.notified(wait); }, stop);
    const auto woke = co_await std::move(waiting);
    if (!woke && woke.error() != runtime::Error::timed_out) co_return woke;
  }
}

runtime::Task<void> StoreTick::stop_keeping() {
  if (!keeping_) co_return;
  keeping_->abort();
  auto joining = keeping_->join();
  (void)co_await std::move(joining);
  keeping_.reset();
}

void StoreTick::mark_finished(std::size_t index) {
  store_->project.update([index](model::Project& project) {
    if (index < project.cues.size()) project.cues[index].finished = true;
  });
}

void StoreTick::play_from_start(std::size_t index) {
  runtime::spawn(
      ui_, [&host = host_, &scheduler = scheduler_, index](std::stop_token) -> runtime::Task<void> {
        auto playing = playback::play(scheduler, host, index, std::nullopt, 0.0);
        co_await std::move(playing);
      });
}

void StoreTick::play_again(std::size_t index, playback::StopSnapshot ended_at) {
  runtime::spawn(ui_,
                 [&host = host_, &scheduler = scheduler_, index,
                  ended_at](std::stop_token) -> runtime::Task<void> {
                   auto playing = playback::play_again(scheduler, host, index, ended_at);
                   co_await std::move(playing);
                 });
}

void StoreTick::play_next_pass(std::string cue_id) {
  runtime::spawn(ui_,
                 [&host = host_, &scheduler = scheduler_,
                  cue_id = std::move(cue_id)](std::stop_token) -> runtime::Task<void> {
                   auto playing = playback::play_next_pass(scheduler, host, cue_id);
                   co_await std::move(playing);
                 });
}

runtime::Task<void> run_playback_tick(StoreTick& tick, std::stop_token stop) {
  // The first tick publishes the show at once: a keep pass run before the
  // loop began (StoreTick::prepared) leaves it nothing to wait for but a
  // change.
  tick.update_ui();
  for (;;) {
    const auto ticked = std::chrono::steady_clock::now();
    // Named waits: g++ 12 destroys temporaries inside a co_await twice.
    if (!tick.busy() && tick.keep_pending()) {
      const auto until = std::max(tick.next_keep(), ticked + playback::kTickPeriod);
      auto waiting = runtime::with_timeout(
          until - ticked, [&tick](std::stop_token wait) { return tick.changed().notified(wait); },
          stop);
      (void)co_await std::move(waiting);
      if (stop.stop_requested()) co_return;
    } else if (!tick.busy()) {
      auto waiting = tick.changed().notified(stop);
      (void)co_await std::move(waiting);
      if (stop.stop_requested()) co_return;
    }
    const auto left = ticked + playback::kTickPeriod - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) {
      auto sleeping = runtime::sleep_for(left, stop);
      if (!co_await std::move(sleeping)) co_return;
    }
    tick.update_ui();
  }
}

}  // namespace qv::state
