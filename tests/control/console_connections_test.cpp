/*
 * Checks which consoles get a connection and when their connections are started again. Two tests
 * use recorded or plain data: one filters a device list, the other swaps in starters that note
 * each start and keep its cancel token. The last runs the real starters on a thread pool against
 * local UDP and TCP peers, and reads from the peers' records that old connections ended and new
 * ones began.
 */
#include "control/console_connections.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "control/osc.h"
#include "peers.h"

namespace qv::control {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Sets only the address; the other settings keep their defaults, so a test's later edit is the
// sole difference.
model::ControlDevice wing(std::string id, std::string ip) {
  model::BehringerConfig c;
  c.ip = std::move(ip);
  return {std::move(id), "Wing", c};
}

model::ControlDevice sq(std::string id, std::string ip, bool transport = false) {
  return {std::move(id), "SQ", model::AllenHeathSQConfig{std::move(ip), transport}};
}

// An empty address drops b and e, and the device type drops c and f although they have addresses.
// That leaves a and d, in the order of the list.
TEST(ConsoleEntries, WingsAndSqsWithAnAddressInProjectOrder) {
  std::vector<model::ControlDevice> devices = {
      sq("a", "10.0.0.2"),
      wing("b", ""),
      {"c", "MA2", model::GrandMA2Config{"10.0.0.3", "u", "p"}},
      wing("d", "10.0.0.4"),
      sq("e", ""),
      {"f", "OSC", model::OscConfig{"10.0.0.5", "7000"}},
  };
  auto entries = console_entries(devices);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "a");
  EXPECT_EQ(entries[1].id, "d");
}

// Records each start with its token.
struct Started {
  // Entry i of both lists belongs to the same start. They grow with each restart: with two
  // consoles, 0 and 1 are the first round, 2 and 3 the second, 4 and 5 the third.
  std::vector<std::string> ids;
  std::vector<runtime::CancelToken> tokens;

  // The callbacks capture this, so the object must outlive the connections that hold them.
  ConsoleStarters starters() {
    return {[this](std::string id, model::BehringerConfig, runtime::CancelToken t) {
              ids.push_back(id);
              tokens.push_back(t);
            },
            [this](std::string id, std::string, TransportFollow, runtime::CancelToken t) {
              ids.push_back(id);
              tokens.push_back(t);
            }};
  }
};

TEST(ConsoleConnections, RestartsEveryConnectionOnlyWhenSettingsChange) {
  Started started;
  std::vector<model::ControlDevice> devices = {wing("w", "10.0.0.1"), sq("s", "10.0.0.2")};
  {
    ConsoleConnections connections(started.starters());
    EXPECT_TRUE(connections.update(devices));
    EXPECT_EQ(started.ids, (std::vector<std::string>{"w", "s"}));

    // Neither a new name nor an added device of a type without a connection here changes any
    // connection setting, so nothing may restart.
    devices[0].name = "Renamed";
    devices.push_back({"ma", "MA3", model::GrandMA3Config{"10.0.0.9", "8000"}});
    EXPECT_FALSE(connections.update(devices));
    EXPECT_EQ(started.ids.size(), 2u);

    // Only the Wing changes, yet the SQ is started again too: two more starts make four, and both
    // tokens of the first round are cancelled.
    std::get<model::BehringerConfig>(devices[0].device_type).osc_play = "/my/go";
    EXPECT_TRUE(connections.update(devices));
    ASSERT_EQ(started.ids.size(), 4u);
    EXPECT_TRUE(started.tokens[0].is_cancelled());
    EXPECT_TRUE(started.tokens[1].is_cancelled());
    EXPECT_FALSE(started.tokens[2].is_cancelled());
    EXPECT_FALSE(started.tokens[3].is_cancelled());

    std::get<model::AllenHeathSQConfig>(devices[1].device_type).midi_transport = true;
    EXPECT_TRUE(connections.update(devices));
    EXPECT_EQ(started.ids.size(), 6u);
  }
  EXPECT_TRUE(started.tokens[5].is_cancelled());  // the effect's end stops them too
}

TEST(ConsoleConnections, ChangedWingSettingsRestartTheRealConnections) {
  // The senders, the pool and the peers are declared outside the inner block, so they are still
  // there while the connections shut down.
  DeviceSenders senders;
  boost::asio::thread_pool pool{2};
  testing::UdpPeer fake_wing;
  testing::TcpPeer fake_sq;
  std::vector<model::ControlDevice> devices = {wing("w", "127.0.0.1"), sq("s", "127.0.0.1")};
  std::get<model::BehringerConfig>(devices[0].device_type).osc_transport = true;
  {
    ConsoleConnections connections(
        live_console_starters(pool.get_executor(), senders, [](TransportAction) {},
                              {fake_wing.port(), 50ms}, {fake_sq.port(), 500ms, 50ms}));
    connections.update(devices);
    ASSERT_TRUE(wait_until([&] { return fake_sq.connections().size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return !fake_wing.received().empty(); }));
    // Both Wing sockets send to the same fake console, and the source port is what tells the old
    // one from the new.
    std::uint16_t old_wing = fake_wing.received()[0].from_port;

    std::get<model::BehringerConfig>(devices[0].device_type).osc_play = "/my/go";
    EXPECT_TRUE(connections.update(devices));

    // The SQ connection was closed and opened again ...
    ASSERT_TRUE(wait_until([&] {
      auto c = fake_sq.connections();
      return c.size() == 2 && c[0].ended;
    }));
    // ... and a new Wing socket subscribes while the old one has fallen silent.
    auto from_new = [&] {
      for (const auto& d : fake_wing.received()) {
        if (d.from_port != old_wing) return true;
      }
      return false;
    };
    ASSERT_TRUE(wait_until(from_new));
    // Taken after the first packet from the new socket. The 200 ms pause then gives an old socket
    // that is still alive time to send again, and such a packet would carry a later time than
    // this.
    auto restarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);
    for (const auto& d : fake_wing.received()) {
      if (d.from_port == old_wing) {
        EXPECT_LT(d.at, restarted);
      }
    }
  }
  // Comes after the block, whose end cancels the connections; the join then waits for their
  // remaining work on the pool.
  pool.join();
}

}  // namespace
}  // namespace qv::control
