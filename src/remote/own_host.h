// Whether a request names this machine: the Host it was sent to (and the
// Origin of the page that sends an action) must be one of this machine's
// addresses, "localhost", or its host name or ".local" name. A web page
// elsewhere that points a name of its own at the show machine (DNS
// rebinding) sends that name, and is refused before it can read the show
// or drive it.
//
//   OwnHost own;                                 // this machine's names
//   if (!own.is_own_host(host_header, now)) answer 403
//   if (origin && !own.is_own_origin(*origin, now)) answer 403
//
// The addresses and the host name are read again, at most once a second,
// when a request names none of the ones last read (an interface that came
// up, a new DHCP lease). One instance per server thread; not shared.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::remote {

// The addresses of every interface, IPv4 and IPv6, loopback included;
// empty when the system cannot list them.
std::vector<boost::asio::ip::address> interface_addresses();

// The authority of an absolute-form request target ("http://a:1/x" gives
// "a:1"), which stands for the Host header; none for an origin-form one.
std::optional<std::string_view> target_authority(std::string_view target);

class OwnHost {
 public:
  using Clock = std::chrono::steady_clock;

  struct Sources {
    std::function<std::vector<boost::asio::ip::address>()> addresses = interface_addresses;
    std::function<std::string()> host_name;  // empty: the system's (remote::host_name)
  };

  OwnHost();  // this machine's own addresses and host name
  explicit OwnHost(Sources sources);

  // A Host header's value: a name or an IPv4 address, or an IPv6 address
  // in brackets (a zone after "%" or "%25" is allowed), each with or
  // without ":port". Names are matched without regard to letter case and
  // may end in one dot.
  bool is_own_host(std::string_view host, Clock::time_point now);
  // An Origin header's value: "http://" or "https://" and such a host.
  // "null" and anything else: false.
  bool is_own_origin(std::string_view origin, Clock::time_point now);

 private:
  bool names_this_machine(std::string_view host) const;
  void read_sources(Clock::time_point now);

  Sources sources_;
  std::vector<boost::asio::ip::address> addresses_;
  std::string host_name_;
  std::optional<Clock::time_point> read_at_;
};

}  // namespace qv::remote
