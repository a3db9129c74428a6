/*
 * Feeds hand-made Announces to a BridgeRegistry and checks what it then answers about addresses,
 * liveness, order, formats and extra latency. The registry reads its time from base_ plus
 * ahead_ms_, so time passes only when a test sets ahead_ms_, and expiry can be checked to the
 * millisecond without sleeping. The fixture is built anew for each test, so no registered instance
 * carries over from one test to the next.
 */
#include "output/bridge_registry.h"

#include <gtest/gtest.h>

#include <atomic>

#include "model/ids.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

udp::endpoint at(std::string_view address, std::uint16_t port) {
  return udp::endpoint(ip::make_address(std::string(address)), port);
}

class Registry : public ::testing::Test {
 protected:
  AnnounceOutcome announce(const std::string& id, const udp::endpoint& from, std::uint16_t port,
                           std::string name = "Desk", std::uint64_t token = 1) {
    proto::Announce a;
    a.instance_id = *parse_instance_id(id);
    a.token = token;
    a.port = port;
    a.channels = 2;
    a.sample_rate = 48000;
    a.name = std::move(name);
    return registry_.note_announce(a, from);
  }

  // Members are built in declaration order, so this and base_ exist before the registry can call
  // its clock, which reads both.
  std::atomic<std::int64_t> ahead_ms_{0};
  // Stands still unless a test moves it, so that test pacing never counts.
  const BridgeClock::time_point base_ = BridgeClock::now();
  BridgeRegistry registry_{[this] { return base_ + std::chrono::milliseconds(ahead_ms_.load()); }};
  std::string id_ = model::new_id();
};

TEST(BridgeIds, TextAndBytesRoundTripAndJunkIsRefused) {
  const auto id = parse_instance_id("6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8");
  ASSERT_TRUE(id);
  EXPECT_EQ((*id)[0], 0x6F);
  EXPECT_EQ((*id)[15], 0xD8);
  EXPECT_EQ(instance_id_text(*id), "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8");
  // Besides the empty text, these lack the dashes, end in a non-hex digit, carry a trailing space,
  // or have an underscore where a dash belongs.
  for (std::string_view junk :
       {"", "6f1c2a3b4d5e4f6081728394a5b6c7d8", "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7dg",
        "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8 ", "6f1c2a3b_4d5e-4f60-8172-8394a5b6c7d8"})
    EXPECT_FALSE(parse_instance_id(junk)) << junk;
}

TEST_F(Registry, ExtraLatencyInFramesRoundsDown) {
  // 40 ms at 48000 Hz is exactly 1920 frames; 1 ms at 44100 Hz is 44.1, cut to 44. An id with no
  // entry gives 0.
  registry_.replace_extra_ms({{"a", 40}, {"b", 1}});
  EXPECT_EQ(registry_.extra_frames("a", 48000), 1920u);
  EXPECT_EQ(registry_.extra_frames("b", 44100), 44u);
  EXPECT_EQ(registry_.extra_frames("c", 48000), 0u);
  // The product is about 3.3e15, so the calculation has to be done in 64 bits before dividing by
  // 1000.
  registry_.set_extra_ms("c", 4294967295u);
  EXPECT_EQ(registry_.extra_frames("c", 768000), 4294967295ull * 768000 / 1000);
}

struct AddressCase {
  std::string name;
  udp::endpoint first, second;  // sources of two Announces of one port
  // The first Announce carries port 5000, so 5000 here means the port stayed and 5001 means it
  // moved. Only an unchanged port lets a loopback address win over a later network one.
  std::uint16_t second_port;
  udp::endpoint kept;
};

class AddressRule : public Registry, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressRule, ALocalInstanceKeepsItsLoopbackAddress) {
  announce(id_, GetParam().first, 5000);
  announce(id_, GetParam().second, GetParam().second_port);
  EXPECT_EQ(registry_.instance_addr(id_), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressRule,
    ::testing::Values(AddressCase{"LoopbackThenNetworkKeepsLoopback", at("127.0.0.1", 1),
                                  at("192.0.2.7", 1), 5000, at("127.0.0.1", 5000)},
                      AddressCase{"NetworkThenLoopbackMoves", at("192.0.2.7", 1),
                                  at("127.0.0.1", 1), 5000, at("127.0.0.1", 5000)},
                      AddressCase{"AnotherPortAlwaysMoves", at("127.0.0.1", 1), at("192.0.2.7", 1),
                                  5001, at("192.0.2.7", 5001)},
                      AddressCase{"OtherLoopbackIsStillLoopback", at("127.0.0.2", 1),
                                  at("192.0.2.7", 1), 5000, at("127.0.0.2", 5000)},
                      AddressCase{"Ipv6LoopbackThenNetwork", at("::1", 1), at("2001:db8::7", 1),
                                  5000, at("::1", 5000)},
                      AddressCase{"Ipv6ScopeIsDropped", at("fe80::1%1", 1), at("fe80::1%1", 1),
                                  5000, at("fe80::1", 5000)}),
    [](const auto& info) { return info.param.name; });

TEST_F(Registry, DevicesSortByNameBytesThenById) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"11111111-0000-4000-8000-000000000000", "Stage"},
      {"22222222-0000-4000-8000-000000000000", "Front"},
      {"33333333-0000-4000-8000-000000000000", "apron"},
      {"44444444-0000-4000-8000-000000000000", "Zone"},
      {"55555555-0000-4000-8000-000000000000", "Front fill"},
      {"00000000-0000-4000-8000-000000000000", "Front"},
  };
  // Announced in an order unlike the expected one. Bytes decide, so "Zone" comes before the
  // lower-case "apron", "Front" before the longer "Front fill", and the two equal names fall back
  // to their ids, 0 before 2.
  for (const auto& [id, name] : entries) announce(id, at("127.0.0.1", 1), 5000, name);
  std::vector<std::string> order;
  for (const auto& d : registry_.device_list()) order.push_back(d.name + " " + d.id.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"Front 0", "Front 2", "Front fill 5", "Stage 1",
                                             "Zone 4", "apron 3"}));
}

TEST_F(Registry, AliveForFiveWholeSecondsThenSwept) {
  announce(id_, at("127.0.0.1", 1), 5000);
  ahead_ms_ = 4999;
  EXPECT_TRUE(registry_.instance_alive(id_));
  EXPECT_TRUE(registry_.sweep().empty());
  // At exactly 5000 ms the instance is dead and gone from both lists, yet its entry stays until a
  // sweep removes it.
  ahead_ms_ = 5000;
  EXPECT_FALSE(registry_.instance_alive(id_));
  EXPECT_TRUE(registry_.device_list().empty());
  EXPECT_TRUE(registry_.connected_ids().empty());
  EXPECT_EQ(registry_.instance_addr(id_), at("127.0.0.1", 5000));  // until swept
  // Announcing again before the sweep counts as appearing anew.
  EXPECT_EQ(announce(id_, at("127.0.0.1", 1), 5000).kind, AnnounceKind::appeared);
  // The second Announce came at 5000 and restarted the five seconds, so they run out again at
  // 10000.
  ahead_ms_ = 10000;
  const auto lost = registry_.sweep();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].id, id_);
  EXPECT_EQ(lost[0].name, "Desk");
  EXPECT_FALSE(registry_.instance_addr(id_));
}

TEST_F(Registry, TheOtherTokenTakesOverWithoutReassignOnceTheOwnerIsSilent) {
  announce(id_, at("127.0.0.1", 1), 5000, "Owner", 1);
  // A second token for a living id is a rival and changes nothing: the port stays 5000. Its
  // Announces at 0 and 4999 must not prolong the owner's life either, or the takeover at 5000
  // would still be refused.
  EXPECT_EQ(announce(id_, at("127.0.0.1", 1), 6000, "Copy", 2).kind, AnnounceKind::rival);
  EXPECT_EQ(registry_.instance_addr(id_)->port(), 5000);
  ahead_ms_ = 4999;
  EXPECT_EQ(announce(id_, at("127.0.0.1", 1), 6000, "Copy", 2).kind, AnnounceKind::rival);
  ahead_ms_ = 5000;
  const AnnounceOutcome taken = announce(id_, at("127.0.0.1", 1), 6000, "Copy", 2);
  EXPECT_EQ(taken.kind, AnnounceKind::appeared);
  EXPECT_FALSE(taken.reassign);
  EXPECT_EQ(registry_.instance_addr(id_)->port(), 6000);
}

TEST_F(Registry, SessionMatchesOnlyTheRegisteredAddressAndFormat) {
  announce(id_, at("127.0.0.1", 1), 5000);
  EXPECT_TRUE(registry_.session_matches(id_, at("127.0.0.1", 5000), 2, 48000));
  EXPECT_FALSE(registry_.session_matches(id_, at("127.0.0.1", 5000), 2, 44100));
  EXPECT_FALSE(registry_.session_matches(id_, at("127.0.0.1", 5000), 4, 48000));
  EXPECT_FALSE(registry_.session_matches("unknown", at("127.0.0.1", 5000), 2, 48000));
  // A new port leaves the instance alive but makes a session with the old address stop matching,
  // so liveness alone does not tell whether a session may go on.
  announce(id_, at("127.0.0.1", 1), 5001);
  EXPECT_TRUE(registry_.instance_alive(id_));
  EXPECT_FALSE(registry_.session_matches(id_, at("127.0.0.1", 5000), 2, 48000));
}

TEST_F(Registry, NewIdsBeyondTheCapAreRefusedUntilSwept) {
  for (std::size_t i = 0; i < kMaxBridgeInstances; ++i)
    ASSERT_EQ(announce(model::new_id(), at("127.0.0.1", 1), 9).kind, AnnounceKind::appeared);
  EXPECT_EQ(announce(id_, at("127.0.0.1", 1), 9).kind, AnnounceKind::refused);
  ahead_ms_ = 5000;
  // The refused id was never stored, so the sweep returns exactly the cap and frees the room for
  // it.
  EXPECT_EQ(registry_.sweep().size(), kMaxBridgeInstances);
  EXPECT_EQ(announce(id_, at("127.0.0.1", 1), 9).kind, AnnounceKind::appeared);
}

}  // namespace
}  // namespace qv::output
