/*
 * Decides whether the host in a request's Host or Origin text is this machine. The text is split
 * into an address or a name, then compared with loopback, the interface addresses and the host
 * name. OwnHost caches the last two from its sources, and a miss may refresh them, so a newly
 * gained address is recognised without a restart. target_authority() stands apart and cuts the
 * host part out of an absolute request target.
 */
#include "remote/own_host.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "remote/discovery.h"

namespace qv::remote {

namespace {

namespace ip = boost::asio::ip;

using namespace std::chrono_literals;

// How often a request that names none of the known addresses may have them
// listed again.
constexpr auto kRereadAfter = 1s;

// Checks the form only, one to five digits; the number itself is not used in any comparison here.
bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Folds ASCII letters only, whatever the locale. The size check comes first because std::equal
// reads as many characters from b as a has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A Host's text without brackets, zone and port: an address or a name.
struct HostParts {
  std::string_view name{};  // when not an address
  std::optional<ip::address> address{};
};

// Gives either an address or a name, or nothing for malformed text: "[::1]:8080" gives ::1,
// "box:80" gives "box", "box:" gives nothing. The name is a view into the caller's text and must
// not outlive it.
std::optional<HostParts> split_host(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !(after.starts_with(':') && is_port(after.substr(1)))) {
      return std::nullopt;
    }
    std::string_view inside = host.substr(1, close - 1);
    // A zone ("fe80::1%25eth0" in a URL) names the interface, not the address.
    inside = inside.substr(0, inside.find('%'));
    boost::system::error_code ec;
    const ip::address_v6 v6 = ip::make_address_v6(std::string(inside), ec);
    if (ec) return std::nullopt;
    return HostParts{.address = v6.is_v4_mapped() ? ip::address(v6.to_v4()) : ip::address(v6)};
  }
  std::string_view name = host;
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) return std::nullopt;  // also a bare IPv6 address
    name = host.substr(0, colon);
  }
  if (name.empty()) return std::nullopt;
  boost::system::error_code ec;
  const ip::address_v4 v4 = ip::make_address_v4(std::string(name), ec);
  if (!ec) return HostParts{.address = ip::address(v4)};
  // One trailing dot only marks a name as fully qualified, so "box.local." equals "box.local"; a
  // lone "." leaves nothing and is refused.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return HostParts{.name = name};
}

bool same_address(const ip::address& a, const ip::address& b) {
  // The library's == would also compare scope ids, so only the bytes are compared.
  if (a.is_v6() && b.is_v6()) return a.to_v6().to_bytes() == b.to_v6().to_bytes();  // any zone
  return a == b;
}

}  // namespace

std::vector<ip::address> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  // Frees the list on every way out, including an exception while the vector grows.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::vector<ip::address> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    // getifaddrs() may report an interface without an address.
    if (address == nullptr) continue;
    if (address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      // address_v4 takes its integer in host byte order, whereas the IPv6 bytes below stay in
      // network order.
      out.emplace_back(ip::address_v4(ntohl(v4->sin_addr.s_addr)));
    } else if (address->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
      ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
      out.emplace_back(ip::address_v6(bytes));
    }
  }
  return out;
}

std::optional<std::string_view> target_authority(std::string_view target) {
  if (target.starts_with('/')) return std::nullopt;
  const auto scheme = target.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::string_view after = target.substr(scheme + 3);
  return after.substr(0, after.find_first_of("/?#"));
}

OwnHost::OwnHost() : OwnHost(Sources{}) {}

OwnHost::OwnHost(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.host_name) sources_.host_name = remote::host_name;
}

bool OwnHost::is_own_host(std::string_view host, Clock::time_point now) {
  if (!read_at_) read_sources(now);
  if (names_this_machine(host)) return true;
  // A miss at 0.4 s after the last read is final; at 1 s or later the sources are read again and
  // the host gets a second try.
  if (now - *read_at_ < kRereadAfter) return false;
  read_sources(now);
  return names_this_machine(host);
}

bool OwnHost::is_own_origin(std::string_view origin, Clock::time_point now) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && same_name(origin.substr(0, scheme.size()), scheme)) {
      return is_own_host(origin.substr(scheme.size()), now);
    }
  }
  return false;
}

bool OwnHost::names_this_machine(std::string_view host) const {
  const std::optional<HostParts> parts = split_host(host);
  if (!parts) return false;
  if (parts->address) {
    // Loopback needs no listing, so it is recognised even when the interfaces could not be read.
    if (parts->address->is_loopback()) return true;
    return std::ranges::any_of(
        addresses_, [&](const ip::address& own) { return same_address(own, *parts->address); });
  }
  const std::string_view name = parts->name;
  if (same_name(name, "localhost")) return true;
  // Without this check an empty host name would make ".local" a match.
  if (host_name_.empty()) return false;
  // The name as the system has it, and the short name under ".local", as
  // mDNS (Avahi) announces it.
  const std::string_view short_name = std::string_view(host_name_).substr(0, host_name_.find('.'));
  // With the host name "box.example.org", both "box.example.org" and "box.local" match, but "box"
  // alone does not.
  return same_name(name, host_name_) || same_name(name, std::string(short_name) + ".local");
}

void OwnHost::read_sources(Clock::time_point now) {
  addresses_ = sources_.addresses();
  host_name_ = sources_.host_name();
  // Stamped even when the sources gave nothing, so a failed read also waits before the next one.
  read_at_ = now;
}

}  // namespace qv::remote
