// One-shot console sends: a grandMA2 command line over its own telnet
// connection, an OSC datagram from a fresh UDP socket, and the grandMA
// command of a control track by the device's kind.
//
// None of them reports failure to its caller: a desk that cannot be reached
// gets a warning in the log and the send is dropped, never retried. Each
// coroutine runs on a strand and stops at once when `stop` fires (an open
// grandMA2 connection is closed).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "control/osc.h"
#include "model/control_device.h"
#include "runtime/asio.h"

namespace qv::control {

inline constexpr std::uint16_t kGrandMA2Port = 30000;

// Connects to ip:port within 1 s, writes "Login user pass; line" and CR LF,
// reads and discards replies for 250 ms (or until the desk closes), then
// closes. A CR or LF inside user, pass or line would inject further telnet
// lines, so such a send is refused with the write warning and never connects.
runtime::Task<void> grandma2_send_command(std::string ip, std::string user, std::string pass,
                                          std::string line, std::stop_token stop,
                                          std::uint16_t port = kGrandMA2Port);

// One datagram from a socket bound to 0.0.0.0:0 to ip:port. The port text is
// checked here, so "abc" fails with the send warning.
runtime::Task<void> osc_udp_send(OscBytes bytes, std::string ip, std::string port,
                                 std::stop_token stop);

// grandMA2: a telnet command; grandMA3: the OSC message "/cmd" with the line
// as its string argument; any other kind or no device: nothing.
runtime::Task<void> grandma_send(std::optional<model::DeviceType> device, std::string line,
                                 std::stop_token stop, std::uint16_t grandma2_port = kGrandMA2Port);

}  // namespace qv::control
