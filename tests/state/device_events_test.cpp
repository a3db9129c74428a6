// Device events against a scheduler holding fake multiplexes: what is logged,
// what reaches the engine-to-UI channel, and that a lost device's multiplexes
// are dropped under the scheduler's lock before the notice goes out.
#include "state/device_events.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log.h"
#include "playback/fakes.h"

namespace qv::state {
namespace {

using output::AudioDevice;
using output::AudioDeviceEvent;
using output::DeviceEventKind;

AudioDevice qvtest() {
  return {.id = "pulse:qvtest", .name = "QvTest", .detail = std::nullopt};
}

// Takes out what is queued at the moment, so a later call sees just the messages sent since.
std::vector<comms::CommsMessage> drain(runtime::Receiver<comms::CommsMessage>& rx) {
  std::vector<comms::CommsMessage> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  return out;
}

TEST(DeviceLabel, NameIdAndTheOptionalDetail) {
  struct Case {
    AudioDevice device;
    std::string label;
  };
  const std::vector<Case> cases = {
      {qvtest(), "QvTest (pulse:qvtest)"},
      {{.id = "pulse:usb", .name = "Desk", .detail = "Analog Stereo"},
       "Desk - Analog Stereo (pulse:usb)"},
      {{.id = "", .name = "", .detail = std::nullopt}, " ()"},
  };
  // The last case shows that the space and the parentheses stay even when name and id are both
  // empty.
  for (const Case& c : cases) EXPECT_EQ(device_label(c.device), c.label);
}

class DeviceEvents : public ::testing::Test {
 protected:
  // The two channel ends are created together in the body, hence the optionals. They also let a
  // test destroy the receiver early to close the channel.
  DeviceEvents() {
    auto [tx, rx] = runtime::unbounded_channel<comms::CommsMessage>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }

  // Registers a fake under the key the manager looks up, replacing an earlier one there. The
  // returned pointer keeps the fake alive, so a test can still ask dead() after the manager has
  // let go of it.
  std::shared_ptr<playback::testing::FakeMultiplex> mux(const std::string& key) {
    auto e = std::make_shared<playback::testing::FakeMultiplex>();
    sched_.manager.multiplexes[key] = e;
    return e;
  }

  // Runs one event to its end on this thread. An exception from the handler is rethrown in the
  // completion callback and so comes out of io_.run(), which fails the test.
  void handle(AudioDeviceEvent event) {
    bool done = false;
    runtime::asio::co_spawn(io_, handle_device_event(std::move(event), sched_, *tx_),
                            [&done](std::exception_ptr e) {
                              if (e) std::rethrow_exception(e);
                              done = true;
                            });
    io_.run();
    // run() leaves the context stopped once it is out of work; without the restart a second
    // handle() in the same test would run nothing.
    io_.restart();
    ASSERT_TRUE(done);
  }

  runtime::asio::io_context io_;
  playback::Scheduler sched_;
  std::optional<runtime::Sender<comms::CommsMessage>> tx_;
  std::optional<runtime::Receiver<comms::CommsMessage>> rx_;
};

TEST_F(DeviceEvents, ARemovedDeviceIsDroppedUnderTheLockBeforeItsNotice) {
  auto lost = mux("PulseAudio-pulse:qvtest");
  // This key starts with the whole key of the lost device, so matching by prefix would wrongly
  // drop it too.
  auto kept = mux("PulseAudio-pulse:qvtest2");
  log::Capture capture;

  // While someone else holds the scheduler, nothing is dropped or said.
  auto held = sched_.lock.try_lock();
  ASSERT_TRUE(held);
  bool done = false;
  runtime::asio::co_spawn(io_,
                          handle_device_event({DeviceEventKind::removed, qvtest()}, sched_, *tx_),
                          [&done](std::exception_ptr) { done = true; });
  // poll() runs what is ready and returns, which lets the test look at the state while the handler
  // still waits for the lock.
  io_.poll();
  EXPECT_FALSE(done);
  EXPECT_FALSE(lost->dead());
  EXPECT_TRUE(drain(*rx_).empty());

  // Gives the lock back, so the waiting handler can go on and run() can finish it.
  held.reset();
  io_.run();
  ASSERT_TRUE(done);
  EXPECT_TRUE(lost->dead());
  EXPECT_FALSE(kept->dead());
  EXPECT_FALSE(sched_.manager.multiplexes.contains("PulseAudio-pulse:qvtest"));
  EXPECT_TRUE(sched_.manager.multiplexes.contains("PulseAudio-pulse:qvtest2"));
  // The notice comes before the refresh and shows the bare name; the id appears in the log line
  // alone.
  EXPECT_EQ(drain(*rx_),
            (std::vector<comms::CommsMessage>{
                comms::Notify{"Audio device disconnected: QvTest", NotificationLevel::warning},
                comms::RefreshDevices{}}));
  EXPECT_EQ(capture.find("audio device disconnected: QvTest (pulse:qvtest)").size(), 1u);
}

TEST_F(DeviceEvents, EachKindLogsAndSendsItsMessages) {
  struct Case {
    DeviceEventKind kind;
    std::string log;
    std::vector<comms::CommsMessage> messages;
  };
  // A new device asks for a refresh of the lists, a changed default does not. A changed default
  // input is logged without any message to the UI.
  const std::vector<Case> cases = {
      {DeviceEventKind::added,
       "audio device connected: QvTest (pulse:qvtest)",
       {comms::Notify{"Audio device connected: QvTest", NotificationLevel::info},
        comms::RefreshDevices{}}},
      {DeviceEventKind::default_output_changed,
       "default output changed: QvTest (pulse:qvtest)",
       {comms::Notify{"System default output changed: QvTest", NotificationLevel::info}}},
      {DeviceEventKind::default_input_changed, "default input changed: QvTest (pulse:qvtest)", {}},
  };
  for (const Case& c : cases) {
    // A fresh multiplex for each round: none of these kinds may mark it dead, since that belongs
    // to a removal.
    auto mux_on_device = mux("PulseAudio-pulse:qvtest");
    log::Capture capture;
    handle({c.kind, qvtest()});
    EXPECT_EQ(drain(*rx_), c.messages) << c.log;
    const auto lines = capture.find(c.log);
    ASSERT_EQ(lines.size(), 1u) << c.log;
    EXPECT_EQ(lines[0].level, log::Level::info);
    EXPECT_FALSE(mux_on_device->dead()) << c.log;
  }
}

TEST_F(DeviceEvents, AClosedChannelDropsTheMessages) {
  // Destroying the receiver closes the channel. There is nothing left to read, so the test passes
  // when both events finish without an exception, which handle() would pass on.
  rx_.reset();
  handle({DeviceEventKind::added, qvtest()});
  handle({DeviceEventKind::removed, qvtest()});
}

TEST_F(DeviceEvents, TheLoopHandlesEventsInOrderUntilTheWatcherCloses) {
  log::Capture capture;
  auto [events_tx, events_rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  const AudioDevice other{.id = "pulse:b", .name = "B", .detail = std::nullopt};
  // The events are queued and the sender is destroyed before the loop starts. The loop therefore
  // works off the queue, sees the close and ends, and run() returns.
  ASSERT_TRUE(events_tx.send({DeviceEventKind::added, qvtest()}));
  ASSERT_TRUE(events_tx.send({DeviceEventKind::removed, other}));
  ASSERT_TRUE(events_tx.send({DeviceEventKind::default_output_changed, other}));
  { auto gone = std::move(events_tx); }
  bool done = false;
  runtime::asio::co_spawn(io_, follow_device_events(std::move(events_rx), sched_, *tx_),
                          [&done](std::exception_ptr) { done = true; });
  io_.run();
  ASSERT_TRUE(done);
  EXPECT_EQ(capture.find("Listening for audio device changes...").size(), 1u);
  // Five messages from three events: two for the connect, two for the disconnect and one for the
  // changed default, in the order the events were sent.
  EXPECT_EQ(drain(*rx_),
            (std::vector<comms::CommsMessage>{
                comms::Notify{"Audio device connected: QvTest", NotificationLevel::info},
                comms::RefreshDevices{},
                comms::Notify{"Audio device disconnected: B", NotificationLevel::warning},
                comms::RefreshDevices{},
                comms::Notify{"System default output changed: B", NotificationLevel::info}}));
}

TEST_F(DeviceEvents, AnEscapingExceptionEndsTheLoopWithAnError) {
  auto failing = mux("PulseAudio-pulse:qvtest");
  // Throws in the middle of the removal, when the multiplex is marked dead and before the notice
  // is sent.
  failing->when_marked_dead = [] { throw std::runtime_error("multiplex gone sideways"); };
  log::Capture capture;
  auto [events_tx, events_rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  ASSERT_TRUE(events_tx.send({DeviceEventKind::removed, qvtest()}));
  ASSERT_TRUE(events_tx.send({DeviceEventKind::added, qvtest()}));
  bool done = false;
  std::exception_ptr escaped;
  runtime::asio::co_spawn(io_, follow_device_events(std::move(events_rx), sched_, *tx_),
                          [&](std::exception_ptr e) {
                            escaped = e;
                            done = true;
                          });
  io_.run();

  // The watcher stays open, yet the loop is over: nothing restarts it and
  // the event behind the failing one is never handled.
  ASSERT_TRUE(done);
  // The loop catches the exception itself and turns it into the log line below, so the completion
  // callback receives none.
  EXPECT_FALSE(escaped);
  const auto lines = capture.find("Audio watcher task panicked: multiplex gone sideways");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  EXPECT_FALSE(capture.contains("audio device connected: QvTest (pulse:qvtest)"));
  // The exception came before the notice, so the UI hears nothing of this removal.
  EXPECT_TRUE(drain(*rx_).empty());
  // The receiver was moved into the loop and went away with it, which the sender still held here
  // sees as a closed channel.
  EXPECT_TRUE(events_tx.is_closed());
  // The failed pass left the scheduler unlocked for everyone else.
  EXPECT_TRUE(sched_.lock.try_lock());
}

}  // namespace
}  // namespace qv::state
