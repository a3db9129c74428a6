/*
 * Runs single control tracks through the scheduler and checks where their commands end up: telnet
 * lines at a fake TCP desk, OSC messages printed by oscdump, or bytes in a queue registered under
 * the device's id. The track's device id selects an entry in the device list, and the entry's type
 * must fit the kind of command, or nothing is sent. Each track runs as a task on the fixture's
 * pool, and the tests wait for its handle to finish before they read queues or logs. Network peers
 * lag behind the task, so their results are polled for separately. Text that cannot be sent ends
 * in one warning instead.
 */
#include "control/control_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "control/device_senders.h"
#include "peers.h"
#include "platform/log.h"

namespace qv::control {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::wait_until;

model::ControlTrack track(std::string device, model::Command command) {
  return {std::move(device), std::move(command)};
}

model::ControlDevice device(std::string id, model::DeviceType type) {
  return {std::move(id), "desk", std::move(type)};
}

class ControlTrackTest : public ::testing::Test {
 protected:
  // Waits for the tasks while senders_ and log_ still exist. A track still inside a long offset or
  // duration would hold this up, so tests with such times abort it.
  ~ControlTrackTest() override { pool_.join(); }

  // The device list passed in is gone once this returns, while the task may still be waiting for
  // its offset, so the task must not keep a reference to it. The port parameter lets a test put a
  // fake desk in place of the real grandMA2 port.
  runtime::TaskHandle<void> schedule(const model::ControlTrack& t,
                                     std::vector<model::ControlDevice> devices,
                                     runtime::Clock::duration offset = 0ms,
                                     std::uint16_t grandma2_port = kGrandMA2Port) {
    return schedule_control_track(pool_.get_executor(), t, offset, devices, senders_,
                                  grandma2_port);
  }
  // Aborted tasks count as finished too. False means the wait ran out.
  static bool finished(const runtime::TaskHandle<void>& h) {
    return wait_until([&] { return h.is_finished(); });
  }

  DeviceSenders senders_;
  boost::asio::thread_pool pool_{2};
  log::Capture log_;
};

TEST_F(ControlTrackTest, GrandMA2LogsInAndSendsTheCommandLine) {
  struct Case {
    std::string user, pass, expected;
  };
  // Empty credentials still produce a login: the spaces around the missing user and password
  // remain, which gives the two spaces before the semicolon.
  for (const Case& c : {Case{"op", "secret", "Login op secret; Go Cue 3\r\n"},
                        Case{"", "", "Login  ; Go Cue 3\r\n"}}) {
    // A new desk per case keeps the connection count at 1 and its data free of the previous case.
    testing::TcpPeer desk;
    auto handle = schedule(track("ma2", model::GrandMa{model::GrandMaCustom{"Go Cue 3"}}),
                           {device("ma2", model::GrandMA2Config{"127.0.0.1", c.user, c.pass})}, 0ms,
                           desk.port());
    ASSERT_TRUE(finished(handle));
    // The task can finish before the peer has read everything, so the data is compared only after
    // the connection has ended.
    ASSERT_TRUE(wait_until([&] {
      auto conns = desk.connections();
      return conns.size() == 1 && conns[0].ended;
    }));
    EXPECT_EQ(desk.connections()[0].data, c.expected);
  }
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ControlTrackTest, CommandWithDurationSendsTwoLinesItsDurationApart) {
  testing::TcpPeer desk;
  model::GrandMaCustomDuration timed{"Go Cue 1", "Go Cue 2", model::Duration::from_millis(600)};
  auto handle =
      schedule(track("ma2", model::GrandMa{timed}),
               {device("ma2", model::GrandMA2Config{"127.0.0.1", "u", "p"})}, 0ms, desk.port());
  ASSERT_TRUE(finished(handle));
  ASSERT_TRUE(wait_until([&] { return desk.connections().size() == 2; }));
  auto conns = desk.connections();
  // Both connections must have ended, as the second one is counted when accepted, before its line
  // has necessarily arrived.
  ASSERT_TRUE(wait_until([&] {
    conns = desk.connections();
    return conns[0].ended && conns[1].ended;
  }));
  EXPECT_EQ(conns[0].data, "Login u p; Go Cue 1\r\n");
  EXPECT_EQ(conns[1].data, "Login u p; Go Cue 2\r\n");
  // Compares accept times, since each of the two lines travels over a connection of its own.
  auto apart = conns[1].accepted - conns[0].accepted;
  EXPECT_GE(apart, 500ms);   // 600 ms, less the peer's own scheduling jitter
  EXPECT_LT(apart, 2500ms);  // the first connection's 250 ms of replies plus slack
}

TEST_F(ControlTrackTest, LineBreaksNeverReachTheTelnetDesk) {
  testing::TcpPeer desk;
  struct Case {
    std::string user, pass, line;
  };
  // Puts the break in the user, the password and the command in turn. A telnet desk takes a line
  // break as the end of a command, so "Go\r\nDelete Show" would run Delete Show as a second one.
  for (const Case& c : {Case{"op\r\nLogout", "x", "Go"}, Case{"op", "x\nOff", "Go"},
                        Case{"op", "x", "Go\r\nDelete Show"}}) {
    auto handle = schedule(track("ma2", model::GrandMa{model::GrandMaCustom{c.line}}),
                           {device("ma2", model::GrandMA2Config{"127.0.0.1", c.user, c.pass})}, 0ms,
                           desk.port());
    ASSERT_TRUE(finished(handle));
  }
  auto warnings = log_.find(
      "grandMA2: failed to write: a line break in the login or command would start another "
      "telnet line");
  // The log is not cleared between cases, so this is one warning for each of the three.
  EXPECT_EQ(warnings.size(), 3u);
  std::this_thread::sleep_for(50ms);
  // No connection at all means the text is refused before the desk is contacted.
  EXPECT_TRUE(desk.connections().empty());
}

TEST_F(ControlTrackTest, GrandMA2DeskThatIsNotThereLogsTheAddressOnly) {
  // Nothing listens on this port, so connecting to it is refused.
  std::uint16_t closed = testing::free_port();
  for (std::string ip : {"127.0.0.1", ""}) {
    log_.clear();
    auto handle =
        schedule(track("ma2", model::GrandMa{model::GrandMaCustom{"Go"}}),
                 {device("ma2", model::GrandMA2Config{ip, "op", "hunter2"})}, 0ms, closed);
    ASSERT_TRUE(finished(handle));
    auto records = log_.records();
    ASSERT_EQ(records.size(), 1u);
    // Comparing the whole message also proves that user and password stay out of the log. With the
    // empty ip the text ends in a space.
    EXPECT_EQ(records[0].message, "grandMA2: failed to connect to " + ip);
    EXPECT_EQ(records[0].level, log::Level::warn);
  }
}

TEST_F(ControlTrackTest, GrandMA3AndOscDevicesReachOscdump) {
  testing::OscDump dump;
  std::string port = std::to_string(dump.port());
  auto ma3 = schedule(track("ma3", model::GrandMa{model::GrandMaCustom{"Go Cue 5"}}),
                      {device("ma3", model::GrandMA3Config{"127.0.0.1", port})});
  ASSERT_TRUE(finished(ma3));
  // Waiting here before scheduling the next track fixes the order of the two lines.
  ASSERT_TRUE(wait_until([&] { return dump.lines().size() == 1; }));
  auto osc = schedule(track("res", model::Resolume{"/layer1/clip3/connect 1 0.5 go"}),
                      {device("res", model::OscConfig{"127.0.0.1", port})});
  ASSERT_TRUE(finished(osc));
  ASSERT_TRUE(wait_until([&] { return dump.lines().size() == 2; }));
  // A grandMA3 line travels whole, as one string argument of /cmd, spaces included.
  EXPECT_EQ(dump.lines()[0], "/cmd s \"Go Cue 5\"");
  // An OSC command is split at spaces and each piece gets a type: 1 is an integer, 0.5 a float and
  // go a string, hence "ifs".
  EXPECT_EQ(dump.lines()[1], "/layer1/clip3/connect ifs 1 0.500000 \"go\"");
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ControlTrackTest, TextsWithNulOrControlBytesAreRefusedBeforeSending) {
  testing::OscDump dump;
  const std::string port = std::to_string(dump.port());
  const std::string target = "127.0.0.1:" + port;
  const std::string reason = ": text holds a NUL or control character";
  struct Case {
    model::Command command;
    model::DeviceType type;
    std::string message;
  };
  // The texts with a NUL pass their length, 9 and 12 bytes, because a plain literal would be cut
  // at the NUL and become a valid command. The line break is refused for grandMA3, where the
  // command is one string argument. The Wing warning names the address without a port.
  const Case cases[] = {
      {model::Resolume{std::string("/cue 5\0go", 9)}, model::OscConfig{"127.0.0.1", port},
       "OSC: failed to send to " + target + reason},
      {model::Resolume{"/cue \x1b[2J"}, model::OscConfig{"127.0.0.1", port},
       "OSC: failed to send to " + target + reason},
      {model::Resolume{"/cue del\x7f"}, model::OscConfig{"127.0.0.1", port},
       "OSC: failed to send to " + target + reason},
      {model::GrandMa{model::GrandMaCustom{std::string("Go Cue 5\0Off", 12)}},
       model::GrandMA3Config{"127.0.0.1", port}, "OSC: failed to send to " + target + reason},
      {model::GrandMa{model::GrandMaCustom{"Go Cue 5\nOff Cue 5"}},
       model::GrandMA3Config{"127.0.0.1", port}, "OSC: failed to send to " + target + reason},
      {model::Behringer{"/ch/1/name \x01x"}, model::BehringerConfig{"127.0.0.1"},
       "Wing: failed to send to 127.0.0.1" + reason},
  };
  for (const Case& c : cases) {
    log_.clear();
    auto handle = schedule(track("dev", c.command), {device("dev", c.type)});
    ASSERT_TRUE(finished(handle));
    auto records = log_.records();
    ASSERT_EQ(records.size(), 1u) << c.message;
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].level, log::Level::warn);
  }
  // A tab inside a command line is text; tab and line breaks in a command
  // text only separate its pieces.
  auto tab = schedule(track("ma3", model::GrandMa{model::GrandMaCustom{"Go\tCue 6"}}),
                      {device("ma3", model::GrandMA3Config{"127.0.0.1", port})});
  ASSERT_TRUE(finished(tab));
  auto split = schedule(track("res", model::Resolume{"/cue\t7\r\n"}),
                        {device("res", model::OscConfig{"127.0.0.1", port})});
  ASSERT_TRUE(finished(split));
  ASSERT_TRUE(wait_until([&] { return dump.lines().size() == 2; }));
  // Gives a refused text that was sent after all time to show up as a third line.
  std::this_thread::sleep_for(100ms);
  const auto lines = dump.lines();
  ASSERT_EQ(lines.size(), 2u) << "the refused texts never reached the receiver";
  EXPECT_EQ(lines[0], "/cmd s \"Go\tCue 6\"");
  // The trailing line break adds no empty argument; the 7 stays an integer.
  EXPECT_EQ(lines[1], "/cue i 7");
}

TEST_F(ControlTrackTest, UnusableOscTargetsLogTheSendWarning) {
  struct Case {
    std::string ip, port, message;
  };
  // "abc" is not a number and 70000 is above the largest port, 65535. The third case has a valid
  // port, so it gets as far as looking up the empty host name.
  for (const Case& c :
       {Case{"127.0.0.1", "abc", "OSC: failed to send to 127.0.0.1:abc: invalid port value"},
        Case{"127.0.0.1", "70000", "OSC: failed to send to 127.0.0.1:70000: invalid port value"},
        Case{"", "7000",
             "OSC: failed to send to :7000: failed to lookup address information: empty host "
             "name"}}) {
    log_.clear();
    auto handle = schedule(track("res", model::Resolume{"/go"}),
                           {device("res", model::OscConfig{c.ip, c.port})});
    ASSERT_TRUE(finished(handle));
    auto records = log_.records();
    ASSERT_EQ(records.size(), 1u) << c.port;
    EXPECT_EQ(records[0].message, c.message);
  }
}

TEST_F(ControlTrackTest, InvalidCommandTextsLogTheirQuotedText) {
  auto sender = runtime::unbounded_channel<DeviceBytes>();
  // Registers a real queue under the id that all the cases use, so a command that got through
  // would be found there at the end.
  senders_.insert("sq-invalid", sender.first);
  struct Case {
    model::Command command;
    model::DeviceType type;
    std::string message;
  };
  // The first text lacks the leading slash and the second is blank. "903C" has hex digits but no
  // separator between its bytes, and " , ," has separators but no bytes. The log escapes quotes
  // inside the text, which is why the raw strings hold a backslash.
  std::vector<Case> cases = {
      {model::Behringer{"ch 1 \"x\""}, model::BehringerConfig{},
       R"(Wing: not a valid OSC command, not sent: "ch 1 \"x\"")"},
      {model::Resolume{"  "}, model::OscConfig{"127.0.0.1", "9"},
       R"(OSC: not a valid OSC command, not sent: "  ")"},
      {model::AllenHeath{"903C"}, model::AllenHeathSQConfig{},
       R"(SQ: not valid MIDI hex, not sent: "903C")"},
      {model::AllenHeath{" , ,"}, model::AllenHeathSQConfig{},
       R"(SQ: not valid MIDI hex, not sent: " , ,")"},
  };
  for (const auto& c : cases) {
    log_.clear();
    auto handle = schedule(track("sq-invalid", c.command), {device("sq-invalid", c.type)});
    ASSERT_TRUE(finished(handle));
    auto records = log_.records();
    ASSERT_EQ(records.size(), 1u) << c.message;
    EXPECT_EQ(records[0].message, c.message);
  }
  EXPECT_FALSE(sender.second.try_recv());
}

TEST_F(ControlTrackTest, ConsoleCommandsAreQueuedForTheirConnection) {
  auto wing = runtime::unbounded_channel<DeviceBytes>();
  auto sq = runtime::unbounded_channel<DeviceBytes>();
  senders_.insert("wing-queue", wing.first);
  senders_.insert("sq-queue", sq.first);
  std::vector<model::ControlDevice> devices = {
      device("wing-queue", model::BehringerConfig{}),
      device("sq-queue", model::AllenHeathSQConfig{"127.0.0.1", false})};
  // Spaces or commas, with or without 0x, in either case: the three spellings must give the same
  // three bytes.
  for (std::string text : {"90 3C 7F", "0x90,0x3C,0x7F", "0x90 0x3c 0x7f"}) {
    ASSERT_TRUE(finished(schedule(track("sq-queue", model::AllenHeath{text}), devices)));
    // No polling is needed, because the bytes are queued by the time the track has finished.
    auto bytes = sq.second.try_recv();
    ASSERT_TRUE(bytes) << text;
    EXPECT_EQ(*bytes, (Bytes{0x90, 0x3C, 0x7F})) << text;
  }
  ASSERT_TRUE(finished(schedule(track("wing-queue", model::Behringer{"/*S"}), devices)));
  auto bytes = wing.second.try_recv();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0x2F, 0x2A, 0x53, 0x00, 0x2C, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ControlTrackTest, MissingOrMismatchedDeviceSendsAndLogsNothing) {
  auto queue = runtime::unbounded_channel<DeviceBytes>();
  senders_.insert("mismatch", queue.first);
  testing::OscDump dump;
  std::string port = std::to_string(dump.port());
  std::vector<model::ControlDevice> devices = {
      device("mismatch", model::OscConfig{"127.0.0.1", port})};
  // The first id matches no device, the next three carry commands that don't fit an OSC device,
  // and the last has no command.
  std::vector<model::ControlTrack> tracks = {
      track("other-id", model::Resolume{"/go"}),
      track("mismatch", model::Behringer{"/go"}),
      track("mismatch", model::AllenHeath{"90 3C 7F"}),
      track("mismatch", model::GrandMa{model::GrandMaCustom{"Go"}}),
      model::ControlTrack{"mismatch", std::nullopt},
  };
  for (const auto& t : tracks) ASSERT_TRUE(finished(schedule(t, devices)));
  // A send that does reach oscdump shows that nothing before it was lost in flight.
  ASSERT_TRUE(finished(schedule(track("mismatch", model::Resolume{"/last"}), devices)));
  ASSERT_TRUE(wait_until([&] { return !dump.lines().empty(); }));
  // Comparing the whole list catches an earlier track that did send. The space after the address
  // is where oscdump would print the argument types.
  EXPECT_EQ(dump.lines(), std::vector<std::string>{"/last "});
  EXPECT_FALSE(queue.second.try_recv());
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ControlTrackTest, AbortBeforeTheOffsetSendsNothing) {
  testing::TcpPeer desk;
  auto sq = runtime::unbounded_channel<DeviceBytes>();
  senders_.insert("abort-sq", sq.first);
  auto ma2 =
      schedule(track("ma2", model::GrandMa{model::GrandMaCustom{"Go"}}),
               {device("ma2", model::GrandMA2Config{"127.0.0.1", "u", "p"})}, 300ms, desk.port());
  auto midi = schedule(track("abort-sq", model::AllenHeath{"90 3C 7F"}),
                       {device("abort-sq", model::AllenHeathSQConfig{})}, 300ms);
  ma2.abort();
  midi.abort();
  ASSERT_TRUE(finished(ma2));
  ASSERT_TRUE(finished(midi));
  // Longer than the 300 ms offset, so a task that had ignored the abort would have sent by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(desk.connections().empty());
  EXPECT_FALSE(sq.second.try_recv());
}

TEST_F(ControlTrackTest, AbortDuringTheDurationSkipsTheSecondLine) {
  testing::TcpPeer desk;
  model::GrandMaCustomDuration timed{"Go Cue 1", "Go Cue 2", model::Duration::from_seconds(30)};
  auto handle =
      schedule(track("ma2", model::GrandMa{timed}),
               {device("ma2", model::GrandMA2Config{"127.0.0.1", "u", "p"})}, 0ms, desk.port());
  // Once the first connection has ended, the track is past its first line and the abort falls
  // before the second, which is 30 seconds away.
  ASSERT_TRUE(wait_until([&] {
    auto c = desk.connections();
    return c.size() == 1 && c[0].ended;
  }));
  handle.abort();
  ASSERT_TRUE(finished(handle));
  // The task has finished, so no further connection can follow and no extra sleep is needed.
  EXPECT_EQ(desk.connections().size(), 1u);
}

}  // namespace
}  // namespace qv::control
