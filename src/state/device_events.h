// What an audio device coming or going does to a running show. The device
// watcher (output/device_watcher.h) runs on a thread of its own; since the
// scheduler's lock has no blocking form, the watcher hands its events to one
// UI task, which handles them one at a time in arrival order:
//
//   added                   log, notice "Audio device connected: NAME", device refresh
//   removed                 log, the device's multiplexes marked dead and the
//                           orphaned backups promoted (scheduler locked),
//                           then notice "Audio device disconnected: NAME"
//                           (warning) and a device refresh
//   default output changed  log, notice "System default output changed: NAME"
//   default input changed   log only
//
// Notices and refreshes travel on the store's engine-to-UI channel like any
// other engine message; a closed channel drops them.
//
//   co_await follow_device_events(std::move(rx), scheduler, store.comms_tx, stop);  // UI task
#pragma once

#include <stop_token>
#include <string>

#include "output/device_watcher.h"
#include "playback/multiplex_manager.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "state/comms_message.h"

namespace qv::state {

// "Name (id)", or "Name - detail (id)" when the record has its detail.
std::string device_label(const output::AudioDevice& device);

// UI task. Carries out one event.
runtime::Task<void> handle_device_event(output::AudioDeviceEvent event,
                                        playback::Scheduler& scheduler,
                                        const runtime::Sender<comms::CommsMessage>& comms);

// UI task. Logs "Listening for audio device changes...", then handles every
// event until the watcher's channel closes or `stop` fires. An exception
// ends the loop with the error "Audio watcher task panicked: TEXT"; it is
// not restarted.
runtime::Task<void> follow_device_events(runtime::Receiver<output::AudioDeviceEvent> events,
                                         playback::Scheduler& scheduler,
                                         runtime::Sender<comms::CommsMessage> comms,
                                         std::stop_token stop = {});

}  // namespace qv::state
