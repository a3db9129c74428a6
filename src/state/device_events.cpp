/*
 * Carries audio device changes into the running show. One task takes events from the channel and
 * awaits the handling of each before it asks for the next, so a removal is finished before a later
 * arrival is looked at. Handling logs first, touches the scheduler only for a removal, and tells
 * the user interface through messages on the comms channel.
 */
#include "state/device_events.h"

#include <exception>
#include <utility>

#include "platform/log.h"
#include "playback/reconcile.h"

namespace qv::state {

namespace {

void send(const runtime::Sender<comms::CommsMessage>& comms, comms::CommsMessage message) {
  (void)comms.send(std::move(message));  // a closed channel: nobody left to tell
}

void notify(const runtime::Sender<comms::CommsMessage>& comms, NotificationLevel level,
            std::string text) {
  send(comms, comms::Notify{std::move(text), level});
}

}  // namespace

// Name "Out", detail "USB" and id "x1" give "Out - USB (x1)"; without the detail it is "Out (x1)".
std::string device_label(const output::AudioDevice& device) {
  std::string label = device.name;
  if (device.detail) label += " - " + *device.detail;
  return label + " (" + device.id + ")";
}

// The event is taken by value so that it lives in the coroutine across the wait for the lock. The
// scheduler and the channel are references and must stay alive until the task ends.
runtime::Task<void> handle_device_event(output::AudioDeviceEvent event,
                                        playback::Scheduler& scheduler,
                                        const runtime::Sender<comms::CommsMessage>& comms) {
  const output::AudioDevice& device = event.device;
  switch (event.kind) {
    case output::DeviceEventKind::added:
      log::info("audio device connected: " + device_label(device));
      notify(comms, NotificationLevel::info, "Audio device connected: " + device.name);
      send(comms, comms::RefreshDevices{});
      break;
    case output::DeviceEventKind::removed: {
      log::info("audio device disconnected: " + device_label(device));
      {
        // Before the notice: a cue on the device is already on its backup
        // when the operator reads that the device is gone.
        auto locking = scheduler.lock.lock();
        // The guard lasts to the end of this inner block, so the lock is released before the
        // notice and the refresh are sent.
        auto guard = co_await std::move(locking);
        // Both calls share one hold of the lock, so no other holder sees the device dead while its
        // backups still wait to be promoted.
        playback::mark_device_dead(scheduler.manager, device.id);
        playback::promote_orphaned_backups(scheduler.manager);
      }
      notify(comms, NotificationLevel::warning, "Audio device disconnected: " + device.name);
      send(comms, comms::RefreshDevices{});
      break;
    }
    // No refresh for either change of default: the set of devices is still the same.
    case output::DeviceEventKind::default_input_changed:
      log::info("default input changed: " + device_label(device));
      break;
    case output::DeviceEventKind::default_output_changed:
      log::info("default output changed: " + device_label(device));
      notify(comms, NotificationLevel::info, "System default output changed: " + device.name);
      break;
  }
}

runtime::Task<void> follow_device_events(runtime::Receiver<output::AudioDeviceEvent> events,
                                         playback::Scheduler& scheduler,
                                         runtime::Sender<comms::CommsMessage> comms,
                                         std::stop_token stop) {
  log::info("Listening for audio device changes...");
  try {
    for (;;) {
      auto receiving = events.recv(stop);
      auto event = co_await std::move(receiving);
      // An empty result means the channel has closed or a stop was asked for; both end the loop
      // without an error.
      if (!event) break;
      auto handling = handle_device_event(std::move(*event), scheduler, comms);
      co_await std::move(handling);
    }
  } catch (const std::exception& e) {
    log::error(std::string("Audio watcher task panicked: ") + e.what());
  } catch (...) {
    // Catches what does not derive from std::exception, so that nothing thrown leaves the task.
    log::error("Audio watcher task panicked: unknown exception");
  }
}

}  // namespace qv::state
