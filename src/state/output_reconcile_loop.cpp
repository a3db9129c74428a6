/*
 * Keeps the audio outputs, their reported status and, if given, the inputs in line with the
 * project, one pass after another. A pass refreshes the device lists, reconciles the outputs,
 * reports their status and then hands the timecode sources to the input job. Between passes the
 * loop sleeps until the interval ends or something calls wake. Device reading and input work run
 * on the blocking pool, with the stale flag carrying device changes from one pass to the next.
 */
#include "state/output_reconcile_loop.h"

#include <optional>
#include <utility>
#include <vector>

#include "runtime/timer.h"
#include "state/device_refresh.h"
#include "state/output_reconcile.h"
#include "timecode/clock.h"

namespace qv::state {

namespace {

NotificationLevel notification_level(playback::NoticeLevel level) {
  switch (level) {
    case playback::NoticeLevel::info:
      return NotificationLevel::info;
    case playback::NoticeLevel::warning:
      return NotificationLevel::warning;
    case playback::NoticeLevel::error:
      return NotificationLevel::error;
  }
  // Reached only by a value outside the enum, which is shown at the highest level.
  return NotificationLevel::error;
}

}  // namespace

std::vector<OutputDevice> output_devices(const model::Project& project) {
  std::vector<OutputDevice> devices;
  devices.reserve(project.outputs.size());
  for (const model::Output& output : project.outputs)
    devices.push_back({output.type, output.device});
  return devices;
}

// The reconciler's wake callback holds this object's address and the others hold references to the
// store and clocks, so all of them must stay in place while the reconciler can call back.
OutputReconcileLoop::OutputReconcileLoop(GlobalStore& store, platform::audio::Hosts& hosts,
                                         runtime::BlockingPool& pool,
                                         playback::MultiplexOpener& opener,
                                         playback::Scheduler& sched,
                                         const output::BridgeRegistry& bridges,
                                         const timecode::ClockRegistry& clocks,
                                         InputReconcile inputs)
    : store_(store),
      hosts_(hosts),
      pool_(pool),
      bridges_(bridges),
      inputs_(std::move(inputs)),
      reconciler_(
          sched, opener, pool,
          [&store](playback::NoticeLevel level, std::string text) {
            store.notify(notification_level(level), std::move(text));
          },
          [&clocks](std::string_view source_id) -> std::shared_ptr<const timecode::TcState> {
            return clocks.state(source_id);
          },
          [this] { wake(); }),
      status_(store, pool, sched) {}

runtime::Task<void> OutputReconcileLoop::refresh_device_lists() {
  auto reading = pool_.run([this]() -> std::optional<DeviceLists> {
    // The flag is set before the wake, so the pass that is woken finds it set.
    const auto watched = watches_.update(hosts_, [this] {
      lists_stale_.store(true);
      wake();
    });
    // Cleared before the reading: a change during it is read again next
    // pass. A host watched anew (a sound server back) has devices unread.
    if (!lists_stale_.exchange(false) && watched.told && !watched.added) return std::nullopt;
    // Reached when a change was flagged, a host is newly watched, or the watch cannot tell of
    // changes; in that last case the lists are read on every pass.
    DeviceLists lists = enumerate_devices(hosts_);
    // A host whose devices could not be listed is asked again next pass.
    if (lists.outputs.size() < hosts_.available().size()) lists_stale_.store(true);
    return lists;
  });
  auto read = co_await std::move(reading);
  // The outer value is missing when the job failed, the inner one when there was nothing to read.
  // Either way the store keeps its lists.
  if (!read || !*read) co_return;
  auto& lists = *read;
  // Written only when something changed: readers are not redrawn, nor every
  // device logged again, every few seconds.
  if (lists->outputs == store_.devices.peek() && lists->inputs == store_.input_devices.peek())
    co_return;
  store_device_lists(store_.devices, store_.input_devices, std::move(*lists));
}

// The order matters: the outputs are reconciled against the lists just refreshed, and the statuses
// are taken after that run has ended.
runtime::Task<void> OutputReconcileLoop::run_once(std::stop_token stop) {
  co_await refresh_device_lists();
  std::vector<std::string> bridge_ids;
  for (const output::BridgeDevice& instance : bridges_.device_list())
    bridge_ids.push_back(instance.id);
  auto reconciling_outputs = reconciler_.run(reconcile_input(
      store_.project.peek(), store_.settings.peek(), store_.devices.peek(), bridge_ids));
  co_await std::move(reconciling_outputs);
  auto reporting = status_.run(reconciler_.statuses());
  co_await std::move(reporting);
  if (!inputs_) co_return;
  // A failed job is logged by the pool; the next pass tries again.
  auto job = [inputs = inputs_, sources = store_.project.peek().timecode_sources]() mutable {
    // The job works on its own copies of the callback and the sources, so it does not read the
    // store from the pool.
    inputs(std::move(sources));
  };
  auto reconciling = pool_.run(std::move(job), std::nullopt, std::move(stop));
  (void)co_await std::move(reconciling);
}

runtime::Task<void> OutputReconcileLoop::run(std::stop_token stop,
                                             std::chrono::steady_clock::duration interval) {
  while (!stop.stop_requested()) {
    // Named: g++ 12 destroys temporaries inside a co_await expression twice.
    auto passing = run_once(stop);
    co_await std::move(passing);
    // A wake cuts the wait short, for instance when a device appears; otherwise the interval sets
    // the longest pause between passes.
    auto waiting = runtime::with_timeout(
        interval, [this](std::stop_token token) { return wake_.notified(token); }, stop);
    auto woken = co_await std::move(waiting);
    // A timeout is the normal case and leads to the next pass, as a wake does. Any other error,
    // such as a stop, ends the loop.
    if (!woken && woken.error() != runtime::Error::timed_out) co_return;
  }
}

}  // namespace qv::state
