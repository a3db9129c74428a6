/*
 * Copies the system's linked list of interface addresses into values that own their data, in host
 * byte order, and renders them as text.
 */
#include "platform/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {

std::expected<std::vector<Ipv4Interface>, std::string> ipv4_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<Ipv4Interface> out;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // An entry may carry no address at all, so the null test comes before the family is read.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    Ipv4Interface entry;
    entry.name = at->ifa_name != nullptr ? at->ifa_name : "";
    entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr);
    entry.loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
    // This field can share storage with a point-to-point link's peer address, so the flag decides
    // whether it is a broadcast.
    if ((at->ifa_flags & IFF_BROADCAST) != 0 && at->ifa_broadaddr != nullptr &&
        at->ifa_broadaddr->sa_family == AF_INET) {
      entry.broadcast =
          ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_broadaddr)->sin_addr.s_addr);
    }
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

std::string dotted(std::uint32_t address) {
  in_addr in{};
  in.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::string ipv4_address_list() {
  const auto list = ipv4_interfaces();
  if (!list) return {};
  std::string text;
  for (const Ipv4Interface& entry : *list) {
    if (entry.loopback) continue;
    // Tests the text, not the position, so a skipped loopback entry leaves no stray comma.
    if (!text.empty()) text += ", ";
    text += dotted(entry.address);
  }
  return text;
}

}  // namespace qv::platform
