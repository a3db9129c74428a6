/*
 * Wires the parts of a running show together and brings them up and down in a fixed order. The
 * constructor builds them over one store, one scheduler and one set of registries. start()
 * launches the loops and awaits the first output pass, after which prepared() can wait for the
 * selected cue. stop() ends what could start new plays before it ends the outputs, then cancels
 * the waiting track tasks and closes the multiplexes.
 */
#include "show/session.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "playback/cue_manager.h"
#include "runtime/mpsc.h"
#include "runtime/timer.h"
#include "state/device_events.h"

namespace qv::show {

namespace {

// How often prepared() looks whether the selected cue's analyses ended.
constexpr std::chrono::milliseconds kAnalysisLook{50};

}  // namespace

// Members are initialised in the order of their declaration, so a part can take references to
// those declared above it. The timecode callback is the exception: it names outputs_, which is
// built after timecode_, so it must not be called before construction has finished. Handing it
// over here merely stores it; start() puts it to use.
ShowSession::ShowSession(std::shared_ptr<state::GlobalStore> store, runtime::Executor ui,
                         SessionOptions options)
    : store_(std::move(store)),
      ui_(std::move(ui)),
      options_(std::move(options)),
      registries_(std::make_shared<state::ShowRegistries>()),
      hosts_(options_.hosts),
      workers_(options_.worker_threads, "worker"),
      pool_(options_.blocking_threads, "jobs"),
      preparation_pool_(options_.preparation_threads, "prepare"),
      track_tasks_(workers_.get_executor(), *store_, registries_->device_senders),
      files_(preparation_pool_),
      host_(*store_, scheduler_, track_tasks_, files_, registries_->clocks),
      commands_(store_, host_, scheduler_, registries_->clocks),
      control_(scheduler_, host_),
      timecode_(store_, commands_, hosts_, ui_, registries_->clocks, registries_->artnet,
                std::move(options_.timecode_observer), [this] { outputs_.wake(); }),
      outputs_(*store_, hosts_, scheduler_, *registries_, timecode_.input_reconcile(),
               options_.output_quiet_after),
      meters_(*store_, hosts_, scheduler_, registries_->meter_viewers, options_.meter_viewing),
      tick_(store_, host_, scheduler_, ui_),
      messages_({store_, commands_, outputs_, hosts_, pool_, registries_->clocks, ui_},
                std::move(options_.transport_observer)),
      bridges_(*store_, scheduler_, registries_->bridges, [this] { outputs_.wake(); }) {}

ShowSession::~ShowSession() {
  // The console connections run on the workers, so they are dropped before the threads are stopped
  // and joined. After a completed stop() the reset finds nothing left to do.
  consoles_.reset();
  workers_.stop();
  workers_.join();
}

runtime::Task<void> ShowSession::start() {
  timecode_.start();
  messages_.start();
  consoles_.emplace(*store_, ui_, workers_.get_executor(), registries_->device_senders,
                    options_.console_ports);
  if (options_.bridge_listener) bridges_.start(ui_, *options_.bridge_listener);
  meters_.start(ui_);
  if (options_.tick_start == TickStart::at_once) tick_.start();
  auto opening = outputs_.first_pass();
  co_await std::move(opening);
  // The loop's own first pass follows at once; a device open already is
  // simply kept.
  outputs_.start(ui_);
  watch_devices();
  if (options_.tick_start == TickStart::after_first_output_pass) tick_.start();
}

runtime::Task<void> ShowSession::prepared(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  const auto analysing = [this] {
    const auto& cues = store_->project.peek().cues;
    const std::size_t selected = store_->selected_cue.peek();
    // An index past the last cue, as in an empty project, counts as not analysing, so the first
    // wait is skipped.
    return selected < cues.size() && cues[selected].analyzing != 0;
  };
  while (analysing() && std::chrono::steady_clock::now() < give_up) {
    auto waiting = runtime::sleep_for(kAnalysisLook);
    (void)co_await std::move(waiting);
  }
  // Both waits share one deadline: with a limit of 3000 ms and 1200 ms spent on the analysis, 1800
  // ms are left for the tick. The last sleep can overrun the deadline, so a negative remainder is
  // raised to zero.
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 give_up - std::chrono::steady_clock::now()),
                             std::chrono::milliseconds{0});
  auto preparing = runtime::with_timeout(
      left, [this](std::stop_token stop) { return tick_.prepared(std::move(stop)); });
  const auto done = co_await std::move(preparing);
  if (!done)
    log::warn("selected cue not prepared by the start",
              {{"limit_ms", static_cast<std::uint64_t>(limit.count())}});
}

runtime::Task<void> ShowSession::stop() {
  // Named waits: g++ 12 destroys temporaries inside a co_await twice.
  auto ticking = tick_.stop();
  co_await std::move(ticking);
  auto messaging = messages_.stop();
  co_await std::move(messaging);
  auto following = timecode_.stop();
  co_await std::move(following);
  auto watching = device_events_.stop();
  co_await std::move(watching);
  watcher_.reset();
  auto listening = bridges_.stop();
  co_await std::move(listening);
  auto reconciling = outputs_.stop();
  co_await std::move(reconciling);
  auto metering = meters_.stop();
  co_await std::move(metering);
  // The tick, message and timecode loops have ended by now, so none of them starts another cue
  // behind this sweep.
  auto cancelling = cancel_track_tasks();
  co_await std::move(cancelling);
  auto closing = close_multiplexes();
  co_await std::move(closing);
  consoles_.reset();
}

void ShowSession::watch_devices() {
  auto [tx, rx] = runtime::unbounded_channel<output::AudioDeviceEvent>();
  watcher_.emplace(hosts_, std::move(tx));
  // The receiver moves into the lambda and on into the loop, hence `mutable`; the lambda serves a
  // single run.
  device_events_.start(ui_, [this, rx = std::move(rx)](std::stop_token stop) mutable {
    return state::follow_device_events(std::move(rx), scheduler_, store_->comms_tx,
                                       std::move(stop));
  });
}

runtime::Task<void> ShowSession::cancel_track_tasks() {
  // A control or go track still waiting for its time is a suspended task on
  // the workers: cancelled and awaited here, it ends and frees its frame
  // before the workers stop.
  std::vector<playback::TrackTask> tasks;
  // The callback just moves the handles out and leaves the maps empty. Joining has to wait until
  // it has returned, because a plain lambda cannot suspend.
  scheduler_.write_registry([&tasks](playback::CueManager& registry) {
    for (auto& [id, task] : std::exchange(registry.tasks, {})) tasks.push_back(std::move(task));
    // A looping cue's next pass holds the tasks of its own control and go
    // tracks until it plays.
    for (auto& [cue_id, cue] : registry.cues) {
      if (!cue.next) continue;
      for (auto& [id, task] : std::exchange(cue.next->tasks, {})) tasks.push_back(std::move(task));
    }
  });
  // All tasks are told to stop before the first is awaited, so they wind down together and not one
  // after another.
  for (auto& task : tasks) task.abort();
  for (auto& task : tasks) {
    auto joining = task.join();
    (void)co_await std::move(joining);
  }
}

runtime::Task<void> ShowSession::close_multiplexes() {
  // The guard lives until the function returns, so the multiplexes are cleared with the scheduler
  // locked.
  auto locking = scheduler_.lock.lock();
  auto guard = co_await std::move(locking);
  scheduler_.manager.multiplexes.clear();
}

}  // namespace qv::show
