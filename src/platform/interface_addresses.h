// The machine's IPv4 interface addresses, as the system lists them: one
// listing shared by the bottom bar, the Timecode tab and the discovery
// broadcast.
//
//   auto list = ipv4_interfaces();             // in getifaddrs order
//   std::string text = ipv4_address_list();   // "192.0.2.10, 10.0.0.5"
//
// Blocks briefly (getifaddrs); keep it off the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

// One IPv4 address of one interface; an interface with two addresses is
// listed twice.
struct Ipv4Interface {
  std::string name;                        // "eth0"
  std::uint32_t address = 0;               // host byte order
  std::optional<std::uint32_t> broadcast;  // when the interface has IFF_BROADCAST
  bool loopback = false;                   // IFF_LOOPBACK

  friend bool operator==(const Ipv4Interface&, const Ipv4Interface&) = default;
};

// The system's reason when the listing fails.
std::expected<std::vector<Ipv4Interface>, std::string> ipv4_interfaces();

// Every address of a non-loopback interface, dotted decimal, joined with
// ", "; the empty text when the listing fails.
std::string ipv4_address_list();

// "192.0.2.10".
std::string dotted(std::uint32_t address);

}  // namespace qv::platform
