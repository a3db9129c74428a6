#include "remote/own_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::remote {
namespace {

using namespace std::chrono_literals;

// The lambdas capture copies, so the sources stay valid after the arguments are gone. make_address
// throws on malformed text, so a mistyped test address fails loudly.
OwnHost::Sources machine(std::vector<std::string> addresses, std::string name) {
  return {.addresses =
              [addresses] {
                std::vector<boost::asio::ip::address> out;
                for (const std::string& a : addresses)
                  out.push_back(boost::asio::ip::make_address(a));
                return out;
              },
          .host_name = [name] { return name; }};
}

TEST(OwnHost, OnlyThisMachinesNamesAndAddressesAreItsOwn) {
  OwnHost own(machine(
      {"127.0.0.1", "::1", "192.168.1.20", "fe80::1c2:3ff:fe04:506", "2001:db8::20"}, "stage-pc"));
  struct Case {
    std::string host;
    bool own;
  };
  const OwnHost::Clock::time_point now{};
  // One OwnHost answers every case at the same instant. Refused names include ones that merely
  // begin with an own name or carry it after an "@". The single number is 192 * 2^24 + 168 * 2^16
  // + 1 * 2^8 + 20, an own address in a form that is still refused.
  for (const Case& c : {
           Case{"192.168.1.20", true},
           Case{"192.168.1.20:8080", true},
           Case{"127.0.0.1:80", true},
           Case{"127.3.2.1", true},  // all of 127.0.0.0/8 is this machine
           Case{"[::1]:8080", true},
           Case{"[2001:db8::20]", true},
           Case{"[2001:DB8:0::20]:80", true},
           Case{"[fe80::1c2:3ff:fe04:506%25eth0]:80", true},
           Case{"[::ffff:192.168.1.20]:80", true},
           Case{"localhost", true},
           Case{"LocalHost:8080", true},
           Case{"localhost.", true},
           Case{"stage-pc", true},
           Case{"Stage-PC:80", true},
           Case{"stage-pc.local", true},
           Case{"stage-pc.local.:8080", true},
           Case{"evil.example", false},
           Case{"evil.example:8080", false},
           Case{"192.168.1.21", false},
           Case{"[2001:db8::21]:80", false},
           Case{"2001:db8::20", false},  // an IPv6 address without its brackets
           Case{"stage-pc.evil.example", false},
           Case{"stage-pc.local.evil.example", false},
           Case{"localhost.evil.example", false},
           Case{"evil.example@localhost", false},
           Case{"localhost:80:80", false},
           Case{"localhost:http", false},
           Case{"localhost:", false},
           Case{"[::1", false},
           Case{"[::1]x", false},
           Case{"3232235796", false},  // 192.168.1.20 as one number
           Case{"", false},
           Case{".", false},
       }) {
    EXPECT_EQ(own.is_own_host(c.host, now), c.own) << c.host;
  }
}

TEST(OwnHost, AnOriginIsOwnWhenItsHostIs) {
  // The host name has a domain here, yet "stage-pc.local" below is accepted: the first label alone
  // makes the .local name.
  OwnHost own(machine({"10.0.0.5"}, "stage-pc.venue.lan"));
  const OwnHost::Clock::time_point now{};
  for (const char* origin : {"http://10.0.0.5:8080", "https://localhost", "HTTP://stage-pc.local",
                             "http://stage-pc.venue.lan:80"}) {
    EXPECT_TRUE(own.is_own_origin(origin, now)) << origin;
  }
  // Each of these fails for its own reason, among them a foreign host, no scheme, a scheme other
  // than http or https, an empty host, and a path after the host.
  for (const char* origin : {"null", "http://evil.example", "file://", "10.0.0.5", "ws://localhost",
                             "http://", "http://10.0.0.5/x"}) {
    EXPECT_FALSE(own.is_own_origin(origin, now)) << origin;
  }
}

TEST(OwnHost, AnAddressNotYetKnownIsLookedForAgainAtMostOnceASecond) {
  // The lambda below captures these two by reference, so they are declared before `own` and
  // outlive it, and later changes to the list show up at its next read.
  int reads = 0;
  std::vector<std::string> addresses = {"10.0.0.5"};
  OwnHost own({.addresses =
                   [&] {
                     ++reads;
                     std::vector<boost::asio::ip::address> out;
                     for (const std::string& a : addresses)
                       out.push_back(boost::asio::ip::make_address(a));
                     return out;
                   },
               .host_name = [] { return std::string("stage-pc"); }});
  OwnHost::Clock::time_point now{};
  EXPECT_TRUE(own.is_own_host("10.0.0.5", now));
  EXPECT_EQ(reads, 1);
  addresses.push_back("10.0.0.6");  // a new lease
  // Only 500 ms after the first read, the list is not read again, so the new address is still
  // unknown.
  EXPECT_FALSE(own.is_own_host("10.0.0.6", now + 500ms));
  EXPECT_FALSE(own.is_own_host("evil.example", now + 900ms));
  EXPECT_EQ(reads, 1);
  // Exactly one second after the first read is enough. The misses at 500 and 900 ms did not push
  // this back: the interval runs from the last read, not the last question.
  EXPECT_TRUE(own.is_own_host("10.0.0.6", now + 1s));
  EXPECT_EQ(reads, 2);
  // Four seconds after the second read, a known address is still answered without another one;
  // only an unknown host leads to a new read.
  EXPECT_TRUE(own.is_own_host("10.0.0.5", now + 5s));
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace qv::remote
