// Long-lived connections to a Behringer Wing (OSC over UDP) and an Allen &
// Heath SQ (MIDI over TCP). Each carries its device's outgoing control-track
// bytes, queued through the show's DeviceSenders, and, with the device's transport
// option on, turns the console's transport buttons into TransportActions.
//
// Console control never reports to the user: failures are log lines, the
// Wing task ends when its address is unusable, and the SQ task retries a
// console that is off every few seconds without logging.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control/device_senders.h"
#include "control/transport.h"
#include "model/control_device.h"
#include "runtime/asio.h"
#include "runtime/cancel.h"
#include "runtime/timer.h"

namespace qv::control {

struct WingOptions {
  std::uint16_t port = 2223;
  // The console forgets a subscriber that stays silent for 10 s.
  runtime::Clock::duration subscribe_interval = std::chrono::seconds(8);
};

struct SqOptions {
  std::uint16_t port = 51325;
  runtime::Clock::duration connect_timeout = std::chrono::seconds(3);
  runtime::Clock::duration retry_wait = std::chrono::seconds(3);
};

// Registers the device's outgoing queue in `senders` (replacing, and so
// closing, any queue of the same id) and starts the connection task on a strand of `executor`,
// detached. The task ends at its next wait once `token` is cancelled.
//
// Wing: a UDP socket connected to ip:port, so only the console's own
// datagrams are read. It subscribes with "/*S" at once and every
// `subscribe_interval` while `osc_transport` is on; a message whose address
// equals osc_play, osc_stop, osc_next or osc_prev (first match in that order)
// with a non-zero value becomes go, stop_all, next_cue or previous_cue.
void spawn_wing_osc_listener(runtime::Executor executor, DeviceSenders& senders,
                             std::string device_id, model::BehringerConfig config,
                             TransportSender transport, runtime::CancelToken token,
                             WingOptions options = {});

// SQ: connects to ip:port (within `connect_timeout`), sets TCP keep-alive
// (10 s idle, 5 s probes), writes queued bytes and reads MMC transport
// messages while `midi_transport` is on; after a failed attempt or a lost
// connection it waits `retry_wait` and tries again. Bytes queued while no
// connection is up are dropped at the next attempt.
void spawn_sq_midi_listener(runtime::Executor executor, DeviceSenders& senders,
                            std::string device_id, std::string ip, TransportFollow midi_transport,
                            TransportSender transport, runtime::CancelToken token,
                            SqOptions options = {});

}  // namespace qv::control
