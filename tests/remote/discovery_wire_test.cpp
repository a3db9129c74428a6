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
  static void TearDownTestSuite() {
    if (capture_.empty()) return;
    (void)run("kill -INT $(cat '" + capture_ + ".pid'); rm -f '" + capture_ + "' '" + capture_ +
              ".err' '" + capture_ + ".pid'");
    capture_.clear();
  }

  // One tshark for the suite, started on first use: each start took seconds
  // on a busy machine. Every ping it sees on qvd1 is a line "<epoch> <dest>".
  static bool capturing() {
    if (!capture_.empty()) return started_;
    // Named for this process: ctest runs of other trees share the folder.
    const std::string out = ::testing::TempDir() + "qvd1-" + std::to_string(getpid()) + ".txt";
    const std::string fields = "-T fields -e frame.time_epoch -e ip.dst";
    (void)run("tshark -i qvd1 -l -f 'udp dst port 27412' " + fields + " > '" + out + "' 2> '" +
              out + ".err' & echo $! > '" + out + ".pid'");
    capture_ = out;
    started_ = qv::test::eventually(
        [&] { return read_text(out + ".err").find("Capturing on") != std::string::npos; }, 60s);
    EXPECT_TRUE(started_) << read_text(out + ".err");
    return started_;
  }
  // The destinations of the pings seen since `since`, one a line.
  static std::string seen_since(std::chrono::system_clock::time_point since) {
    const double from = std::chrono::duration<double>(since.time_since_epoch()).count();
    std::istringstream lines(read_text(capture_));
    std::string seen;
    double at = 0;
    std::string destination;
    while (lines >> at >> destination) {
      if (at >= from) seen += destination + "\n";
    }
    return seen;
  }
  // Waits until a ping to `destination` is seen since `since`.
  static bool pinged(const std::string& destination, std::chrono::system_clock::time_point since) {
    return qv::test::eventually(
        [&] { return seen_since(since).find(destination) != std::string::npos; });
  }
  static bool status_is(ServerHarness& server, state::DiscoveryStatus status) {
    return qv::test::eventually([&] { return server.discovery->status.load() == status; });
  }

  static inline std::string capture_;
  static inline bool started_ = false;
};

TEST_F(DiscoveryWire, PingsGoToTheLimitedAndTheInterfaceBroadcastOnly) {
  ASSERT_TRUE(capturing());
  ServerHarness server;
  ASSERT_TRUE(server.start());
  const auto on = std::chrono::system_clock::now();
  server.discovery->enabled = true;
  // A tick sends to the limited broadcast first, then to each interface's.
  ASSERT_TRUE(pinged("10.99.0.255", on)) << seen_since(on);
  const std::string seen = seen_since(on);
  EXPECT_NE(seen.find("255.255.255.255"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("127."), std::string::npos) << seen;
  EXPECT_TRUE(status_is(server, state::DiscoveryStatus::broadcasting));

  // Off: the bar says so at the next tick, and nothing more is sent for
  // longer than a tick; on again: the pings come back.
  server.discovery->enabled = false;
  ASSERT_TRUE(status_is(server, state::DiscoveryStatus::off));
  const auto off = std::chrono::system_clock::now();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(seen_since(off), "");
  const auto again = std::chrono::system_clock::now();
  server.discovery->enabled = true;
  EXPECT_TRUE(pinged("10.99.0.255", again)) << seen_since(again);
}

TEST_F(DiscoveryWire, WithoutADefaultRouteTheLimitedBroadcastFailsQuietly) {
  ASSERT_TRUE(capturing());
  ASSERT_EQ(run("ip route del default"), 0);
  ServerHarness server;
  ASSERT_TRUE(server.start());
  const auto on = std::chrono::system_clock::now();
  server.discovery->enabled = true;
  // The interface's broadcast comes after the limited one's attempt.
  ASSERT_TRUE(pinged("10.99.0.255", on)) << seen_since(on);
  EXPECT_EQ(seen_since(on).find("255.255.255.255"), std::string::npos) << seen_since(on);
  EXPECT_TRUE(status_is(server, state::DiscoveryStatus::broadcasting));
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
