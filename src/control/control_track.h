// Control tracks: when a cue plays, each of its control tracks waits for its
// start offset and then sends its console command by the device's transport:
// grandMA2 over telnet, grandMA3 and generic OSC receivers over UDP, and the
// Wing and the SQ through their console connections (device_senders.h).
// `senders` must outlive the task.
#pragma once

#include <cstdint>
#include <span>

#include "control/console_send.h"
#include "control/device_senders.h"
#include "model/control_device.h"
#include "model/track.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "runtime/timer.h"

namespace qv::control {

// Called by play. `devices` is the project's device list as it is now: the
// track's device is looked up and copied here, so later edits of the device
// do not change this send. The task runs on a strand of `executor`; aborting
// its handle before the offset sends nothing, during a grandMA command with
// a duration skips the second line. A missing command, a missing device or a
// device of another kind than the command sends and logs nothing.
runtime::TaskHandle<void> schedule_control_track(runtime::Executor executor,
                                                 const model::ControlTrack& track,
                                                 runtime::Clock::duration start_offset,
                                                 std::span<const model::ControlDevice> devices,
                                                 DeviceSenders& senders,
                                                 std::uint16_t grandma2_port = kGrandMA2Port);

}  // namespace qv::control
