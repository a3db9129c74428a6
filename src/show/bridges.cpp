/*
 * Connects the bridge listener to the rest of the show through a set of callbacks. Device lists
 * and notices go to the store, a lost device is handled on the scheduler's manager, and reconcile
 * requests go to the stored wake-up function. start runs the listener as a task on the given
 * executor, and the callbacks capture this, so the object must outlive their use.
 */
#include "show/bridges.h"

#include <utility>
#include <vector>

#include "playback/reconcile.h"

namespace qv::show {

BridgeListener::BridgeListener(state::GlobalStore& store, playback::Scheduler& scheduler,
                               output::BridgeRegistry& registry,
                               std::function<void()> wake_reconcile)
    : store_(store),
      scheduler_(scheduler),
      registry_(registry),
      wake_reconcile_(std::move(wake_reconcile)) {}

output::BridgeListenerHooks BridgeListener::hooks() {
  output::BridgeListenerHooks hooks;
  // Read on each call, so a changed setting counts from the next call on.
  hooks.extra_ms = [this] { return store_.settings.peek().bridge_extra_ms; };
  hooks.publish_devices = [this](std::vector<output::BridgeDevice> instances) {
    std::vector<output::AudioDevice> devices;
    devices.reserve(instances.size());
    for (output::BridgeDevice& instance : instances) {
      devices.push_back({.id = std::move(instance.id),
                         .name = std::move(instance.name),
                         .detail = std::nullopt,
                         .channels = instance.channels});
    }
    store_.bridge_devices.set(std::move(devices));
  };
  hooks.notify = [this](output::BridgeNoticeLevel level, std::string text) {
    store_.notify(level == output::BridgeNoticeLevel::warning ? state::NotificationLevel::warning
                                                              : state::NotificationLevel::info,
                  std::move(text));
  };
  hooks.mark_device_dead = [this](std::string id) -> runtime::Task<void> {
    auto locking = scheduler_.lock.lock();
    // The guard lives to the end of the coroutine, so marking and promoting happen under one hold
    // of the lock. After this wait, this is read through the lambda object, which must therefore
    // outlive the task.
    auto guard = co_await std::move(locking);
    playback::mark_device_dead(scheduler_.manager, id);
    // Tracks whose primary played on the lost instance go on on their
    // backup at once, not only at the next reconcile.
    playback::promote_orphaned_backups(scheduler_.manager);
  };
  hooks.reconcile_now = wake_reconcile_;
  return hooks;
}

void BridgeListener::start(const runtime::Executor& ui, output::BridgeListenerOptions options) {
  task_.start(ui, [this, options](std::stop_token stop) {
    return output::listen_for_bridges(registry_, hooks(), options, std::move(stop));
  });
}

}  // namespace qv::show
