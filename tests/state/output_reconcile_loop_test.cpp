// The output reconcile loop on the Virtual host with the real device opener:
// devices added and removed between passes, the store's lists and notices,
// the LTC input step after the outputs, and wake-ups that end the wait early.
#include "state/output_reconcile_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "output/audio_multiplex.h"
#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "state/project_watch.h"
#include "state/store_fixture.h"

namespace qv::state {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

model::Output output(std::string name, std::string device) {
  model::Output o;
  // The id is copied from name before the next line moves name away.
  o.id = name;
  o.name = std::move(name);
  o.type = "Virtual";
  o.device = std::move(device);
  return o;
}

// Opens as `inner` does, but holds the "late" device's open until released.
class HeldOpener final : public playback::MultiplexOpener {
 public:
  // Keeps a reference, so the inner opener must outlive this one.
  explicit HeldOpener(playback::MultiplexOpener& inner) : inner_(inner) {}
  std::shared_ptr<playback::Multiplex> open(std::string_view type, std::string_view device,
                                            std::uint32_t buffer_frames,
                                            std::uint32_t rate_hz) override {
    if (device == "virtual:late") {
      std::unique_lock lock(mutex_);
      // Blocks the calling thread, as a slow device would. Once released_ is set it stays set, so
      // later opens pass straight through.
      released_cv_.wait(lock, [this] { return released_; });
    }
    // The lock ended with the block above, so the real open runs without the mutex.
    return inner_.open(type, device, buffer_frames, rate_hz);
  }
  std::shared_ptr<playback::Multiplex> open_bridge(std::string_view id) override {
    return inner_.open_bridge(id);
  }
  void release() {
    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then sleep on.
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  playback::MultiplexOpener& inner_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Sets up a store whose project has two outputs, Main and Late, on a host where only Main's device
// exists. Tests plug in "late" when they need it, then either run single passes with pass() or
// leave the loop running with start_loop() and drive the UI executor until something shows.
class ReconcileLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<testing::IdleServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      p.outputs = {output("Main", "virtual:main"), output("Late", "virtual:late")};
    });
    add("main");
    loop_.emplace(*store_, hosts_, pool_, opener_, sched_, bridges_, clocks_);
  }

  void TearDown() override {
    // The order matters: the running loop uses the fixture's members, so it is stopped and driven
    // to its end before the multiplexes are cleared and the server is joined. In tests that start
    // no loop, loop_done_ is still true and drive returns at once.
    stop_.request_stop();
    drive([&] { return loop_done_; });
    {
      auto guard = sched_.lock.try_lock();
      sched_.manager.multiplexes.clear();
    }
    store_->server_token.cancel();
    store_->server_handle.join();
  }

  // The host puts "virtual:" before the uid, so add("late") supplies the device that the Late
  // output names.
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
      // An io_context that has run out of work stays stopped, and run_for would return at once
      // without this restart.
      ui_.restart();
      ui_.run_for(5ms);
    }
    return done();
  }

  // Runs one pass to its end, with no interval and no wake-up involved. An exception from the pass
  // counts as an end too, so callers check the effects.
  void pass() {
    bool done = false;
    runtime::asio::co_spawn(ui_, loop_->run_once(), [&done](std::exception_ptr) { done = true; });
    ASSERT_TRUE(drive([&] { return done; }));
  }

  void start_loop(std::chrono::steady_clock::duration interval) {
    // Set before the spawn, so that TearDown waits for this loop.
    loop_done_ = false;
    runtime::asio::co_spawn(ui_, loop_->run(stop_.get_token(), interval),
                            [this](std::exception_ptr) { loop_done_ = true; });
  }

  // Puts the level's integer value before each text, so one comparison checks level, wording and
  // order together.
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const Notification& n : store_->notifications.peek())
      texts.push_back(std::to_string(static_cast<int>(n.level)) + " " + n.message);
    return texts;
  }

  // Keys join driver and device with a dash, as in "Virtual-virtual:main".
  bool open(std::string_view key) const { return sched_.manager.multiplexes.contains(key); }

  audio::Hosts hosts_{{.use_pulse = false}};
  runtime::asio::io_context ui_;
  runtime::BlockingPool pool_{2};
  playback::Scheduler sched_;
  output::BridgeRegistry bridges_;
  timecode::ClockRegistry clocks_;
  // Takes hosts_ and bridges_, which must therefore stay declared above it.
  playback::DeviceOpener opener_{hosts_, bridges_, output::AudioMultiplex::kQuietAfter};
  std::shared_ptr<GlobalStore> store_;
  // Declared after the store, scheduler, pool and opener it works with, so it is destroyed before
  // them.
  std::optional<OutputReconcileLoop> loop_;
  std::stop_source stop_;
  bool loop_done_ = true;
};

TEST_F(ReconcileLoop, DeviceMissingThenPluggedThenUnpluggedIsUnavailableReadyLost) {
  pass();
  EXPECT_TRUE(open("Virtual-virtual:main"));
  EXPECT_FALSE(open("Virtual-virtual:late"));
  // Main opened in the same pass without a notice: a first success is silent, while a failure is
  // reported.
  EXPECT_EQ(notices(), std::vector<std::string>{"1 Audio output unavailable: Late"});

  add("late");
  // The ready notice appears because Late had been reported unavailable before.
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
  // An input-only device, which must show up in input_devices and stay out of devices.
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
  // After two equal passes each device has been logged once. A changed list is logged again in
  // full, so with one device listed the total is 1, and after "late" joins it is 1 + 2 = 3, which
  // is 2 * listed + 1.
  const std::size_t listed = store_->devices.peek().at("Virtual").size();
  EXPECT_EQ(capture.find("available output device").size(), listed);

  add("late");
  pass();
  EXPECT_EQ(capture.find("available output device").size(), 2 * listed + 1);
}

TEST_F(ReconcileLoop, NoDevicesAtAllKeepsTheOpenMultiplexesAndSaysNothing) {
  pass();
  ASSERT_TRUE(open("Virtual-virtual:main"));
  // From here on listing devices fails. An empty result is not taken as every device being
  // unplugged: Main stays open and no "lost" notice appears.
  hosts_.virtual_host().fail_enumeration(audio::AudioError::enumeration_failed);
  pass();
  EXPECT_TRUE(open("Virtual-virtual:main"));
  EXPECT_EQ(notices().size(), 1u);  // only the first pass's "Late" notice
}

TEST_F(ReconcileLoop, WakeRunsTheNextPassWithoutWaitingForTheInterval) {
  // drive gives up after 10 s, so with an hour between passes the second pass has to come from a
  // wake-up.
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  add("late");
  loop_->wake();
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
  EXPECT_FALSE(loop_done_);
}

// A device slower to open than the open timeout (a loaded machine) is
// reported unavailable, then ready as soon as its open ends: the loop does
// not wait for its interval, nor open the device again.
TEST_F(ReconcileLoop, ADeviceOpenedAfterItsPassGaveUpIsReadyAsSoonAsItOpens) {
  HeldOpener held(opener_);
  // Set before the loop below is built, so the short timeout holds from its first pass.
  store_->settings.update(
      [](project::Settings& s) { s.device_open_timeout = model::Duration(0, 200'000'000); });
  // Replaces the fixture's loop with one that opens through the held opener.
  loop_.emplace(*store_, hosts_, pool_, held, sched_, bridges_, clocks_);
  // The device is present this time, so it is the timeout, not a missing device, that makes it
  // unavailable.
  add("late");
  // Notices about other outputs are left out, so a slow open of Main on a busy machine does not
  // upset the comparison.
  const auto late_notices = [&] {
    std::vector<std::string> late;
    std::ranges::copy_if(notices(), std::back_inserter(late),
                         [](const std::string& text) { return text.ends_with(": Late"); });
    return late;
  };
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return !late_notices().empty(); }));
  // The pass has given up and reported, but the open itself still sits in the held opener and is
  // kept for later.
  EXPECT_TRUE(loop_->opens_pending());
  held.release();
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
  EXPECT_FALSE(loop_->opens_pending());
  EXPECT_EQ(late_notices(), (std::vector<std::string>{"1 Audio output unavailable: Late",
                                                      "0 Audio output ready: Late"}));
  // Nothing may call the held opener once it is gone.
  stop_.request_stop();
  ASSERT_TRUE(drive([&] { return loop_done_; }));
  // Locals such as held are destroyed before TearDown runs, so the loop has to be stopped and
  // dropped here.
  loop_.reset();
}

TEST_F(ReconcileLoop, AWakeDuringAPassEndsTheNextWaitAtOnce) {
  // The LTC input step of the first pass waits for the test; meanwhile a
  // device comes and the loop is woken. With an hour between passes, only
  // the kept wake-up lets the next pass open the device.
  std::mutex mutex;
  std::condition_variable cv;
  int passes = 0;
  bool release = false;
  std::vector<std::vector<model::TimecodeSource>> handed;
  loop_.emplace(*store_, hosts_, pool_, opener_, sched_, bridges_, clocks_,
                [&](std::vector<model::TimecodeSource> sources) {
                  std::unique_lock lock(mutex);
                  handed.push_back(std::move(sources));
                  ++passes;
                  cv.notify_all();
                  // Blocks its thread while drive keeps running the UI executor on the test's
                  // thread, so this step has to run elsewhere. It returns at once in later passes,
                  // because release stays true.
                  cv.wait(lock, [&] { return release; });
                });
  model::TimecodeSource ltc;
  ltc.id = "ltc-in";
  ltc.kind = model::TimecodeKind::Input;
  store_->project.update([&](model::Project& p) { p.timecode_sources = {ltc}; });

  start_loop(1h);
  // The count goes up inside the input step, so 1 means that the first pass is held there.
  ASSERT_TRUE(drive([&] {
    std::lock_guard lock(mutex);
    return passes == 1;
  }));
  // The outputs are already open while the input step is still waiting, which shows the order of
  // the two.
  EXPECT_TRUE(open("Virtual-virtual:main"));
  add("late");
  // No wait is in progress to be cut short, so the wake-up has to be remembered until the pass
  // ends.
  loop_->wake();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
  // Waited for separately: the output opens before the second pass reaches its input step.
  EXPECT_TRUE(drive([&] {
    std::lock_guard lock(mutex);
    return passes == 2;
  }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], std::vector<model::TimecodeSource>{ltc}) << "the project's sources";
}

TEST_F(ReconcileLoop, AFailedInputReconcileLeavesTheLoopRunning) {
  // The input step throws in each pass. The outputs still open, and the loop lives on to make the
  // pass that finds "late".
  loop_.emplace(
      *store_, hosts_, pool_, opener_, sched_, bridges_, clocks_,
      [](std::vector<model::TimecodeSource>) { throw std::runtime_error("no such input"); });
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  add("late");
  loop_->wake();
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
  EXPECT_FALSE(loop_done_);
}

TEST(OutputDevices, OnlyDriverAndDeviceCount) {
  model::Project project;
  project.outputs = {output("Main", "virtual:main"), output("Late", "virtual:late")};
  // Reduces a project to the driver and device pairs of its outputs, in output order, so edits to
  // a name, volume or backup compare equal.
  const auto before = output_devices(project);
  EXPECT_EQ(before,
            (std::vector<OutputDevice>{{"Virtual", "virtual:main"}, {"Virtual", "virtual:late"}}));
  project.outputs[0].name = "Front";
  project.outputs[0].volume = 0.5;
  project.outputs[1].backup = "main";
  EXPECT_EQ(output_devices(project), before);
  project.outputs[1].device = "virtual:other";
  EXPECT_NE(output_devices(project), before);
}

TEST_F(ReconcileLoop, TheOutputsWatchWakesOnlyForAChangedDriverOrDevice) {
  int wakes = 0;
  std::optional<ProjectWatch<std::vector<OutputDevice>>> watch(
      std::in_place, *store_, ui_.get_executor(), output_devices,
      [&wakes](const std::vector<OutputDevice>&) { ++wakes; });
  // Applies an edit, then polls, which runs the handlers that are ready without waiting for more.
  // It returns the total of wakes so far, not the wakes of this edit, so an unchanged number means
  // that the edit woke nobody.
  const auto edit = [&](const std::function<void(model::Project&)>& change) {
    store_->project.update(change);
    ui_.restart();
    ui_.poll();
    return wakes;
  };
  EXPECT_EQ(edit([](model::Project& p) { p.outputs[0].name = "Front"; }), 0);
  EXPECT_EQ(edit([](model::Project& p) { p.outputs[0].volume = 0.25; }), 0);
  EXPECT_EQ(edit([](model::Project& p) { p.cues.emplace_back(); }), 0);
  EXPECT_EQ(edit([](model::Project& p) { p.outputs[1].device = "virtual:main"; }), 1);
  EXPECT_EQ(edit([](model::Project& p) { p.outputs[1].type = "PulseAudio"; }), 2);
  // Removing an output changes the list just as editing one does.
  EXPECT_EQ(edit([](model::Project& p) { p.outputs.pop_back(); }), 3);
  EXPECT_EQ(edit([](model::Project& p) { p.outputs[0].name = "Main"; }), 3);
  // A check posted just before the watch ends finds it gone.
  store_->project.update([](model::Project& p) { p.outputs.clear(); });
  // Clearing the outputs has posted a check that has not run yet. Ending the watch first means
  // that the poll below runs it with the watch gone, so the count stays at 3 although the list did
  // change.
  watch.reset();
  ui_.restart();
  ui_.poll();
  EXPECT_EQ(wakes, 3);
}

TEST_F(ReconcileLoop, LoopPassesAgainWhenTheIntervalEnds) {
  // Added before the loop starts, so that no device change during the run can bring the later
  // pass.
  add("extra");
  start_loop(50ms);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  // Nothing tells the loop of this edit (no outputs watch here): only the
  // interval's pass opens the new output.
  store_->project.update(
      [](model::Project& p) { p.outputs.push_back(output("Extra", "virtual:extra")); });
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:extra"); }));
}

// With an hour between passes, only the host's own report of the new device
// brings the pass that opens it; the lists it read show the device.
TEST_F(ReconcileLoop, AHostReportingADeviceChangeWakesTheLoop) {
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  add("late");
  EXPECT_TRUE(drive([&] { return open("Virtual-virtual:late"); }));
  const auto& listed = store_->devices.peek().at("Virtual");
  EXPECT_NE(std::ranges::find(listed, "virtual:late", &output::AudioDevice::id), listed.end());
  // Unplugging is reported by the host as well, and the pass it brings closes the multiplex.
  hosts_.virtual_host().remove_device("late");
  EXPECT_TRUE(drive([&] { return !open("Virtual-virtual:late"); }));
  EXPECT_FALSE(loop_done_);
}

TEST_F(ReconcileLoop, StoppingEndsTheLoopDuringItsWait) {
  start_loop(1h);
  ASSERT_TRUE(drive([&] { return open("Virtual-virtual:main"); }));
  stop_.request_stop();
  // With an hour left to wait, ending within drive's 10 s means that the stop request cut the wait
  // short.
  EXPECT_TRUE(drive([&] { return loop_done_; }));
}

}  // namespace
}  // namespace qv::state
