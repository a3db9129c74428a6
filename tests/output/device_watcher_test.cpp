/*
 * Checks how changes among audio devices become events. build_device_snapshot records the present
 * state, apply_device_diff compares it with the previous snapshot, sends the differences into a
 * channel and stores the new state as the next baseline. The fixture tests drive these two steps
 * by hand on a virtual host, so their events are exact and ordered. The watcher tests let
 * AudioDeviceWatcher run the same steps on its own thread, so they wait for events and must allow
 * for devices plugged in before its first snapshot. The PulseAudio tests repeat both ways against
 * a real server, which may add default changes of its own.
 */
#include "output/device_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "eventually.h"
#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "platform/pulse_server.h"

namespace qv::output {

// gtest finds PrintTo by argument-dependent lookup, which does not search the unnamed namespace
// below, so it has to stay outside it.
void PrintTo(const AudioDeviceEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << ", " << e.device.id << ", " << e.device.name
      << "}";
}

namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;
using K = DeviceEventKind;

// The configuration range is what lets the device count as one that can play. Adding a uid that is
// already present renames that device.
audio::VirtualDeviceSpec playing(std::string uid, std::string name) {
  return {.uid = std::move(uid),
          .name = std::move(name),
          .configs = {{2, 44100, 48000, audio::SampleType::f32, 16, 4096}}};
}

// The record expected for a virtual device: events carry the id with its host key, not the bare
// uid.
AudioDevice record(std::string_view uid, std::string_view name) {
  return {"virtual:" + std::string(uid), std::string(name), std::nullopt};
}

// Holds a virtual host with two devices, a channel and the previous snapshot, so that a test can
// change the host and read off the events of a single poll.
class DeviceDiff : public ::testing::Test {
 protected:
  // The host starts with a device of its own, removed here so that only A and B are present. The
  // snapshot comes last, which makes this setup the baseline and keeps it out of the first poll's
  // events.
  DeviceDiff() {
    host_.remove_device("default");
    host_.add_device(playing("A", "Desk A"));
    host_.add_device(playing("B", "Desk B"));
    host_.set_default_output("A");
    previous_ = build_device_snapshot(hosts_);
  }

  // One poll: a new snapshot diffed against the previous one.
  std::vector<AudioDeviceEvent> poll() {
    // Also moves previous_ on to the new snapshot, so each poll reports only what changed since
    // the one before.
    apply_device_diff(hosts_, previous_, build_device_snapshot(hosts_), tx_);
    std::vector<AudioDeviceEvent> out;
    while (auto e = rx_.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Declaration order matters: host_ refers into hosts_, and tx_ and rx_ into channel_, so the
  // owners must be constructed first.
  audio::Hosts hosts_{{.use_pulse = false}};
  audio::VirtualHost& host_ = hosts_.virtual_host();
  std::pair<runtime::Sender<AudioDeviceEvent>, runtime::Receiver<AudioDeviceEvent>> channel_ =
      runtime::unbounded_channel<AudioDeviceEvent>();
  runtime::Sender<AudioDeviceEvent>& tx_ = channel_.first;
  runtime::Receiver<AudioDeviceEvent>& rx_ = channel_.second;
  std::optional<DeviceSnapshot> previous_;
};

TEST_F(DeviceDiff, TheFirstSnapshotSendsNothing) {
  // A local baseline, because the fixture's own is already filled by the constructor.
  std::optional<DeviceSnapshot> empty;
  apply_device_diff(hosts_, empty, build_device_snapshot(hosts_), tx_);
  EXPECT_FALSE(rx_.try_recv());
  ASSERT_TRUE(empty);
  // Silent, yet stored: without this the next poll would again have nothing to compare with.
  EXPECT_EQ(empty->devices.size(), 2u);
}

TEST_F(DeviceDiff, ReportsPluggedAndUnpluggedDevicesAddedFirst) {
  host_.add_device(playing("C", "Desk C"));
  EXPECT_EQ(poll(), (std::vector<AudioDeviceEvent>{{K::added, record("C", "Desk C")}}));

  // A new name alone is no event; unplugged, the record of the last poll goes out.
  host_.add_device(playing("C", "Renamed C"));
  EXPECT_EQ(poll(), std::vector<AudioDeviceEvent>{});
  host_.add_device(playing("C", "Renamed again"));
  host_.remove_device("C");
  // "Renamed again" was never seen by a poll. The rename to "Renamed C" sent no event but did
  // reach the stored snapshot.
  EXPECT_EQ(poll(), (std::vector<AudioDeviceEvent>{{K::removed, record("C", "Renamed C")}}));

  // Removed before D is added, to show that the order of events does not follow the order of
  // changes.
  host_.remove_device("B");
  host_.add_device(playing("D", "Desk D"));
  EXPECT_EQ(poll(), (std::vector<AudioDeviceEvent>{{K::added, record("D", "Desk D")},
                                                   {K::removed, record("B", "Desk B")}}));
}

TEST_F(DeviceDiff, DefaultChangesCarryTheNewDeviceOutputFirst) {
  // An input-only device is not part of the snapshot's devices, so plugging it in sends no added
  // event.
  host_.add_device({.uid = "M", .name = "Mic", .output = false, .input = true});
  host_.set_default_output("B");
  host_.set_default_input("M");
  // The microphone cannot play, so its record comes from the host itself.
  EXPECT_EQ(poll(),
            (std::vector<AudioDeviceEvent>{{K::default_output_changed, record("B", "Desk B")},
                                           {K::default_input_changed, record("M", "Mic")}}));
  host_.remove_device("B");
  // With no default output left the event carries an empty record. M stays the default input, so
  // no input event follows.
  host_.set_default_output(std::nullopt);
  EXPECT_EQ(poll(), (std::vector<AudioDeviceEvent>{{K::removed, record("B", "Desk B")},
                                                   {K::default_output_changed, AudioDevice{}}}));
}

TEST_F(DeviceDiff, ADeviceWithoutDescriptionIsNamedByItsId) {
  auto spec = playing("E", "unused");
  // The name falls back to the full id with its host key, not to the bare uid.
  spec.description_fails = true;
  host_.add_device(spec);
  EXPECT_EQ(poll(),
            (std::vector<AudioDeviceEvent>{{K::added, {"virtual:E", "virtual:E", std::nullopt}}}));
}

TEST_F(DeviceDiff, AFailedEnumerationKeepsThePreviousDevicesAndSendsNothing) {
  log::Capture log;
  host_.fail_enumeration(audio::AudioError::enumeration_failed);
  host_.remove_device("B");  // unseen while enumeration fails
  EXPECT_EQ(poll(), std::vector<AudioDeviceEvent>{});
  // Polled twice to show that the baseline outlives repeated failures. Were a failure taken as an
  // empty device list, every device would be reported as removed and later as added again.
  EXPECT_EQ(poll(), std::vector<AudioDeviceEvent>{});
  auto warnings = log.find("device enumeration failed, keeping the previous devices");
  // One warning per failed poll; they are not merged.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].field("host"), "Virtual");
  EXPECT_EQ(warnings[0].field("err"), "Device enumeration failed");

  // The first good enumeration reports only what really changed.
  host_.fail_enumeration(std::nullopt);
  EXPECT_EQ(poll(), (std::vector<AudioDeviceEvent>{{K::removed, record("B", "Desk B")}}));
}

TEST_F(DeviceDiff, ResolvingAnUnknownIdGivesTheIdAsName) {
  // With no known devices passed in, the name has to come from the host. Ids without a host key,
  // with an unavailable host or with an absent device all fall back to the id itself.
  const std::unordered_map<std::string, AudioDevice> none;
  EXPECT_EQ(resolve_device_by_id(hosts_, "virtual:A", none), record("A", "Desk A"));
  for (std::string_view id : {"virtual:gone", "nohost", "pulse:x:y"})
    EXPECT_EQ(resolve_device_by_id(hosts_, id, none),
              (AudioDevice{std::string(id), std::string(id), std::nullopt}));
}

TEST(AudioDeviceWatcherThread, ReportsChangesAndClosesTheChannelWhenDropped) {
  audio::Hosts hosts({.use_pulse = false});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  {
    // The watcher takes over the only sender, so its destruction at the end of this block is what
    // closes the channel.
    AudioDeviceWatcher watcher(hosts, std::move(tx), 10ms);
    // Plug devices in until one is reported: those plugged before the
    // watcher's first snapshot count as present at start.
    runtime::Result<AudioDeviceEvent> event = std::unexpected(runtime::Error::empty);
    // Each round uses a new uid, since adding a known one is no event. The 20 ms sleep leaves room
    // for a poll every 10 ms.
    for (int n = 0; !(event = rx.try_recv()); ++n) {
      hosts.virtual_host().add_device(playing("late" + std::to_string(n), "Late"));
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(event->kind, K::added);
    EXPECT_EQ(event->device.name, "Late");
  }
  auto rest = rx.try_recv();
  while (rest) rest = rx.try_recv();  // later plugs may still be queued
  // Queued events are still delivered after the close. The error must be closed, as empty would
  // mean that a sender is still alive.
  EXPECT_EQ(rest.error(), runtime::Error::closed);
}

TEST(AudioDeviceWatcherThread, DroppingDoesNotWaitOutThePause) {
  audio::Hosts hosts({.use_pulse = false});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  // An hour-long pause: this test only ends if the drop wakes the thread.
  { AudioDeviceWatcher watcher(hosts, std::move(tx), std::chrono::hours(1)); }
  // No event comes before the close, because the first snapshot sends none.
  EXPECT_EQ(rx.try_recv().error(), runtime::Error::closed);
}

TEST(PulseDeviceDiff, LoadedAndUnloadedSinksAndDefaultMoves) {
  test::PulseServer server({"sink_name=qv_a"});
  QV_REQUIRE_PULSE(server);
  audio::Hosts hosts({.pulse_server = server.address()});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  std::optional<DeviceSnapshot> previous = build_device_snapshot(hosts);
  ASSERT_TRUE(previous->devices.contains("pulse:qv_a"));
  auto poll = [&] {
    apply_device_diff(hosts, previous, build_device_snapshot(hosts), tx);
    std::vector<AudioDeviceEvent> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
  };

  // pactl prints the index of the loaded module with a newline; trimmed, it is the argument for
  // unloading it later.
  std::string module;
  ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=qv_new",
                          "sink_properties=device.description=New"},
                         &module),
            0);
  while (!module.empty() && module.back() == '\n') module.pop_back();
  EXPECT_EQ(poll(), (std::vector<AudioDeviceEvent>{{K::added, {"pulse:qv_new", "New", {}}}}));

  ASSERT_EQ(server.pactl({"set-default-sink", "qv_new"}), 0);
  auto moved = poll();
  // Asserted before moved[0] is read, since indexing an empty vector is undefined.
  ASSERT_GE(moved.size(), 1u);
  EXPECT_EQ(moved[0], (AudioDeviceEvent{K::default_output_changed, {"pulse:qv_new", "New", {}}}));
  // The server may move its default source to the new sink's monitor too.
  for (std::size_t i = 1; i < moved.size(); ++i) EXPECT_EQ(moved[i].kind, K::default_input_changed);

  ASSERT_EQ(server.pactl({"unload-module", module}), 0);
  auto events = poll();
  ASSERT_GE(events.size(), 1u);
  // Only the first event is fixed: losing the default sink can make the server pick new defaults,
  // and those events follow the removal.
  EXPECT_EQ(events[0], (AudioDeviceEvent{K::removed, {"pulse:qv_new", "New", {}}}));
}

// The next event the watcher sends within `limit`.
std::optional<AudioDeviceEvent> next_event(runtime::Receiver<AudioDeviceEvent>& rx,
                                           std::chrono::milliseconds limit = 15s) {
  // Stays empty on a timeout, which is why the result of eventually can be dropped. A closed
  // channel looks the same and also uses up the whole limit.
  std::optional<AudioDeviceEvent> event;
  (void)test::eventually(
      [&] {
        if (auto e = rx.try_recv()) event = std::move(*e);
        return event.has_value();
      },
      limit);
  return event;
}

// The sink's name identifies it in events; its module index is needed to unload it.
struct LoadedSink {
  std::string name;
  std::string module;
};

// Loads null sinks until the watcher reports one (a sink loaded before its
// first snapshot counts as present at start): that sink.
std::optional<LoadedSink> load_until_reported(const test::PulseServer& server,
                                              runtime::Receiver<AudioDeviceEvent>& rx) {
  // At most five sinks, each given 3 s. A sink caught by the first snapshot is never reported
  // later, so waiting longer for it would not help; a new name is needed.
  for (int n = 0; n < 5; ++n) {
    LoadedSink sink{"qv_late" + std::to_string(n), {}};
    if (server.pactl({"load-module", "module-null-sink", "sink_name=" + sink.name,
                      "sink_properties=device.description=Late"},
                     &sink.module) != 0)
      break;
    while (!sink.module.empty() && sink.module.back() == '\n') sink.module.pop_back();
    if (auto event = next_event(rx, 3s)) {
      EXPECT_EQ(*event, (AudioDeviceEvent{K::added, {"pulse:" + sink.name, "Late", {}}}));
      return sink;
    }
  }
  // gtest's ASSERT macros need a function returning void, so the failure is recorded here and the
  // caller stops on the empty result.
  ADD_FAILURE() << "no loaded sink was reported";
  return std::nullopt;
}

TEST(PulseDeviceDiff, TheServerTellsTheWatcherWithoutAPoll) {
  test::PulseServer server({"sink_name=qv_a"});
  QV_REQUIRE_PULSE(server);
  audio::Hosts hosts({.pulse_server = server.address()});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  // An hour between polls: whatever is reported, the server announced.
  AudioDeviceWatcher watcher(hosts, std::move(tx), std::chrono::hours(1));
  const auto sink = load_until_reported(server, rx);
  ASSERT_TRUE(sink);

  ASSERT_EQ(server.pactl({"set-default-sink", sink->name}), 0);
  auto moved = next_event(rx);
  ASSERT_TRUE(moved);
  // The server may move its default source to the new sink's monitor as well.
  while (moved && moved->kind == K::default_input_changed) moved = next_event(rx);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->kind, K::default_output_changed);
  EXPECT_EQ(moved->device.id, "pulse:" + sink->name);

  ASSERT_EQ(server.pactl({"unload-module", sink->module}), 0);
  std::optional<AudioDeviceEvent> removed;
  // Passes over default changes around the unload. A timeout yields an empty event and ends the
  // loop too, which the assertion below then catches.
  while ((removed = next_event(rx)) && removed->kind != K::removed) {
  }
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->device.id, "pulse:" + sink->name);
}

TEST(PulseDeviceDiff, AServerRestartDropsTheSinksItLost) {
  test::PulseServer server({"sink_name=qv_a"});
  QV_REQUIRE_PULSE(server);
  audio::Hosts hosts({.pulse_server = server.address()});
  auto [tx, rx] = runtime::unbounded_channel<AudioDeviceEvent>();
  // While the server is away the watcher polls for it.
  AudioDeviceWatcher watcher(hosts, std::move(tx), 100ms);
  const auto sink = load_until_reported(server, rx);
  ASSERT_TRUE(sink);

  // The restarted server has its own sinks only; the new one is watched again.
  ASSERT_TRUE(server.restart());
  std::vector<AudioDeviceEvent> seen;
  // Ends at the first removal or after 5 s of silence. Were qv_a reported as lost during the
  // outage, the loop would stop there and the comparison below would fail.
  while (auto event = next_event(rx, 5s)) {
    seen.push_back(*event);
    if (event->kind == K::removed) break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (AudioDeviceEvent{K::removed, {"pulse:" + sink->name, "Late", {}}}));
  // Loaded only after the restart, so its event proves that the watcher has picked up the new
  // server.
  ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=qv_b",
                          "sink_properties=device.description=B"}),
            0);
  std::optional<AudioDeviceEvent> added;
  while ((added = next_event(rx)) && added->kind != K::added) {
  }
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, (AudioDeviceEvent{K::added, {"pulse:qv_b", "B", {}}}));
}

}  // namespace
}  // namespace qv::output
