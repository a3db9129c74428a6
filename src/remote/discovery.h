// The discovery broadcast: while the server listens, once a second, a small
// JSON datagram with the machine's name and the server's port goes to UDP
// port 27412 on 255.255.255.255 and on the broadcast address of every
// non-loopback IPv4 interface, so that a listener on the LAN finds the
// remote. The UI switches it on and off, sees its health and asks for a
// fresh socket through state::DiscoveryState.
//
//   DiscoveryLoop loop(links.discovery, real_discovery_io(executor),
//                      ping_json(host_name(), port));
//   co_await run_discovery(loop, stop);   // ticks at once, then every second
//
// Server thread. Tests drive tick() with their own socket and listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface_addresses.h"
#include "runtime/asio.h"
#include "runtime/task.h"
#include "state/remote_links.h"

namespace qv::remote {

inline constexpr std::uint16_t kDiscoveryPort = 27412;
inline constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;  // 255.255.255.255

// {"name":"<host>","port":P,"version":"0.1.0"}: compact, keys in that order,
// no newline; bytes of the name that are not UTF-8 become U+FFFD.
std::string ping_json(std::string_view host_name, std::uint16_t port);

// The system's host name; empty when it cannot be had.
std::string host_name();

// 255.255.255.255, then the broadcast address of each non-loopback IPv4
// address that has one, in listing order, duplicates kept. A failed
// listing gives the first alone.
std::vector<std::uint32_t> discovery_destinations(
    const std::expected<std::vector<platform::Ipv4Interface>, std::string>& listing);

class DiscoverySocket {
 public:
  virtual ~DiscoverySocket() = default;
  // Failures are the caller's to ignore: a network without that route.
  virtual void send_to(std::uint32_t address, std::uint16_t port, std::string_view bytes) = 0;
};

struct DiscoveryIo {
  // A UDP socket on 0.0.0.0:0 with broadcasting allowed, or the reason.
  std::function<std::expected<std::unique_ptr<DiscoverySocket>, std::string>()> open_socket;
  std::function<std::expected<std::vector<platform::Ipv4Interface>, std::string>()> interfaces;
};

// Asio UDP sockets on `executor` and the system's interface listing.
DiscoveryIo real_discovery_io(runtime::Executor executor);

class DiscoveryLoop {
 public:
  DiscoveryLoop(std::shared_ptr<state::DiscoveryState> cell, DiscoveryIo io, std::string ping);

  // One tick: a reset request drops the socket; switched off, the status
  // is 0 and no socket is kept; else a socket is made when there is none
  // (a failure: status 2, a warning once per run of failures), and the ping
  // goes to every destination, status 1.
  void tick();

 private:
  std::shared_ptr<state::DiscoveryState> cell_;
  DiscoveryIo io_;
  std::string ping_;
  std::unique_ptr<DiscoverySocket> socket_;
};

// Ticks at once and then every `period` until `stop`.
runtime::Task<void> run_discovery(DiscoveryLoop& loop, std::stop_token stop,
                                  std::chrono::milliseconds period = std::chrono::seconds(1));

}  // namespace qv::remote
