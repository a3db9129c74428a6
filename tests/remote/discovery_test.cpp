// The discovery broadcast's ticks against a recorded socket and a scripted
// interface listing: nothing is sent anywhere.
#include "remote/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"

namespace qv::remote {
namespace {

using platform::Ipv4Interface;
using Listing = std::expected<std::vector<Ipv4Interface>, std::string>;

// Packs the first octet into the highest byte, so ip(10, 99, 0, 255) is 0x0a6300ff whatever the
// machine's byte order.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// One datagram as sent; socket is the number of the open that produced the socket it went through.
struct Sent {
  int socket;
  std::uint32_t address;
  std::uint16_t port;
  std::string bytes;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Stands in for the network behind a DiscoveryLoop. The functions from io() and the sockets they
// open point back at this object, so it must stay in place and outlive the loop. A test changes
// listing or fail_opens between ticks, and the next call sees the change.
class RecordedNetwork {
 public:
  DiscoveryIo io() {
    return DiscoveryIo{
        .open_socket = [this]() -> std::expected<std::unique_ptr<DiscoverySocket>, std::string> {
          // Counts failed attempts too, so after one failure the first working socket is number 2.
          ++opened;
          if (fail_opens > 0) {
            --fail_opens;
            return std::unexpected(std::string("Operation not permitted"));
          }
          return std::make_unique<Socket>(*this, opened);
        },
        .interfaces = [this] { return listing; },
    };
  }

  int opened = 0;
  int fail_opens = 0;
  // Empty by default, which leaves the limited broadcast as the only destination and makes one
  // tick one datagram.
  Listing listing = std::vector<Ipv4Interface>{};
  std::vector<Sent> sent;

 private:
  class Socket final : public DiscoverySocket {
   public:
    Socket(RecordedNetwork& net, int id) : net_(net), id_(id) {}
    void send_to(std::uint32_t address, std::uint16_t port, std::string_view bytes) override {
      // Copies the bytes, since the view is only good for the length of the call.
      net_.sent.push_back({id_, address, port, std::string(bytes)});
    }

   private:
    RecordedNetwork& net_;
    int id_;
  };
};

// The loop is built from cell_ and net_, so both must be declared before it. The test and the loop
// share the state cell: the test sets enabled and restart there, and the loop reports its status
// through it.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() { cell_->enabled = true; }
  std::shared_ptr<state::DiscoveryState> cell_ = std::make_shared<state::DiscoveryState>();
  RecordedNetwork net_;
  DiscoveryLoop loop_{cell_, net_.io(), ping_json("stage-left", 8080)};
  log::Capture log_;
};

TEST(DiscoveryPing, ExactBytes) {
  EXPECT_EQ(ping_json("stage-left", 8080),
            R"({"name":"stage-left","port":8080,"version":"0.1.0"})");
  // A damaged byte in the name becomes U+FFFD, which keeps the ping valid UTF-8. The literals are
  // split so that the b does not join the hex escape.
  EXPECT_EQ(ping_json("a\xff"
                      "b",
                      80),
            "{\"name\":\"a\xEF\xBF\xBD"
            "b\",\"port\":80,\"version\":\"0.1.0\"}");
  EXPECT_EQ(ping_json("", 0), R"({"name":"","port":0,"version":"0.1.0"})");
}

TEST(DiscoveryPing, DestinationsFollowTheListing) {
  // The limited broadcast comes first, then each remaining broadcast address in listing order with
  // repeats kept. The entry named odd is not flagged as loopback, so it is its address that rules
  // it out.
  const std::vector<Ipv4Interface> list = {
      {"lo", ip(127, 0, 0, 1), std::nullopt, true},
      {"odd", ip(127, 1, 2, 3), ip(127, 255, 255, 255), false},  // 127/8 adds nothing
      {"eth0", ip(192, 168, 1, 20), ip(192, 168, 1, 255), false},
      {"eth0", ip(10, 0, 0, 5), ip(10, 0, 0, 255), false},         // a second address
      {"tun0", ip(10, 8, 0, 2), std::nullopt, false},              // no broadcast
      {"eth1", ip(192, 168, 1, 21), ip(192, 168, 1, 255), false},  // kept twice
  };
  EXPECT_EQ(discovery_destinations(list),
            (std::vector<std::uint32_t>{kLimitedBroadcast, ip(192, 168, 1, 255), ip(10, 0, 0, 255),
                                        ip(192, 168, 1, 255)}));
  EXPECT_EQ(discovery_destinations(std::unexpected(std::string("no listing"))),
            std::vector<std::uint32_t>{kLimitedBroadcast});
}

TEST_F(DiscoveryTest, EachTickSendsThePingOnOneSocket) {
  net_.listing =
      std::vector<Ipv4Interface>{{"lo", ip(127, 0, 0, 1), std::nullopt, true},
                                 {"eth0", ip(192, 168, 1, 20), ip(192, 168, 1, 255), false}};
  loop_.tick();
  loop_.tick();
  const std::string ping = R"({"name":"stage-left","port":8080,"version":"0.1.0"})";
  EXPECT_EQ(net_.sent, (std::vector<Sent>{{1, kLimitedBroadcast, 27412, ping},
                                          {1, ip(192, 168, 1, 255), 27412, ping},
                                          {1, kLimitedBroadcast, 27412, ping},
                                          {1, ip(192, 168, 1, 255), 27412, ping}}));
  EXPECT_EQ(cell_->status.load(), state::DiscoveryStatus::broadcasting);
}

TEST_F(DiscoveryTest, DisabledSendsNothingAndShowsIdle) {
  cell_->enabled = false;
  loop_.tick();
  EXPECT_TRUE(net_.sent.empty());
  EXPECT_EQ(net_.opened, 0);
  EXPECT_EQ(cell_->status.load(), state::DiscoveryStatus::off);
  cell_->enabled = true;
  loop_.tick();
  // One datagram, to the limited broadcast, because the listing is empty.
  EXPECT_EQ(net_.sent.size(), 1u);
  cell_->enabled = false;
  // The loop notices the switch-off at a tick; this one drops socket 1, so the tick after it opens
  // number 2.
  loop_.tick();
  cell_->enabled = true;
  loop_.tick();
  EXPECT_EQ(net_.opened, 2) << "switching off drops the socket";
}

TEST_F(DiscoveryTest, FailuresWarnOncePerRun) {
  const std::string warning = "discovery broadcast failed: Operation not permitted";
  net_.fail_opens = 10;
  // Every tick tries to open again while it has no socket, which uses up the ten failures; the
  // eleventh tick succeeds and ends the run.
  for (int i = 0; i < 10; ++i) loop_.tick();
  EXPECT_EQ(cell_->status.load(), state::DiscoveryStatus::failing);
  EXPECT_EQ(log_.find(warning).size(), 1u);
  EXPECT_EQ(log_.find(warning)[0].level, log::Level::warn);
  EXPECT_TRUE(net_.sent.empty());
  loop_.tick();
  EXPECT_EQ(cell_->status.load(), state::DiscoveryStatus::broadcasting);
  // Without the restart the loop would keep its open socket and never reach the failure set up on
  // the next line.
  cell_->restart = true;
  net_.fail_opens = 1;
  loop_.tick();
  EXPECT_EQ(log_.find(warning).size(), 2u) << "a new run of failures warns again";
}

TEST_F(DiscoveryTest, AResetRequestOpensANewSocketAndStillSends) {
  loop_.tick();
  cell_->restart = true;
  loop_.tick();
  EXPECT_FALSE(cell_->restart.load());
  // Two datagrams from two ticks: the tick that replaces the socket does not skip its ping.
  ASSERT_EQ(net_.sent.size(), 2u);
  EXPECT_EQ(net_.sent[0].socket, 1);
  EXPECT_EQ(net_.sent[1].socket, 2);
  EXPECT_EQ(cell_->status.load(), state::DiscoveryStatus::broadcasting);
}

TEST_F(DiscoveryTest, AFailedListingSendsToTheLimitedBroadcastOnly) {
  net_.listing = std::unexpected(std::string("Cannot allocate memory"));
  loop_.tick();
  ASSERT_EQ(net_.sent.size(), 1u);
  EXPECT_EQ(net_.sent[0].address, kLimitedBroadcast);
  // A failed listing does not count as a failed broadcast, because the ping still went out.
  EXPECT_EQ(cell_->status.load(), state::DiscoveryStatus::broadcasting);
}

TEST(DiscoveryListing, TheSystemsListingHasLoopback) {
  auto list = platform::ipv4_interfaces();
  ASSERT_TRUE(list) << list.error();
  bool loopback = false;
  // Asks the real system, where other interfaces vary, so it looks only for an entry that has both
  // the loopback flag and 127.0.0.1.
  for (const auto& entry : *list) loopback |= entry.loopback && entry.address == ip(127, 0, 0, 1);
  EXPECT_TRUE(loopback);
  EXPECT_EQ(platform::dotted(ip(10, 99, 0, 255)), "10.99.0.255");
}

}  // namespace
}  // namespace qv::remote
