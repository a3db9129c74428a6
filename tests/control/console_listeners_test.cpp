/*
 * Drives the console connections against fake peers on loopback and checks both ends: bytes
 * reaching the peer, transport actions reported back, and log lines. The fixture spawns a
 * connection on a two-thread pool; bytes put into the shared senders under its id go out through
 * it, and what the peer sends comes back as entries in a locked list. Since peer, task and test
 * run at the same time, the tests poll for a condition before comparing, and some send a trailing
 * marker whose effect shows that earlier input was handled. The final test reads keep-alive
 * options straight from a socket.
 */
#include "control/console_listeners.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <mutex>

#include "control/device_senders.h"
#include "control/net.h"
#include "control/osc.h"
#include "peers.h"
#include "platform/log.h"
#include "real_component.h"

namespace qv::control {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::wait_until;

// Collects the transport actions a connection reports.
class Actions {
 public:
  // The returned function holds a bare pointer to this object, so the collector must outlive the
  // connections that were given it.
  TransportSender sender() {
    return [this](TransportAction a) {
      std::lock_guard lock(mutex_);
      actions_.push_back(a);
    };
  }
  // Swaps in an empty list, so a call returns the actions since the previous call and the cases of
  // one test stay apart.
  std::vector<TransportAction> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(actions_, {});
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return actions_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<TransportAction> actions_;
};

// Dereferences the encoder's result unchecked, so the text must be a valid command.
Bytes osc(std::string_view command) {
  return *encode_command(command);
}

const Bytes kSubscribe = osc("/*S");

std::size_t count_subscriptions(const testing::UdpPeer& peer) {
  std::size_t n = 0;
  for (const auto& d : peer.received()) n += d.bytes == kSubscribe;
  return n;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Cancels first, because a connection keeps running until told to stop and join would wait for
  // it. The join belongs in this body: actions_ and log_ are declared after pool_ and so are
  // destroyed before it, while tasks could still be using them.
  ~ConsoleTest() override {
    token_.cancel();
    pool_.join();
  }

  // A fake Wing; returns the port the connection sends from, once it has
  // sent something.
  std::uint16_t start_wing(testing::UdpPeer& console, model::BehringerConfig config,
                           std::string id = "wing") {
    config.ip = "127.0.0.1";
    spawn_wing_osc_listener(pool_.get_executor(), senders_, id, std::move(config),
                            actions_.sender(), token_.child(), {console.port(), 100ms});
    // The sending port is not known in advance, so the connection must send something before the
    // test can read it off a datagram.
    senders_.send(id, osc("/hello"));
    EXPECT_TRUE(wait_until([&] { return !console.received().empty(); }));
    // Gives 0 if nothing arrived in time, since the EXPECT above records the failure but carries
    // on.
    return console.received().empty() ? 0 : console.received()[0].from_port;
  }

  void start_sq(std::uint16_t port, TransportFollow follow, std::string id = "sq",
                runtime::Clock::duration retry_wait = 100ms) {
    spawn_sq_midi_listener(pool_.get_executor(), senders_, id, "127.0.0.1", follow,
                           actions_.sender(), token_.child(), {port, 2s, retry_wait});
  }

  DeviceSenders senders_;
  boost::asio::thread_pool pool_{2};
  runtime::CancelToken token_;
  Actions actions_;
  log::Capture log_;
};

TEST_F(ConsoleTest, WingSubscribesAtOnceAndEveryIntervalOnlyWithTransportOn) {
  testing::UdpPeer on;
  testing::UdpPeer off;
  model::BehringerConfig following;
  following.osc_transport = true;
  // Taken before the spawn, so the measured time is never shorter than the time spent subscribing.
  auto start = std::chrono::steady_clock::now();
  start_wing(on, following, "wing-on");
  start_wing(off, model::BehringerConfig{}, "wing-off");
  EXPECT_EQ(on.received()[0].bytes, kSubscribe);  // before the queued message
  ASSERT_TRUE(wait_until([&] { return count_subscriptions(on) >= 3; }));
  std::this_thread::sleep_for(200ms);
  // Sends are at least one interval (100 ms) apart, however late they arrive.
  std::size_t sent = count_subscriptions(on);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // One subscription goes out at the start and at most one per full interval: after 430 ms, 430 /
  // 100 gives 4, so the limit is 5. The count is read before the clock, which can only loosen the
  // bound.
  EXPECT_LE(sent, static_cast<std::size_t>(elapsed / 100ms) + 1);
  EXPECT_EQ(count_subscriptions(off), 0u);
  EXPECT_EQ(off.received().back().bytes, osc("/hello"));  // control tracks still go out
  EXPECT_TRUE(log_.contains("Wing: sending OSC to 127.0.0.1:" + std::to_string(on.port())));
}

TEST_F(ConsoleTest, WingButtonsBecomeTransportActions) {
  testing::UdpPeer console;
  model::BehringerConfig config;
  config.osc_next = "/user/next";     // a custom address: acts, but is not logged
  config.osc_prev = config.osc_stop;  // a duplicate: stop comes first
  std::uint16_t wing = start_wing(console, config);
  struct Case {
    Bytes datagram;
    std::vector<TransportAction> actions;
    std::string log;  // empty: no log line
  };
  // The log shows the first argument read as a number: 1 becomes Some(1.0), the text "on" becomes
  // None. A value of 1 or 0.5 acts, 0 does not. gpio/2 is the address that stop and prev share
  // here, and it yields stop_all alone. "/$ct" stops short of the logged prefix, so it leaves no
  // line.
  std::vector<Case> cases = {
      {osc("/$ctl/gpio/1/gpstate 1"),
       {TransportAction::go},
       "Wing: received /$ctl/gpio/1/gpstate Some(1.0)"},
      {osc("/$ctl/gpio/1/gpstate 0"), {}, "Wing: received /$ctl/gpio/1/gpstate Some(0.0)"},
      {osc("/$ctl/gpio/2/gpstate 0.5"),
       {TransportAction::stop_all},
       "Wing: received /$ctl/gpio/2/gpstate Some(0.5)"},
      {osc("/$ctl/gpio/3/gpstate 1"), {}, "Wing: received /$ctl/gpio/3/gpstate Some(1.0)"},
      {osc("/$ctl/gpio/1/gpstate on"), {}, "Wing: received /$ctl/gpio/1/gpstate None"},
      {osc("/user/next 1"), {TransportAction::next_cue}, ""},
      {osc("/$ct 1"), {}, ""},
      {Bytes{'/', '$', 'c', 't', 'l'}, {}, ""},  // no NUL: not a message
      {Bytes{0xFF, 0x00, 0x12}, {}, ""},
  };
  for (const auto& c : cases) {
    log_.clear();
    console.send_to(wing, c.datagram);
    // A trailing message marks when the datagram has been handled.
    console.send_to(wing, osc("/$ctl/mark 1"));
    ASSERT_TRUE(wait_until([&] { return log_.contains("Wing: received /$ctl/mark Some(1.0)"); }));
    EXPECT_EQ(actions_.taken(), c.actions) << c.log;
    auto records = log_.records();
    // The marker accounts for one record; a case with a log line has that line in front of it,
    // making two.
    ASSERT_EQ(records.size(), c.log.empty() ? 1u : 2u) << c.log;
    if (!c.log.empty()) {
      EXPECT_EQ(records[0].message, c.log);
    }
  }
}

TEST_F(ConsoleTest, WingIgnoresDatagramsFromAnyOtherPort) {
  testing::UdpPeer console;
  testing::UdpPeer stranger;
  std::uint16_t wing = start_wing(console, model::BehringerConfig{});
  stranger.send_to(wing, osc("/$ctl/gpio/1/gpstate 1"));
  console.send_to(wing, osc("/$ctl/gpio/4/gpstate 1"));
  ASSERT_TRUE(wait_until([&] { return actions_.size() == 1; }));
  // Leaves time for a second, unwanted action to arrive before the list is compared.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(actions_.taken(), std::vector{TransportAction::previous_cue});
}

TEST_F(ConsoleTest, WingWithAnUnusableAddressLogsAndEnds) {
  model::BehringerConfig config;  // empty ip
  // Spawned directly, because start_wing would overwrite the empty ip and then wait for a datagram
  // that cannot come.
  spawn_wing_osc_listener(pool_.get_executor(), senders_, "wing-bad", config, actions_.sender(),
                          token_.child(), {2223, 100ms});
  ASSERT_TRUE(wait_until([&] { return !log_.records().empty(); }));
  auto records = log_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "Wing: invalid address :2223: failed to lookup address information: empty host name");
  EXPECT_EQ(records[0].level, log::Level::warn);
  senders_.send("wing-bad", osc("/ch/1/mute 1"));  // its queue is gone: dropped quietly
  EXPECT_EQ(log_.records().size(), 1u);
}

TEST_F(ConsoleTest, SqMmcMessagesBecomeTransportActions) {
  testing::TcpPeer console;
  start_sq(console.port(), TransportFollow::on);
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
  ASSERT_TRUE(wait_until([&] {
    return log_.contains("SQ: connected to 127.0.0.1:" + std::to_string(console.port()));
  }));
  Bytes oversized = {0xF0};
  // With the leading F0 this makes 66 bytes and no end byte. In its case the next read, 06 02 F7,
  // closes that message without an action, and the complete message after it gives the go.
  oversized.insert(oversized.end(), 65, 0x7F);  // ignored, and so is its F7 ...
  struct Case {
    std::vector<Bytes> reads;
    std::vector<TransportAction> actions;
  };
  // The fifth byte picks the action: 01 stop, 02 and 03 go, 04 next, 05 previous, while 06 does
  // nothing. The third byte may be 7F, 00 or 01. A message split over two reads is joined, and two
  // in one read both act in order. Bytes without a leading F0, or with 7E after it, yield nothing.
  std::vector<Case> cases = {
      {{{0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}}, {TransportAction::go}},
      {{{0xF0, 0x7F, 0x00, 0x06, 0x04, 0xF7}}, {TransportAction::next_cue}},
      {{{0xF0, 0x7F, 0x00, 0x06, 0x06, 0xF7}}, {}},
      {{{0xF0, 0x7F, 0x00}, {0x06, 0x01, 0xF7}}, {TransportAction::stop_all}},
      {{{0xF0, 0x7F, 0x01, 0x06, 0x03, 0xF7, 0xF0, 0x7F, 0x01, 0x06, 0x05, 0xF7}},
       {TransportAction::go, TransportAction::previous_cue}},
      {{{0xB0, 0x7F, 0x06, 0x02, 0xF7}, {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7}}, {}},
      {{oversized, {0x06, 0x02, 0xF7}, {0xF0, 0x7F, 0x00, 0x06, 0x02, 0xF7}},
       {TransportAction::go}},
  };
  for (const auto& c : cases) {
    for (const auto& read : c.reads) {
      ASSERT_TRUE(console.send(read));
      std::this_thread::sleep_for(20ms);  // separate reads on the other side
    }
    // A trailing Stop marks when the bytes have been handled.
    ASSERT_TRUE(console.send({0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}));
    // The split Stop case expects stop_all twice, so the wait below goes by the number of actions
    // and not by seeing a Stop.
    auto expected = c.actions;
    expected.push_back(TransportAction::stop_all);
    ASSERT_TRUE(wait_until([&] { return actions_.size() >= expected.size(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(actions_.taken(), expected);
  }
}

TEST_F(ConsoleTest, SqWithTransportOffTakesNoActionButStillWrites) {
  testing::TcpPeer console;
  start_sq(console.port(), TransportFollow::off, "sq-off");
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
  // The same bytes give a go when transport is on, so an empty list at the end shows that the
  // setting took effect.
  ASSERT_TRUE(console.send({0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}));
  std::this_thread::sleep_for(100ms);
  senders_.send("sq-off", {0x90, 0x3C, 0x7F});
  senders_.send("sq-off", {0x80, 0x3C, 0x00});
  ASSERT_TRUE(wait_until([&] { return console.connections()[0].data.size() == 6; }));
  // The length is passed because the last byte is NUL; without it the string would end after five
  // bytes.
  EXPECT_EQ(console.connections()[0].data, std::string("\x90\x3C\x7F\x80\x3C\x00", 6));
  EXPECT_EQ(actions_.size(), 0u);
}

TEST_F(ConsoleTest, SqRetriesSilentlyAndDropsBytesQueuedWhileDown) {
  std::uint16_t port = 0;
  std::string target;
  {
    testing::TcpPeer console;
    port = console.port();
    target = "127.0.0.1:" + std::to_string(port);
    // The longer retry wait leaves room to queue the bytes and close the listener before the next
    // attempt begins.
    start_sq(port, TransportFollow::on, "sq-down", 500ms);
    ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
    console.close_newest();
    ASSERT_TRUE(
        wait_until([&] { return log_.contains("SQ: " + target + " closed the connection"); }));
    // The console is gone (its listener closes here), so these bytes are
    // dropped when the next attempt starts.
    senders_.send("sq-down", {0x90, 0x3C, 0x7F});
  }
  // With 500 ms between attempts, they fall at about 500 and 1000 ms, both inside this sleep.
  std::this_thread::sleep_for(1200ms);  // two refused attempts
  // The two records are the connect and the close; refused attempts add none.
  EXPECT_EQ(log_.records().size(), 2u);
  // Listens on the same port again, so that a later retry finds it.
  testing::TcpPeer console(port);
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
  // Waits for the task's own report as well, because bytes queued before an attempt starts would
  // be dropped with the earlier ones.
  ASSERT_TRUE(wait_until([&] { return log_.find("SQ: connected to " + target).size() == 2; }));
  senders_.send("sq-down", {0xB0, 0x01, 0x02});
  ASSERT_TRUE(wait_until([&] { return !console.connections()[0].data.empty(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(console.connections()[0].data, "\xB0\x01\x02");
  EXPECT_EQ(log_.records().size(), 3u);
}

TEST_F(ConsoleTest, SqReconnectsAfterTheConsoleClosesTheConnection) {
  testing::TcpPeer console;
  start_sq(console.port(), TransportFollow::on);
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
  console.close_newest();
  std::string target = "127.0.0.1:" + std::to_string(console.port());
  ASSERT_TRUE(
      wait_until([&] { return log_.contains("SQ: " + target + " closed the connection"); }));
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 2; }));
  auto connections = console.connections();
  // The peer notes the first accept before the close, so the gap between accepts covers at least
  // the whole wait.
  EXPECT_GE(connections[1].accepted - connections[0].accepted, 100ms);  // the retry wait
  EXPECT_TRUE(wait_until([&] { return log_.find("SQ: connected to " + target).size() == 2; }));
}

TEST_F(ConsoleTest, SqLostConnectionLogsTheErrorAndReconnects) {
  testing::TcpPeer console;
  start_sq(console.port(), TransportFollow::on);
  std::string target = "127.0.0.1:" + std::to_string(console.port());
  // Reset only once the connection is up on the task's side too.
  ASSERT_TRUE(wait_until([&] { return log_.contains("SQ: connected to " + target); }));
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
  console.reset_newest();
  std::string lost = "SQ: connection to " + target + " lost: Connection reset by peer";
  ASSERT_TRUE(wait_until([&] { return log_.contains(lost); }));
  EXPECT_EQ(log_.find(lost)[0].level, log::Level::warn);
  EXPECT_TRUE(wait_until([&] { return console.connections().size() == 2; }));
}

TEST_F(ConsoleTest, SqConnectionUsesKeepAlive) {
  QV_REQUIRE_REAL(testing::run_program({"ss", "-V"}) == 0, "needs ss from iproute2");
  testing::TcpPeer console;
  start_sq(console.port(), TransportFollow::on);
  ASSERT_TRUE(wait_until([&] { return console.connections().size() == 1; }));
  // The connection task's own socket, as the kernel reports it.
  std::string command =
      "ss -tnoH state established '( dport = :" + std::to_string(console.port()) + " )'";
  std::string out;
  // Runs ss afresh on each poll and clears the old output. The filter on the destination port
  // selects the connecting end, since the accepted end has that port as its source.
  ASSERT_TRUE(wait_until([&] {
    out.clear();
    FILE* ss = ::popen(command.c_str(), "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, ss)) out += buffer;
    ::pclose(ss);
    return out.find("timer:(keepalive,") != std::string::npos;
  }));
  // 17 is the length of the searched text, so parsing starts at the number; stod stops at the unit
  // after it.
  auto at = out.find("timer:(keepalive,") + 17;
  double seconds = std::stod(out.substr(at));
  // The kernel reports the time left, which counts down from the idle time, hence a range and not
  // an exact value.
  EXPECT_GT(seconds, 5.0);
  EXPECT_LE(seconds, 10.0);
}

TEST(KeepAlive, SetsIdleTimeAndProbeInterval) {
  runtime::asio::io_context io;
  net::tcp::acceptor acceptor(io, {runtime::asio::ip::address_v4::loopback(), 0});
  net::tcp::socket socket(io);
  // The kernel completes the handshake from the listen backlog, so no accept call is needed.
  socket.connect(acceptor.local_endpoint());
  ASSERT_TRUE(net::set_keep_alive(socket, 10s, 5s));
  // value stays 0 if the call fails, which matches none of the expected numbers.
  auto option = [&](int level, int name) {
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(socket.native_handle(), level, name, &value, &len);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
}

}  // namespace
}  // namespace qv::control
