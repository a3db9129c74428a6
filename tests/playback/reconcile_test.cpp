/*
 * Drives the output reconciler through whole runs against a recording opener, then checks which
 * devices were opened, which multiplexes the manager holds and what notices came out. A run takes
 * the outputs, the device keys present and an open timeout; the opens go through a blocking pool,
 * so a hung one can outlive the run that started it. Notices, opener calls and wakes pile up in
 * the fixture across runs, so later assertions cover the history since the last clear. The
 * promotion table at the end leaves the reconciler out and hands backup links straight to
 * promote_orphaned_backups.
 */
#include "playback/reconcile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "eventually.h"
#include "platform/log.h"
#include "playback/fakes.h"

namespace qv::playback {
namespace {

using namespace std::chrono_literals;
using testing::FakeMultiplex;

// Opens fake multiplexes and records every open; one device can be made to hang
// until released, others to fail or throw.
class RecordingOpener final : public MultiplexOpener {
 public:
  struct Call {
    std::string type;
    std::string device;
    std::uint32_t buffer_frames = 0;
    std::uint32_t rate_hz = 0;
    bool bridge = false;
  };

  // Both kinds of open go through answer(), so the hang, throw and fail settings work on bridge
  // ids as well as device ids.
  std::shared_ptr<Multiplex> open(std::string_view type, std::string_view device,
                                  std::uint32_t buffer_frames, std::uint32_t rate_hz) override {
    return answer({std::string(type), std::string(device), buffer_frames, rate_hz, false});
  }
  std::shared_ptr<Multiplex> open_bridge(std::string_view id) override {
    return answer({std::string(kBridgeType), std::string(id), 0, 0, true});
  }

  // Stays released for good, so later opens of the hanging device pass straight through and the
  // fixture can call this again at teardown.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  // Waits until no open is inside this opener: the pool leaves an abandoned
  // one running on its thread after the pool itself is gone.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return answering_ == 0; });
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Weak pointers, so the opener does not keep a multiplex alive itself and expired() shows that
  // its last owner let go.
  std::vector<std::weak_ptr<FakeMultiplex>> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }

  // Set these before the run that opens: answer() reads them on a pool thread, while tests write
  // them without taking the mutex.
  std::set<std::string> failing;
  std::set<std::string> throwing;
  std::string hanging;  // this device's opens wait for release()

 private:
  // Records the call before it can hang, throw or fail, so calls() counts an open that is still
  // stuck. A device named in both sets throws, as that check comes first.
  std::shared_ptr<Multiplex> answer(Call call) {
    std::unique_lock lock(mutex_);
    ++answering_;
    // Declared after the lock and so destroyed before it, which lowers the count under the mutex
    // on each way out: a multiplex, a null or an exception.
    struct Leave {  // before the lock goes, so a waiter sees the opener left
      RecordingOpener& opener;
      ~Leave() {
        --opener.answering_;
        opener.wake_.notify_all();
      }
    } leave{*this};
    calls_.push_back(call);
    // Waiting gives up the mutex, so calls(), made() and release() still work while an open hangs.
    // The predicate also covers a release() that came before the open.
    if (call.device == hanging) wake_.wait(lock, [this] { return released_; });
    if (throwing.contains(call.device)) throw std::runtime_error("driver exploded");
    if (failing.contains(call.device)) return nullptr;
    auto mux = std::make_shared<FakeMultiplex>();
    made_.push_back(mux);
    return mux;
  }

  // Mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  int answering_ = 0;
  std::vector<Call> calls_;
  std::vector<std::weak_ptr<FakeMultiplex>> made_;
};

using Notice = std::pair<NoticeLevel, std::string>;

// Holds everything a reconciler needs and keeps it alive between runs. The reconciler is declared
// last because it takes references to the scheduler, opener and pool, and its callbacks use the
// members above it.
class Reconciling : public ::testing::Test {
 protected:
  ~Reconciling() override {
    // Release comes first: a hung open would otherwise keep wait_idle() blocked forever. Waiting
    // comes last, so no thread is still inside the opener when its mutex and condition variable
    // are destroyed.
    opener.release();
    pool.reset();
    opener.wait_idle();  // an abandoned open still runs on its own thread
  }

  // The long default timeout keeps ordinary opens from timing out on a slow machine; tests of a
  // hung open pass 20 ms instead. Timecode sources are copied from the fixture at each run, so
  // fill them in before calling.
  void run(std::vector<model::Output> outputs, KeySet present,
           std::chrono::nanoseconds timeout = 5s) {
    ReconcileInput input;
    input.outputs = std::move(outputs);
    input.present = std::move(present);
    input.timecode_sources = sources;
    input.open_timeout = timeout;
    testing::run(io, reconciler.run(std::move(input)));
  }
  MultiplexManager& manager() { return sched.manager; }

  runtime::asio::io_context io;
  Scheduler sched;
  RecordingOpener opener;
  // Optional so that the destructor can end the pool at a chosen moment, ahead of the other
  // members.
  std::optional<runtime::BlockingPool> pool{std::in_place, 2};
  std::vector<Notice> notices;
  std::vector<model::TimecodeSource> sources;
  std::map<std::string, std::shared_ptr<timecode::TcState>> clocks;
  // Atomic because the count goes up while the test thread merely polls it, outside any run.
  std::atomic<int> wakes{0};  // runs asked for by a late open
  OutputReconciler reconciler{
      sched,
      opener,
      *pool,
      [this](NoticeLevel l, std::string t) { notices.emplace_back(l, t); },
      [this](std::string_view id) -> std::shared_ptr<const timecode::TcState> {
        // Null for an id without a clock, which is how a timecode source with nothing to play is
        // set up.
        auto it = clocks.find(std::string(id));
        return it == clocks.end() ? nullptr : it->second;
      },
      [this] { ++wakes; }};
};

// A multiplex is keyed by type and device, so both outputs come to "Virtual-d1" and one open
// serves them.
TEST_F(Reconciling, TwoOutputsOnOneDeviceShareOneMultiplex) {
  run({testing::output("a", "d1"), testing::output("b", "d1")}, {"Virtual-d1"});
  ASSERT_EQ(opener.calls().size(), 1u);
  EXPECT_EQ(opener.calls()[0].type, "Virtual");
  EXPECT_EQ(opener.calls()[0].buffer_frames, 512u);
  EXPECT_EQ(opener.calls()[0].rate_hz, 48000u);
  EXPECT_EQ(manager().multiplexes.size(), 1u);
  EXPECT_NE(manager().multiplex("Virtual-d1"), nullptr);
  EXPECT_TRUE(notices.empty());
}

// Two calls for three outputs: one for d1, one for d2. The names follow the project list, b before
// a, so a sorted list would fail here.
TEST_F(Reconciling, FailedSharedDeviceIsReportedOnceWithBothNamesInProjectOrder) {
  opener.failing = {"d1"};
  run({testing::output("b", "d1"), testing::output("x", "d2"), testing::output("a", "d1")},
      {"Virtual-d1", "Virtual-d2"});
  EXPECT_EQ(opener.calls().size(), 2u);
  EXPECT_EQ(
      notices,
      (std::vector<Notice>{{NoticeLevel::warning, "Audio output unavailable: Name b, Name a"}}));
}

TEST_F(Reconciling, UnavailableThenReadyThenLostAsTheDeviceComesAndGoes) {
  const std::vector outputs{testing::output("a", "d1")};
  // The set names some other device on purpose: with an empty set the run would change nothing and
  // report nothing.
  run(outputs, {"Virtual-other"});
  run(outputs, {"Virtual-other"});  // still missing: said once only
  run(outputs, {"Virtual-d1"});
  // Takes the bare device id, not the "Virtual-d1" key.
  mark_device_dead(manager(), "d1");
  run(outputs, {"Virtual-other"});
  // A device that was missing from the start is a warning, one that had been open is an error.
  // Four runs give three notices, as the second has nothing new to say.
  EXPECT_EQ(notices,
            (std::vector<Notice>{{NoticeLevel::warning, "Audio output unavailable: Name a"},
                                 {NoticeLevel::info, "Audio output ready: Name a"},
                                 {NoticeLevel::error, "Audio output lost: Name a"}}));
  EXPECT_EQ(opener.calls().size(), 1u);  // absent devices are never tried
}

TEST_F(Reconciling, OutputWithoutTypeOrDeviceIsNeverOpenedNorReported) {
  model::Output no_type = testing::output("a", "d1");
  no_type.type.clear();
  // "-d1" is the key an empty type would build, so the first output must be skipped for its
  // missing type and not because its key is absent.
  run({no_type, testing::output("b", "")}, {"Virtual-d1", "-d1"});
  EXPECT_TRUE(opener.calls().empty());
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(reconciler.statuses().empty());
}

// An empty device set stops the run from acting at all: even a dead multiplex that no output uses
// stays in the manager.
TEST_F(Reconciling, NoDevicesAtAllChangesNothing) {
  auto stale = testing::add_multiplex(manager(), testing::output("gone", "old"));
  stale->dead_ = true;
  run({testing::output("a", "d1")}, {});
  EXPECT_EQ(manager().multiplexes.size(), 1u);
  EXPECT_TRUE(opener.calls().empty());
  EXPECT_TRUE(notices.empty());
}

TEST_F(Reconciling, EmptiedOutputListClosesEveryMultiplex) {
  run({testing::output("a", "d1"), testing::output("b", "d2")}, {"Virtual-d1", "Virtual-d2"});
  ASSERT_EQ(manager().multiplexes.size(), 2u);
  // The present set is not empty here, so this run does act, and with no outputs left nothing
  // keeps the multiplexes open.
  run({}, {"Virtual-d1"});
  EXPECT_TRUE(manager().multiplexes.empty());
  // Expired pointers show that they were really destroyed, with no owner left beyond the manager's
  // map.
  for (const auto& made : opener.made()) EXPECT_TRUE(made.expired());
}

// A device that dies and is back by the next run (a sound server restarted
// within it) cut its sound: told lost, then ready, however it was dropped
// (found dead by the run, pruned by a GO, or its device vanished), and told
// once only.
TEST_F(Reconciling, DeadMultiplexIsReopenedInTheSameRunAndToldLostThenReady) {
  const std::vector outputs{testing::output("a", "d1")};
  const std::vector<std::function<void()>> drops{
      [&] { manager().multiplex("Virtual-d1")->mark_dead(); },
      [&] {
        // Pruning takes the multiplex out of the map, so the run finds no entry at all instead of
        // a dead one.
        manager().multiplex("Virtual-d1")->mark_dead();
        prune_dead(manager());
      },
      [&] { mark_device_dead(manager(), "d1"); },
  };
  run(outputs, {"Virtual-d1"});
  for (std::size_t i = 0; i < drops.size(); ++i) {
    SCOPED_TRACE(i);
    // Drops the "ready" of the first run or the pair from the previous pass, so each way of
    // dropping is judged alone.
    notices.clear();
    drops[i]();
    run(outputs, {"Virtual-d1"});
    // One open from the run before the loop plus one per pass: 2 calls at i = 0, 4 at i = 2.
    EXPECT_EQ(opener.calls().size(), i + 2);
    ASSERT_NE(manager().multiplex("Virtual-d1"), nullptr);
    EXPECT_FALSE(manager().multiplex("Virtual-d1")->dead());
    EXPECT_EQ(notices, (std::vector<Notice>{{NoticeLevel::error, "Audio output lost: Name a"},
                                            {NoticeLevel::info, "Audio output ready: Name a"}}));
    // Nothing has changed since the last run, so the count must stay at two.
    run(outputs, {"Virtual-d1"});
    EXPECT_EQ(notices.size(), 2u);
  }
}

// A device that opens after the run stopped waiting (a loaded machine) is
// not lost: its multiplex waits for the run it asks for, which puts it in
// place without opening the device again, and the output becomes ready.
TEST_F(Reconciling, SlowOpenTimesOutThenTheRunItAsksForPutsItsMultiplexInPlace) {
  log::Capture capture;
  opener.hanging = "d1";
  const std::vector outputs{testing::output("a", "d1")};
  run(outputs, {"Virtual-d1"}, 20ms);
  const auto timed_out = capture.find("audio device open timed out");
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].field("multiplex"), "Virtual-d1");
  // The run gave up waiting, but the open itself is still under way and stays on the reconciler's
  // books.
  EXPECT_TRUE(reconciler.opens_pending());

  opener.release();
  ASSERT_TRUE(test::eventually([&] { return wakes == 1; }));
  // Still pending although the open has returned: its multiplex is held until a run collects it.
  EXPECT_TRUE(reconciler.opens_pending());
  run(outputs, {"Virtual-d1"});
  EXPECT_EQ(opener.calls().size(), 1u);
  ASSERT_EQ(opener.made().size(), 1u);
  // The very object from the late open, not a second one made for the same key.
  EXPECT_EQ(manager().multiplex("Virtual-d1"), opener.made()[0].lock().get());
  EXPECT_FALSE(reconciler.opens_pending());
  EXPECT_EQ(notices,
            (std::vector<Notice>{{NoticeLevel::warning, "Audio output unavailable: Name a"},
                                 {NoticeLevel::info, "Audio output ready: Name a"}}));
}

TEST_F(Reconciling, LateMultiplexOfADeviceNoLongerWantedIsClosed) {
  opener.hanging = "d1";
  run({testing::output("a", "d1")}, {"Virtual-d1"}, 20ms);
  opener.release();
  ASSERT_TRUE(test::eventually([&] { return wakes == 1; }));
  // d1 is still present but no output uses it now, so the late multiplex has to be let go. The
  // opener made d1's first, hence index 0 below.
  run({testing::output("b", "d2")}, {"Virtual-d1", "Virtual-d2"});
  ASSERT_EQ(opener.made().size(), 2u);
  EXPECT_TRUE(opener.made()[0].expired());
  EXPECT_EQ(manager().multiplex("Virtual-d1"), nullptr);
  EXPECT_FALSE(reconciler.opens_pending());
}

TEST_F(Reconciling, HungOpenIsNotStartedAgainUntilItReturns) {
  log::Capture capture;
  opener.hanging = "d1";
  const std::vector outputs{testing::output("a", "d1")};
  run(outputs, {"Virtual-d1"}, 20ms);
  run(outputs, {"Virtual-d1"}, 20ms);
  run(outputs, {"Virtual-d1"}, 20ms);
  // Three runs, one open: the first run starts it, and the other two find it pending and log that
  // instead.
  EXPECT_EQ(opener.calls().size(), 1u);
  EXPECT_EQ(capture.find("audio device still opening").size(), 2u);
}

TEST_F(Reconciling, OpenerThatThrowsIsLoggedAndLeavesTheOutputUnavailable) {
  log::Capture capture;
  opener.throwing = {"d1"};
  // The exception must not escape the run; it ends as one log line and the same single notice as a
  // failed open.
  run({testing::output("a", "d1")}, {"Virtual-d1"});
  const auto failed = capture.find("audio device init task panicked");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("err"), "driver exploded");
  EXPECT_TRUE(manager().multiplexes.empty());
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(Reconciling, BridgeOutputOpensOnlyWhileItsInstanceIsConnected) {
  model::Output bridge = testing::output("a", "inst-7");
  bridge.type = std::string(kBridgeType);
  const std::vector<std::string> none;
  const std::vector<std::string> connected{"inst-7"};
  // A Virtual device fills the present set, so the bridge stays closed because its instance is
  // missing and not because the set is empty.
  run({bridge}, present_keys({{"Virtual", {{"virtual:x", "X", {}}}}}, none));
  EXPECT_TRUE(opener.calls().empty());
  run({bridge}, present_keys({}, connected));
  ASSERT_EQ(opener.calls().size(), 1u);
  EXPECT_TRUE(opener.calls()[0].bridge);
  EXPECT_EQ(opener.calls()[0].device, "inst-7");
  EXPECT_NE(manager().multiplex("VST Bridge-inst-7"), nullptr);
}

// Keys are host name, hyphen, device id. The display name, such as "Sink", takes no part.
TEST(PresentKeys, HostNameAndDeviceIdPlusBridgeInstances) {
  const std::vector<std::string> bridges{"b1"};
  const KeySet keys = present_keys({{"PulseAudio", {{"pulse:sink", "Sink", {}}}},
                                    {"Virtual", {{"virtual:a", "A", {}}, {"virtual:b", "B", {}}}}},
                                   bridges);
  EXPECT_EQ(keys, (KeySet{"PulseAudio-pulse:sink", "VST Bridge-b1", "Virtual-virtual:a",
                          "Virtual-virtual:b"}));
}

TEST_F(Reconciling, MultiplexGetsItsTimecodeOutputsEqsAndOthersEmptyLists) {
  model::Output ltc = testing::output("ltc", "d1");
  ltc.offset = -3;
  // Mono is what makes the expected channel count 1 further down.
  ltc.mix = model::OutputMix::Mono;
  model::TimecodeSource source;
  source.id = "tc1";
  source.kind = model::TimecodeKind::Output;
  source.output = "ltc";
  source.fps = model::FrameRate::Fps30;
  model::TimecodeSource no_clock = source;
  no_clock.id = "tc2";
  model::TimecodeSource input = source;
  input.id = "tc3";
  input.kind = model::TimecodeKind::Input;
  // Of three sources naming the same output only tc1 may get through: tc2 has no clock, and tc3
  // has one but is an input.
  sources = {source, no_clock, input};
  clocks["tc1"] = std::make_shared<timecode::TcState>(model::FrameRate::Fps30, 0);
  clocks["tc3"] = std::make_shared<timecode::TcState>(model::FrameRate::Fps30, 0);

  run({ltc, testing::output("b", "d2")}, {"Virtual-d1", "Virtual-d2"});
  auto* d1 = dynamic_cast<FakeMultiplex*>(manager().multiplex("Virtual-d1"));
  auto* d2 = dynamic_cast<FakeMultiplex*>(manager().multiplex("Virtual-d2"));
  ASSERT_TRUE(d1 && d2);
  ASSERT_EQ(d1->tc_lists.size(), 1u);
  ASSERT_EQ(d1->tc_lists[0].size(), 1u);
  EXPECT_EQ(d1->tc_lists[0][0].clock, clocks["tc1"]);
  EXPECT_EQ(d1->tc_lists[0][0].first_channel, 0u);
  EXPECT_EQ(d1->tc_lists[0][0].channel_count, 1u);
  EXPECT_EQ(d1->tc_lists[0][0].frame_rate, model::FrameRate::Fps30);
  // d2 is still sent a list, an empty one, rather than being passed over.
  ASSERT_EQ(d2->tc_lists.size(), 1u);
  EXPECT_TRUE(d2->tc_lists[0].empty());
  ASSERT_EQ(d1->eq_lists.size(), 1u);
  EXPECT_EQ(d1->eq_lists[0].at(0).output_id, "ltc");
}

// One backup link against every combination the promotion pass tells apart.
enum class Mux { none, live, dead };

// The first five fields set up the link, the last three say what must hold after the pass. In rows
// where the link is dropped, promoted_after repeats promoted, so no promotion is expected there.
struct PromotionCase {
  const char* name;
  bool twin_finished;
  bool promoted;
  Mux backup;
  Mux primary;
  bool kept;
  bool promoted_after;
  bool primary_finished;
};

class Promotion : public ::testing::TestWithParam<PromotionCase> {};

TEST_P(Promotion, DecidesLinkPromotionAndPrimaryEnd) {
  const PromotionCase& c = GetParam();
  MultiplexManager manager;
  // The device names give the keys used in the link, "Virtual-backup" and "Virtual-primary". With
  // none, the key is simply absent from the manager.
  auto place = [&](const char* device, Mux state) {
    if (state == Mux::none) return;
    testing::add_multiplex(manager, testing::output("o", device))->dead_ = state == Mux::dead;
  };
  place("backup", c.backup);
  place("primary", c.primary);
  BackupLink link{"Virtual-primary", "Virtual-backup", std::make_shared<mixer::AudioTrackEntry>(),
                  std::make_shared<mixer::AudioTrackEntry>(), c.promoted};
  link.twin->track_id = "t1";
  link.twin->standby = !c.promoted;
  link.twin->finished = c.twin_finished;
  // The manager gets a copy sharing the same track entries, so the test can still read them
  // through its own link after the pass has removed the manager's.
  manager.backups.push_back(link);

  log::Capture capture;
  promote_orphaned_backups(manager);

  ASSERT_EQ(manager.backups.size(), c.kept ? 1u : 0u);
  if (c.kept) {
    EXPECT_EQ(manager.backups[0].promoted, c.promoted_after);
  }
  // The primary entry is finished only when an already promoted link is dropped, since the twin
  // was then carrying the track. Dropping an unpromoted link leaves the primary playing.
  EXPECT_EQ(link.primary->finished.load(), c.primary_finished);
  // The log line belongs to the change itself, so PromotedBackupLive, promoted before the pass,
  // must log nothing.
  const bool just_promoted = c.promoted_after && !c.promoted;
  EXPECT_EQ(capture.find("primary output died, ramping up backup track").size(),
            just_promoted ? 1u : 0u);
  if (just_promoted) {
    EXPECT_EQ(capture.find("primary output died, ramping up backup track")[0].field("track"), "t1");
    EXPECT_FALSE(link.twin->standby.load());
  }
}

// A link is kept while its twin runs and its backup multiplex is live, and a missing or dead
// primary then promotes it. PrimaryDead, for one, keeps the link, turns promoted on and leaves the
// primary unfinished.
INSTANTIATE_TEST_SUITE_P(
    Table, Promotion,
    ::testing::Values(
        // name, twin finished, promoted, backup, primary → kept, promoted, primary finished
        PromotionCase{"TwinEnded", true, false, Mux::live, Mux::live, false, false, false},
        PromotionCase{"PromotedTwinEnded", true, true, Mux::live, Mux::none, false, true, true},
        PromotionCase{"NoBackupMultiplex", false, false, Mux::none, Mux::live, false, false, false},
        PromotionCase{"PromotedNoBackupMultiplex", false, true, Mux::none, Mux::none, false, true,
                      true},
        PromotionCase{"BackupDead", false, false, Mux::dead, Mux::live, false, false, false},
        PromotionCase{"BothLive", false, false, Mux::live, Mux::live, true, false, false},
        PromotionCase{"PrimaryGone", false, false, Mux::live, Mux::none, true, true, false},
        PromotionCase{"PrimaryDead", false, false, Mux::live, Mux::dead, true, true, false},
        PromotionCase{"PromotedBackupLive", false, true, Mux::live, Mux::dead, true, true, false},
        PromotionCase{"PromotedBackupDead", false, true, Mux::dead, Mux::none, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::playback
