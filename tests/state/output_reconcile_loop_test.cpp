// The output reconcile loop on the Virtual host with the real device opener:
// devices added and removed between passes, the store's lists and notices,
// and wake-ups that end the wait early.
#include "state/output_reconcile_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "state/store_fixture.h"

namespace qv::state {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

model::Output output(std::string name, std::string device) {
  model::Output o;
  o.id = name;
  o.name = std::move(name);
  o.type = "Virtual";
  o.device = std::move(device);
  return o;
}

class ReconcileLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<testing::IdleServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      p.outputs = {output("Main", "virtual:main"), output("Late", "virtual:late")};
    });
    add("main");
    loop_.emplace(*store_, hosts_, pool_, opener_, sched_, bridges_);
  }

  void TearDown() override {
    stop_.request_stop();
    drive([&] { return loop_done_; });
    {
      auto guard = sched_.lock.try_lock();
      sched_.manager.multiplexes.clear();
    }
    store_->server_token.cancel();
    store_->server_handle.join();
  }

  void add(const std::string& uid) {
    hosts_.virtual_host().add_device(
        {.uid = uid,
         .name = uid,
         .configs = {{2, 44100, 48000, audio::SampleType::f32, 64, 4096}}});
  }

  // Runs the UI executor until `done` holds or 10 s have passed.
  template <class Done>
  bool drive(Done done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      ui_.restart();
      ui_.run_for(5ms);
    }
    return done();
  }

  void pass() {
    bool done = false;
    runtime::asio::co_spawn(ui_, loop_->run_once(), [&done](std::exception_ptr) { done = true; });
    ASSERT_TRUE(drive([&] { return done; }));
  }

  void start_loop(std::chrono::steady_clock::duration interval) {
    loop_done_ = false;
    runtime::asio::co_spawn(ui_, loop_->run(stop_.get_token(), interval),
                            [this](std::exception_ptr) { loop_done_ = true; });
  }

  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const Notification& n : store_->notifications.peek())
      texts.push_back(std::to_string(static_cast<int>(n.level)) + " " + n.message);
    return texts;
  }

  bool open(std::string_view key) const { return sched_.manager.multiplexes.contains(key); }

  audio::Hosts hosts_{{.use_pulse = false}};
  runtime::asio::io_context ui_;
  runtime::BlockingPool pool_{2};
  playback::Scheduler sched_;
  playback::DeviceOpener opener_{hosts_};
  std::shared_ptr<GlobalStore> store_;
  output::BridgeRegistry bridges_;
  std::optional<OutputReconcileLoop> loop_;
  std::stop_source stop_;
  bool loop_done_ = true;
};

TEST_F(ReconcileLoop, DeviceMissingThenPluggedThenUnpluggedIsUnavailableReadyLost) {
  pass();
  EXPECT_TRUE(open("Virtual-virtual:main"));
  EXPECT_FALSE(open("Virtual-virtual:late"));
  EXPECT_EQ(notices(), std::vector<std::string>{"1 Audio output unavailable: Late"});

  add("late");
  pass();
  EXPECT_TRUE(open("Virtual-virtual:late"));
  hosts_.virtual_host().remove_device("late");
  pass();
  EXPECT_FALSE(open("Virtual-virtual:late"));
  EXPECT_EQ(notices(),
            (std::vector<std::string>{"1 Audio output unavailable: Late",
                                      "0 Audio output ready: Late", "2 Audio output lost: Late"}));
}

TEST_F(ReconcileLoop, StoresBothDeviceListsAndLogsThemOnlyWhenTheyChange) {
  hosts_.virtual_host().add_device({.uid = "mic", .name = "Mic", .output = false, .input = true});
  auto has = [](const DevicesByHost& lists, std::string_view id) {
    const auto& list = lists.at("Virtual");
    return std::ranges::find(list, id, &output::AudioDevice::id) != list.end();
  };
  log::Capture capture;
  pass();
  pass();
  ASSERT_TRUE(store_->devices.peek().contains("Virtual"));
  EXPECT_TRUE(has(store_->devices.peek(), "virtual:main"));
  EXPECT_FALSE(has(store_->devices.peek(), "virtual:mic"));
  EXPECT_TRUE(has(store_->input_devices.peek(), "virtual:mic"));
  EXPECT_FALSE(has(store_->input_devices.peek(), "virtual:main"));
  const std::size_t listed = store_->devices.peek().at("Virtual").size();
  EXPECT_EQ(capture.find("available output device").size(), listed);

  add("late");
  pass();
  EXPECT_EQ(capture.find("available output device").size(), 2 * listed + 1);
}

TEST_F(ReconcileLoop, NoDevicesAtAllKeepsTheOpenEnginesAndSaysNothing) {
  pass();
  ASSERT_TRUE(open("Virtual-virtual:main"));
  hosts_.virtual_host().fail_enumeration(audio::AudioError::enumeration_failed);
  pass();
  EXPECT_TRUE(open("Virtual-virtual:main"));
  EXPECT_EQ(notices().size(), 1u);  // only the first pass's "Late" notice
}

TEST_F(ReconcileLoop, WakeRunsTheNextPassWithoutWaitingForTheInterval) {
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  add("late");
  loop_->wake();
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
  EXPECT_FALSE(loop_done_);
}

TEST_F(ReconcileLoop, LoopPassesAgainWhenTheIntervalEnds) {
  start_loop(50ms);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  add("late");
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
}

TEST_F(ReconcileLoop, StoppingEndsTheLoopDuringItsWait) {
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  stop_.request_stop();
  EXPECT_TRUE(drive([&] { return loop_done_; }));
}

}  // namespace
}  // namespace qv::state
