// The discovery broadcast on a wire: only inside the test program's own
// network namespace (private_network.cpp), on a veth pair qvd0/qvd1 with
// 10.99.0.1/24, watched by tshark on the far end; and the system's own
// interface listing there. Never in the host's namespace: there these tests
// skip, or fail under CI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "eventually.h"
#include "platform/interface_addresses.h"
#include "real_component.h"
#include "remote/discovery.h"
#include "remote/server_harness.h"

namespace qv::remote::test {
namespace {

using namespace std::chrono_literals;

int run(const std::string& command) {
  return std::system(command.c_str());
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DiscoveryWire : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_REAL(std::getenv("QV_REMOTE_TESTS_NETNS") != nullptr,
                    "no private network namespace: nothing is broadcast from the host's");
    QV_REQUIRE_REAL(run("command -v tshark >/dev/null") == 0, "tshark is missing");
    if (run("ip link show qvd0 >/dev/null 2>&1") != 0) {
      ASSERT_EQ(run("ip link add qvd0 type veth peer name qvd1 && "
                    "ip addr add 10.99.0.1/24 brd + dev qvd0 && ip link set qvd0 up && "
                    "ip link set qvd1 up"),
                0);
    }
    (void)run("ip route replace default dev qvd0");
  }

  // The destinations of the pings seen on qvd1 while `during` runs.
  template <class During>
  std::string captured(During during) {
    // Named for this process: ctest runs of other trees share the folder.
    const std::string stem = ::testing::TempDir() + "qvd1-" + std::to_string(getpid());
    const std::string out = stem + ".txt";
    const std::string err = stem + ".err";
    (void)run("rm -f '" + out + "' '" + err + "'");
    (void)run("tshark -i qvd1 -l -f 'udp dst port 27412' -T fields -e ip.dst > '" + out + "' 2> '" +
              err + "' & echo $! > '" + out + ".pid'");
    EXPECT_TRUE(qv::test::eventually(
        [&] { return read_text(err).find("Capturing on") != std::string::npos; }, 20s))
        << read_text(err);
    during();
    std::this_thread::sleep_for(300ms);
    (void)run("kill -INT $(cat '" + out + ".pid'); sleep 0.5");
    const std::string seen = read_text(out);
    (void)run("rm -f '" + out + "' '" + err + "' '" + out + ".pid'");
    return seen;
  }
};

TEST_F(DiscoveryWire, PingsGoToTheLimitedAndTheInterfaceBroadcastOnly) {
  ServerHarness server;
  ASSERT_TRUE(server.start());
  server.discovery->enabled = true;
  const std::string seen = captured([&] { std::this_thread::sleep_for(2500ms); });
  EXPECT_NE(seen.find("255.255.255.255"), std::string::npos) << seen;
  EXPECT_NE(seen.find("10.99.0.255"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("127."), std::string::npos) << seen;
  EXPECT_EQ(server.discovery->status.load(), state::DiscoveryStatus::broadcasting);

  // Off: nothing more, and the bar says so; on again: within the next tick.
  server.discovery->enabled = false;
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(server.discovery->status.load(), state::DiscoveryStatus::off);
  const std::string quiet = captured([&] { std::this_thread::sleep_for(1500ms); });
  EXPECT_EQ(quiet, "");
  const std::string again = captured([&] {
    server.discovery->enabled = true;
    std::this_thread::sleep_for(1200ms);
  });
  EXPECT_NE(again.find("10.99.0.255"), std::string::npos) << again;
}

TEST_F(DiscoveryWire, WithoutADefaultRouteTheLimitedBroadcastFailsQuietly) {
  ASSERT_EQ(run("ip route del default"), 0);
  ServerHarness server;
  ASSERT_TRUE(server.start());
  server.discovery->enabled = true;
  const std::string seen = captured([&] { std::this_thread::sleep_for(2200ms); });
  EXPECT_EQ(seen.find("255.255.255.255"), std::string::npos) << seen;
  EXPECT_NE(seen.find("10.99.0.255"), std::string::npos) << seen;
  EXPECT_EQ(server.discovery->status.load(), state::DiscoveryStatus::broadcasting);
}

// The system's own listing: IPv4 entries only, in the kernel's order, two
// addresses on one interface listed twice, and a broadcast address only
// where the interface has one (not the peer of a point-to-point link).
TEST_F(DiscoveryWire, TheRealListingHasEachIpv4AddressAndItsBroadcast) {
  ASSERT_EQ(run("ip addr add 10.99.0.7/24 brd + dev qvd0 && ip tuntap add qvt0 mode tun && "
                "ip addr add 10.98.0.1 peer 10.98.0.2 dev qvt0"),
            0);
  const auto list = platform::ipv4_interfaces();
  (void)run("ip link del qvt0; ip addr del 10.99.0.7/24 dev qvd0");
  ASSERT_TRUE(list) << list.error();
  using platform::Ipv4Interface;
  const std::vector<Ipv4Interface> expected = {
      {.name = "lo", .address = 0x7f000001, .broadcast = std::nullopt, .loopback = true},
      {.name = "qvd0", .address = 0x0a630001, .broadcast = 0x0a6300ff, .loopback = false},
      {.name = "qvd0", .address = 0x0a630007, .broadcast = 0x0a6300ff, .loopback = false},
      {.name = "qvt0", .address = 0x0a620001, .broadcast = std::nullopt, .loopback = false},
  };
  EXPECT_EQ(*list, expected);
  // The broadcast sends to the limited address, then qvd0's broadcast once
  // per address.
  EXPECT_EQ(discovery_destinations(list),
            (std::vector<std::uint32_t>{0xffffffff, 0x0a6300ff, 0x0a6300ff}));
}

}  // namespace
}  // namespace qv::remote::test
