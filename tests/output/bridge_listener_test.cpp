/*
 * Runs the bridge listener on a thread of its own against real loopback sockets and checks what it
 * logs, stores in the registry and reports through its hooks. Fake instances send datagrams to the
 * listener's port; the hooks record each report under a mutex, and the tests poll those records.
 * Registry time is a fixed base plus an offset the tests move, so seconds of silence pass without
 * waiting, while socket waits use real time. A test starts the listener, waits for its listening
 * line and only then sends. The rename tests at the end need no listener: they fill a registry
 * directly and watch what arrives at a fake instance.
 */
#include "output/bridge_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "bridge_fake_instance.h"
#include "eventually.h"
#include "model/ids.h"
#include "platform/log.h"
#include "runtime/task.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;
using test::FakeInstance;

// Binding to port 0 makes the kernel choose a port. The probe closes on return, which leaves that
// number free for the listener to bind.
std::uint16_t free_port() {
  boost::asio::io_context context;
  udp::socket probe(context, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

using test::eventually;

// What the listener told the application.
struct Told {
  // Each entry is one complete device list, so the last entry is the current state and the size is
  // the number of publishes.
  std::vector<std::vector<BridgeDevice>> published;
  std::vector<std::pair<BridgeNoticeLevel, std::string>> notices;
  std::vector<std::string> dead;
  int reconciles = 0;
};

// The hooks and the registry's clock run on thread_ while the test body runs on its own thread.
// That is why told_ is touched only under mutex_ and the two time offsets are atomic.
class BridgeListener : public ::testing::Test {
 protected:
  ~BridgeListener() override {
    // Aborting comes first so that the listener can end and io_.run() can return; joining a
    // running listener would hang. The join must finish before the members the hooks use are
    // destroyed.
    if (task_) task_->abort();
    // Not joinable when start() was never called or the test has already joined the thread itself.
    if (thread_.joinable()) thread_.join();
  }

  // Builds the hooks and launches the listener. The table in extra, milliseconds by instance id,
  // is what the listener gets when it asks for the settings.
  void start(std::map<std::string, std::uint32_t, std::less<>> extra = {}) {
    BridgeListenerHooks hooks;
    hooks.extra_ms = [extra] { return extra; };
    hooks.publish_devices = [this](std::vector<BridgeDevice> d) {
      // Moves registry time on by the simulated cost of this publish. The cost is 0 unless a test
      // sets it, and then time stands still here.
      ahead_ms_ += publish_cost_ms_.load();
      std::lock_guard lock(mutex_);
      told_.published.push_back(std::move(d));
    };
    hooks.notify = [this](BridgeNoticeLevel level, std::string text) {
      std::lock_guard lock(mutex_);
      told_.notices.emplace_back(level, std::move(text));
    };
    hooks.mark_device_dead = [this](std::string id) -> runtime::Task<void> {
      std::lock_guard lock(mutex_);
      told_.dead.push_back(std::move(id));
      co_return;
    };
    hooks.reconcile_now = [this] {
      std::lock_guard lock(mutex_);
      ++told_.reconciles;
    };
    task_.emplace(runtime::spawn(io_.get_executor(), [this, hooks](std::stop_token stop) {
      // The short receive_wait keeps idle passes frequent: the 250 ms in settle() span two full
      // waits of 100 ms.
      return listen_for_bridges(registry_, hooks, {.port = port_, .receive_wait = 100ms}, stop);
    }));
    // Started after the spawn because io_.run() returns at once when the context has no work.
    thread_ = std::thread([this] { io_.run(); });
  }

  // Has to hold before a test sends anything: a datagram to a port that nobody has bound yet is
  // lost.
  bool started() {
    return eventually([&] { return log_.contains("listening for VST Bridge instances"); });
  }

  // Returns a copy taken under the lock, so a test can check several fields against one moment
  // while the listener goes on.
  Told told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  // Whether the last device list published holds a device named `name`;
  // cheaper than told() once a flood has published a thousand lists.
  bool last_published_has(std::string_view name) {
    std::lock_guard lock(mutex_);
    return !told_.published.empty() &&
           std::ranges::any_of(told_.published.back(),
                               [&](const BridgeDevice& d) { return d.name == name; });
  }

  // The port is the one the instance claims in the message, which need not be the port of the
  // socket that sends it. The id must parse, as the result is dereferenced unchecked.
  proto::Announce announce_of(const std::string& id, std::uint16_t port, std::uint64_t token = 1,
                              std::string name = "Stage left") {
    proto::Announce a;
    a.instance_id = *parse_instance_id(id);
    a.token = token;
    a.port = port;
    a.channels = 2;
    a.sample_rate = 48000;
    a.name = std::move(name);
    return a;
  }
  udp::endpoint listener() const {
    return udp::endpoint(boost::asio::ip::address_v4::loopback(), port_);
  }
  void send(const proto::Announce& a, const FakeInstance& from) { from.send(a, listener()); }
  // Lets the listener finish its passes over what was sent.
  static void settle() { std::this_thread::sleep_for(250ms); }

  log::Capture log_;
  // Milliseconds by which registry time is ahead of base_. Storing 5000 here ages everything heard
  // at 0 by five seconds at once.
  std::atomic<std::int64_t> ahead_ms_{0};
  // Registry time each publish takes, as on a busy machine's UI thread.
  std::atomic<std::int64_t> publish_cost_ms_{0};
  // Stands still unless a test moves it, so that test pacing never counts.
  const BridgeClock::time_point base_ = BridgeClock::now();
  // The clock reads base_ and ahead_ms_ on each call, so both are declared, and thus initialised,
  // before the registry.
  BridgeRegistry registry_{[this] { return base_ + std::chrono::milliseconds(ahead_ms_.load()); }};
  std::uint16_t port_ = free_port();
  boost::asio::io_context io_;
  std::optional<runtime::TaskHandle<void>> task_;
  std::thread thread_;
  std::mutex mutex_;
  Told told_;
  FakeInstance fake_;
  std::string id_ = model::new_id();
};

TEST_F(BridgeListener, APortAlreadyHeldGivesOneWarningAndNoInstances) {
  // Bound before start(), so the listener's own bind to the same address and port fails.
  udp::socket holder(io_, listener());
  start();
  // Returns only because the listener finishes and leaves io_ without work; if it kept running,
  // the test would hang here.
  thread_.join();  // the listener returns by itself
  const auto logged = log_.find("VST Bridge discovery port unavailable, bridge outputs disabled");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::warn);
  EXPECT_FALSE(logged[0].field("err").empty());
  EXPECT_FALSE(log_.contains("listening for VST Bridge instances"));
  EXPECT_TRUE(registry_.device_list().empty());
  EXPECT_TRUE(registry_.connected_ids().empty());
}

TEST_F(BridgeListener, TheFirstAnnounceIsLoggedPublishedNotifiedAndWakesTheReconcile) {
  // 40 ms at 48000 frames per second are 40 * 48 = 1920 frames, the value checked below.
  start({{id_, 40}});
  ASSERT_TRUE(started());
  EXPECT_EQ(log_.find("listening for VST Bridge instances")[0].field("port"),
            std::to_string(port_));
  // The settings' table is taken in just after the line above.
  EXPECT_TRUE(eventually([&] { return registry_.extra_frames(id_, 48000) == 1920u; }));

  send(announce_of(id_, fake_.port()), fake_);
  // The wake-up is the event waited for, and the checks after it read the log, the list and the
  // notice without polling. They rely on the listener calling reconcile_now last.
  ASSERT_TRUE(eventually([&] { return told().reconciles == 1; }));
  const auto appeared = log_.find("VST Bridge instance appeared");
  ASSERT_EQ(appeared.size(), 1u);
  EXPECT_EQ(appeared[0].level, log::Level::info);
  EXPECT_EQ(appeared[0].field("id"), id_);
  EXPECT_EQ(appeared[0].field("name"), "Stage left");
  EXPECT_EQ(appeared[0].field("channels"), "2");
  EXPECT_EQ(appeared[0].field("sample_rate"), "48000");
  EXPECT_EQ(appeared[0].field("addr"), "127.0.0.1:" + std::to_string(fake_.port()));
  const Told t = told();
  ASSERT_EQ(t.published.size(), 1u);
  EXPECT_EQ(t.published[0], (std::vector<BridgeDevice>{{id_, "Stage left", 2}}));
  ASSERT_EQ(t.notices.size(), 1u);
  EXPECT_EQ(t.notices[0].first, BridgeNoticeLevel::info);
  EXPECT_EQ(t.notices[0].second, "VST Bridge connected: Stage left");
  EXPECT_EQ(registry_.connected_ids(), std::vector<std::string>{"VST Bridge-" + id_});

  // The same Announce again only keeps the instance alive.
  send(announce_of(id_, fake_.port()), fake_);
  // Nothing is expected to happen, so there is no event to poll for; the fixed pause gives an
  // unwanted second report time to show up.
  settle();
  const Told again = told();
  EXPECT_EQ(again.published.size(), 1u);
  EXPECT_EQ(again.notices.size(), 1u);
  EXPECT_EQ(again.reconciles, 1);
  EXPECT_EQ(log_.find("VST Bridge instance appeared").size(), 1u);
}

TEST_F(BridgeListener, ChangedDetailsAreRepublishedWithoutNotificationOrLog) {
  start();
  ASSERT_TRUE(started());
  proto::Announce a = announce_of(id_, fake_.port());
  send(a, fake_);
  ASSERT_TRUE(eventually([&] { return told().reconciles == 1; }));
  // Each change is applied to the same Announce, so they add up: the last one sent has the new
  // name, the next port, 8 channels and 96000 Hz.
  const std::vector<std::function<void(proto::Announce&)>> changes = {
      [](proto::Announce& x) { x.name = "Stage right"; },
      [](proto::Announce& x) { x.port = static_cast<std::uint16_t>(x.port + 1); },
      [](proto::Announce& x) { x.channels = 8; },
      [](proto::Announce& x) { x.sample_rate = 96000; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i](a);
    send(a, fake_);
    // The first Announce made the count 1, so change 0 brings it to 2 and change 3 to 5. Waiting
    // after each one keeps two changes from falling into a single pass.
    ASSERT_TRUE(eventually([&] { return told().reconciles == static_cast<int>(i) + 2; }))
        << "change " << i;
  }
  const Told t = told();
  // One publish for the first Announce and one for each of the four changes, including the port
  // and the sample rate, which the expected list below does not show.
  EXPECT_EQ(t.published.size(), 5u);
  EXPECT_EQ(t.published.back(), (std::vector<BridgeDevice>{{id_, "Stage right", 8}}));
  EXPECT_EQ(t.notices.size(), 1u);
  EXPECT_EQ(log_.find("VST Bridge instance appeared").size(), 1u);
  // The session address joins the sender's host with the announced port, here one above the port
  // the fake really sends from.
  EXPECT_TRUE(registry_.session_matches(
      id_, udp::endpoint(boost::asio::ip::address_v4::loopback(), a.port), 8, 96000));
}

struct RivalCase {
  std::string name;
  std::int64_t owner_after_ms;  // owner's Announce this long after the rival's
  // Expected number of Reassign messages, and also of warnings in the log.
  std::size_t reassigns;
};

class RivalThenOwner : public BridgeListener, public ::testing::WithParamInterface<RivalCase> {};

TEST_P(RivalThenOwner, ReassignsTheRivalOnlyWithinThreeSeconds) {
  start();
  ASSERT_TRUE(started());
  FakeInstance rival;
  // Both instances announce the same id; the tokens, 1 for the owner and 2 for the rival, tell
  // them apart.
  send(announce_of(id_, fake_.port(), 1), fake_);
  ASSERT_TRUE(eventually([&] { return told().reconciles == 1; }));
  send(announce_of(id_, rival.port(), 2, "Copy"), rival);
  // The rival's Announce must be taken in while registry time is still 0, otherwise the gap to the
  // owner's next one would not be the one under test.
  settle();
  ahead_ms_ = GetParam().owner_after_ms;
  send(announce_of(id_, fake_.port(), 1), fake_);
  send(announce_of(id_, fake_.port(), 1), fake_);  // the rival record is gone: no second one

  // Collects until a whole second passes without a Reassign, so that a second one would be counted
  // too.
  std::vector<proto::Reassign> got;
  while (auto r = rival.receive_a<proto::Reassign>(1000ms)) got.push_back(*r);
  ASSERT_EQ(got.size(), GetParam().reassigns);
  const auto warned = log_.find("duplicate VST Bridge instance, reassigning identity");
  ASSERT_EQ(warned.size(), GetParam().reassigns);
  if (got.empty()) return;
  EXPECT_EQ(got[0].old_id, *parse_instance_id(id_));
  EXPECT_NE(got[0].new_id, got[0].old_id);
  // The top four bits of byte 6 hold the version, so 0x4a gives 4. The top two bits of byte 8 hold
  // the variant, so 0x80 to 0xbf give 2.
  EXPECT_EQ(got[0].new_id[6] >> 4, 4) << "a version 4 UUID";
  EXPECT_EQ(got[0].new_id[8] >> 6, 2) << "the RFC 4122 variant";
  EXPECT_EQ(warned[0].field("id"), id_);
  EXPECT_EQ(warned[0].field("rival"), "127.0.0.1:" + std::to_string(rival.port()));
  // The owner keeps the id and its address; the rival's pass published nothing.
  EXPECT_EQ(registry_.instance_addr(id_)->port(), fake_.port());
  EXPECT_EQ(told().published.size(), 1u);
}

// The limit itself is outside the window: a gap of 2900 ms still reassigns, one of exactly 3000 ms
// does not.
INSTANTIATE_TEST_SUITE_P(Gaps, RivalThenOwner,
                         ::testing::Values(RivalCase{"Within3s", 2900, 1},
                                           RivalCase{"After3s", 3000, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BridgeListener, SilenceRemovesTheInstanceBetweenFiveAndSixSeconds) {
  start();
  ASSERT_TRUE(started());
  FakeInstance other;
  const std::string other_id = model::new_id();
  send(announce_of(id_, fake_.port(), 1, "A"), fake_);
  send(announce_of(other_id, other.port(), 1, "B"), other);
  // One pass or two, as the datagrams happen to arrive.
  ASSERT_TRUE(eventually([&] { return last_published_has("A") && last_published_has("B"); }));
  // The baseline for the counts below, which depend on whether the two Announces were handled in
  // one pass or two.
  const Told both = told();

  // Both instances were last heard at registry time 0, so this is 4900 ms of silence, just short
  // of the limit.
  ahead_ms_ = 4900;
  settle();
  EXPECT_TRUE(registry_.instance_alive(id_));
  EXPECT_TRUE(told().dead.empty());

  // Exactly 5000 ms of silence is already enough to lose an instance.
  ahead_ms_ = 5000;
  ASSERT_TRUE(eventually([&] { return told().reconciles == both.reconciles + 1; }));
  const Told t = told();
  // Two lost in one sweep: two lines, two dead marks, one publish, two
  // notices, one wake-up.
  std::vector<std::string> dead = t.dead;
  // Sorted on both sides because the order in which one sweep reports its losses is not part of
  // the check.
  std::sort(dead.begin(), dead.end());
  std::vector<std::string> want = {id_, other_id};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dead, want);
  EXPECT_EQ(log_.find("VST Bridge instance lost").size(), 2u);
  ASSERT_EQ(t.published.size(), both.published.size() + 1);
  EXPECT_TRUE(t.published.back().empty());
  // Two connected notices from the start and two lost ones; the loop looks at the lost ones, from
  // index 2.
  ASSERT_EQ(t.notices.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(t.notices[i].first, BridgeNoticeLevel::warning);
    EXPECT_TRUE(t.notices[i].second == "VST Bridge lost: A" ||
                t.notices[i].second == "VST Bridge lost: B")
        << t.notices[i].second;
  }
  EXPECT_FALSE(registry_.instance_addr(id_));
  // Further sweeps run in this pause, and a lost instance must not be reported again.
  settle();
  EXPECT_EQ(told().reconciles, both.reconciles + 1);
}

TEST_F(BridgeListener, MalformedAndForeignDatagramsAreIgnored) {
  start();
  ASSERT_TRUE(started());
  std::vector<std::uint8_t> bytes;
  proto::encode(announce_of(id_, fake_.port()), bytes);
  std::vector<std::uint8_t> oversized = bytes;
  // A valid Announce followed by filler up to 4000 bytes: a good beginning does not make the
  // datagram acceptable.
  oversized.resize(4000, 'x');
  fake_.send_bytes(oversized, listener());
  // The same Announce with its last byte cut off.
  fake_.send_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), listener());
  fake_.send_bytes({'Q', 'V', 'B', 'R', 1, 1}, listener());
  // This packet and the Rename after it are well formed, but they are not of the type the listener
  // takes in.
  fake_.send(proto::Open{5}, listener());
  fake_.send(proto::Rename{*parse_instance_id(id_), "x"}, listener());
  settle();
  EXPECT_TRUE(registry_.device_list().empty());
  EXPECT_EQ(told().reconciles, 0);
  // Still listening.
  fake_.send_bytes(bytes, listener());
  // Exactly 1 also shows that none of the five datagrams before it caused a late wake-up.
  EXPECT_TRUE(eventually([&] { return told().reconciles == 1; }));
}

TEST_F(BridgeListener, AFloodOfMadeUpIdsStaysBoundedAndExpires) {
  start();
  ASSERT_TRUE(started());
  // One known instance before the flood and a rename of it after: datagrams
  // from one socket arrive in order, so once the rename is published the
  // listener has taken in everything sent before it.
  send(announce_of(id_, fake_.port()), fake_);
  ASSERT_TRUE(eventually([&] { return told().reconciles == 1; }));
  for (int i = 0; i < 1500; ++i) {
    send(announce_of(model::new_id(), 9), fake_);
    // Pauses after every hundredth datagram, at i = 99, 199 and so on.
    if (i % 100 == 99) std::this_thread::sleep_for(20ms);  // let the socket buffer drain
  }
  // A full socket buffer drops a datagram: each rename is sent once, and a
  // newer one follows only when it has not come through in a while.
  bool through = false;
  // Each attempt uses a new name, so a match shows that this very rename came through. Up to 20
  // attempts wait one second each.
  for (int rename = 1; !through && rename <= 20; ++rename) {
    const std::string name = "after the flood " + std::to_string(rename);
    send(announce_of(id_, fake_.port(), 1, name), fake_);
    through = eventually([&] { return last_published_has(name); }, 1s);
  }
  ASSERT_TRUE(through);
  const std::size_t held = registry_.device_list().size();
  // More than the known instance alone, so part of the flood was accepted, yet no more than the
  // registry's limit.
  EXPECT_GT(held, 1u);
  EXPECT_LE(held, kMaxBridgeInstances);
  // Publishing costs nothing in this test, so every instance was last heard at registry time 0 and
  // all of them expire together.
  ahead_ms_ = 5000;
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return !told_.published.empty() && told_.published.back().empty();
  }));
  EXPECT_TRUE(registry_.connected_ids().empty());
}

// On a busy machine each publish costs the UI thread a while (the windows'
// device list, a reconcile): 60 ms here. A live instance's Announce that
// waits in the socket behind a flood of made-up ids still counts before the
// listener judges the instance silent.
TEST_F(BridgeListener, AnAnnounceWaitingBehindAFloodKeepsItsInstanceOnABusyMachine) {
  start();
  ASSERT_TRUE(started());
  send(announce_of(id_, fake_.port()), fake_);
  ASSERT_TRUE(eventually([&] { return told().reconciles == 1; }));
  // Set after the first publish, so the known instance was heard at registry time 0. One publish
  // for each of the 150 made-up ids would add 150 * 60 = 9000 ms, well past the 5000 ms of silence
  // that lose an instance.
  publish_cost_ms_ = 60;
  // The listener's thread is held while the flood and the Announce queue up.
  std::promise<void> holding;
  std::promise<void> release;
  // Blocks the only thread that runs io_, so the listener cannot read until release is set.
  // Waiting on holding makes sure the block is in place before the first datagram goes out.
  boost::asio::post(io_, [&holding, held = release.get_future()] {
    holding.set_value();
    held.wait();
  });
  holding.get_future().wait();
  constexpr std::size_t kFlood = 150;  // far less than a socket buffer holds
  for (std::size_t i = 0; i < kFlood; ++i) send(announce_of(model::new_id(), 9), fake_);
  send(announce_of(id_, fake_.port()), fake_);
  release.set_value();
  // The 150 made-up instances and the known one each log one appearance, so 151 lines mean the
  // whole flood has been taken in.
  ASSERT_TRUE(
      eventually([&] { return log_.find("VST Bridge instance appeared").size() >= kFlood + 1; }));
  settle();
  EXPECT_EQ(std::ranges::count(told().dead, id_), 0) << "the live instance was taken for lost";
  EXPECT_TRUE(registry_.instance_alive(id_));
  EXPECT_EQ(registry_.device_list().size(), kFlood + 1);
}

struct RenameCase {
  std::string name;
  std::string id;  // empty: the registered instance
  std::string given;
  // The name expected to arrive, or nullopt when no message may be sent.
  std::optional<std::string> sent;
};

class Rename : public ::testing::TestWithParam<RenameCase> {};

TEST_P(Rename, SendsOneTrimmedRenameOrNothing) {
  BridgeRegistry registry;
  FakeInstance fake;
  const std::string id = model::new_id();
  proto::Announce a;
  a.instance_id = *parse_instance_id(id);
  a.port = fake.port();
  // The sender's port is 1 while the Announce names the fake's port, so the rename arrives only if
  // it goes to the announced port.
  registry.note_announce(a, udp::endpoint(boost::asio::ip::address_v4::loopback(), 1));
  rename_instance(registry, GetParam().id.empty() ? id : GetParam().id, GetParam().given);
  // The cases that expect nothing wait out this full second.
  const auto got = fake.receive_a<proto::Rename>(1000ms);
  if (!GetParam().sent) {
    EXPECT_FALSE(got);
    return;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->instance_id, a.instance_id);
  EXPECT_EQ(got->name, *GetParam().sent);
  // A short extra wait that would catch a second copy of the message.
  EXPECT_FALSE(fake.receive_a<proto::Rename>(100ms));
}

// Blanks are trimmed at both ends, including the no-break space U+00A0, the em space U+2003 and
// the ideographic space U+3000, while the one inside "Front fill" stays. A name with nothing left
// is not sent, and 70 letters are cut to 64.
INSTANTIATE_TEST_SUITE_P(
    Names, Rename,
    ::testing::Values(RenameCase{"Plain", "", "Front fill", "Front fill"},
                      RenameCase{"BlanksAround", "", " \t Front fill\u00a0\u3000\n", "Front fill"},
                      RenameCase{"OnlyBlanks", "", " \t\u2003 ", std::nullopt},
                      RenameCase{"Empty", "", "", std::nullopt},
                      RenameCase{"UnknownId", "00000000-0000-4000-8000-000000000000", "Front",
                                 std::nullopt},
                      RenameCase{"NotAnId", "stage", "Front", std::nullopt},
                      RenameCase{"LongIsCut", "", std::string(70, 'n'), std::string(64, 'n')}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv::output
