// The store side of the timecode follower and the go-track actions: what the
// adapters add to the store's commands, and the clock and Art-Net lists kept
// matched to the project's timecode sources.
#include "state/follower_link.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/quiet_row_playback.h"
#include "platform/log.h"
#include "state/playback_link.h"
#include "state/show_registries.h"
#include "state/timecode_sync.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using model::Duration;
using model::FadeCurve;

// Notes every play and stop; the cues in `playing` count as playing.
class RecordingCommands final : public GoTrackCommands, public model::testing::QuietRowPlayback {
 public:
  // Stops arrive through the control's hook and are written to the same list as plays, which lets
  // a test check the order between the two. The hook captures this, so the object must stay where
  // it was made.
  explicit RecordingCommands(const GlobalStore& store) : store_(store) {
    control_.on_call = [this](const testing::RecordingControl::Call& call) {
      const auto* stop = std::get_if<testing::RecordingControl::Stop>(&call);
      if (!stop) return;
      std::string line = "stop " + std::to_string(stop->index);
      // std::to_string writes six decimals, so a stop with a zero fade reads "fade 0.000000". A
      // stop without a time of its own reads "settings-fade", which keeps the two apart.
      line += stop->fade.time ? " fade " + std::to_string(stop->fade.time->as_seconds_f64())
                              : " settings-fade";
      if (stop->fade.curve) line += " curve";
      calls.push_back(line);
    };
  }

  const model::Project& project() const override { return store_.project.peek(); }
  // The object is its own playback view: cue_is_playing() answers from the set below, the rest
  // comes from QuietRowPlayback.
  const model::RowPlayback& playback() const override { return *this; }
  runtime::Task<void> play_cue(std::size_t index, double fraction) override {
    calls.push_back("play " + std::to_string(index) + " " + std::to_string(fraction));
    co_return;
  }
  ShowControl& control() override { return control_; }
  void select_cue(std::size_t) override {}
  void raise_go_select_seq() override {}

  bool cue_is_playing(std::string_view id) const override {
    return playing.contains(std::string(id));
  }

  std::set<std::string> playing;
  std::vector<std::string> calls;

 private:
  const GlobalStore& store_;
  testing::RecordingControl control_;
};

class FollowedShowTest : public testing::StoreTest {
 protected:
  // The base class comes first because it makes store_, which the next lines use. show_ is built
  // on *commands_ and is declared after it, so it is also destroyed before it.
  void SetUp() override {
    StoreTest::SetUp();
    set_numbered_cues(2);
    commands_ = std::make_unique<RecordingCommands>(*store_);
    show_ = std::make_unique<StoreFollowedShow>(store_, *commands_);
  }

  // Made once the store is there.
  std::unique_ptr<RecordingCommands> commands_;
  std::unique_ptr<StoreFollowedShow> show_;
};

TEST_F(FollowedShowTest, ChaseOfAPlayingCueStopsItAtOnceThenPlaysFromTheNewPoint) {
  commands_->playing = {"c0"};
  using Restart = std::pair<std::size_t, double>;
  // Cue 0 is playing, so it needs a stop with an explicit zero fade before its play. Cue 1 is
  // silent and gets the play alone.
  for (const auto& [index, fraction] : {Restart{0, 0.25}, Restart{1, 0.5}})
    runtime::asio::co_spawn(ui_, show_->restart_cue(index, fraction), runtime::asio::detached);
  settle();
  EXPECT_EQ(commands_->calls, (std::vector<std::string>{"stop 0 fade 0.000000", "play 0 0.250000",
                                                        "play 1 0.500000"}));
}

TEST_F(FollowedShowTest, StopLeavesFadeAndCurveToTheSettingsAndPassesAVanishedIndexOn) {
  // The follower's stops: no fade or curve of their own.
  run(show_->control().stop_cue(0, {}));
  run(show_->control().stop_cue(9, {}));  // the stop command reports it
  EXPECT_EQ(commands_->calls,
            (std::vector<std::string>{"stop 0 settings-fade", "stop 9 settings-fade"}));
}

TEST_F(FollowedShowTest, PlayedMarkIsWrittenThroughTheStoreAndAMissingIndexIsIgnored) {
  show_->set_finished(1, true);
  // The show has two cues, so index 5 names none and the call must leave the project as it is.
  show_->set_finished(5, true);
  EXPECT_FALSE(store_->project.peek().cues[0].finished);
  EXPECT_TRUE(store_->project.peek().cues[1].finished);
  show_->set_finished(1, false);
  EXPECT_FALSE(store_->project.peek().cues[1].finished);
}

TEST_F(FollowedShowTest, SeekToleranceIsTheSettingHeldToTheUnsignedRange) {
  // A plain cast would turn -4 into 4294967292 and 2^40 into 0. Clamping gives 0 for the first and
  // the largest 32-bit value for the second.
  const std::pair<std::int64_t, std::uint32_t> cases[] = {
      {3, 3}, {0, 0}, {-4, 0}, {std::int64_t{1} << 40, std::numeric_limits<std::uint32_t>::max()}};
  for (const auto& [setting, expected] : cases) {
    store_->settings.update([&](project::Settings& s) { s.timecode_seek_frames = setting; });
    EXPECT_EQ(show_->timecode_seek_frames(), expected) << setting;
  }
}

class CueCommandsTest : public testing::StoreTest {
 protected:
  // Built in order of need: the tasks use the store, the host uses the tasks, and the commands use
  // the host.
  void SetUp() override {
    StoreTest::SetUp();
    set_numbered_cues(3);
    tasks_ = std::make_unique<ControlTrackTasks>(workers_.get_executor(), *store_,
                                                 shared_.device_senders);
    host_ = std::make_unique<StorePlayback>(*store_, scheduler_, *tasks_, files_, shared_.clocks);
    commands_ = std::make_unique<StoreCueCommands>(store_, *host_, scheduler_, shared_.clocks);
  }
  // The tasks work on this pool and hold the store, so the pool is joined before the base class
  // tears the store down.
  void TearDown() override {
    workers_.join();
    StoreTest::TearDown();
  }

  runtime::asio::thread_pool workers_{1};
  playback::Scheduler scheduler_;
  playback::PoolPreparer files_{pool_};
  ShowRegistries shared_;
  // Made once the store is there.
  std::unique_ptr<ControlTrackTasks> tasks_;
  std::unique_ptr<StorePlayback> host_;
  std::unique_ptr<StoreCueCommands> commands_;
};

TEST_F(CueCommandsTest, EachSelectionByAGoTrackRaisesTheSequenceEvenForTheSameCue) {
  // Starts from a multiple selection to show that selecting a single cue clears it.
  store_->multi_selected.set({0, 1});
  commands_->select_cue(1);
  commands_->raise_go_select_seq();
  // Selecting cue 1 again leaves selected_cue at the same value, so the raised sequence number is
  // what tells the second selection from the first.
  commands_->select_cue(1);
  commands_->raise_go_select_seq();
  EXPECT_EQ(store_->selected_cue.peek(), 1u);
  EXPECT_TRUE(store_->multi_selected.peek().empty());
  EXPECT_EQ(store_->go_select_seq.peek(), 2u);

  commands_->select_cue(40);  // held to the list
  // Three cues end at index 2, so 40 becomes 2.
  EXPECT_EQ(store_->selected_cue.peek(), 2u);
}

TEST_F(CueCommandsTest, PlayIsTheStoresPlayThatMarksTheCueAndLeavesTheSelection) {
  // The selected cue is the one played, so a play that moved the selection on would leave 2 here.
  store_->selected_cue.set(1);
  run(commands_->play_cue(1, 0.5));
  EXPECT_TRUE(store_->project.peek().cues[1].finished);
  EXPECT_FALSE(store_->project.peek().cues[0].finished);
  EXPECT_EQ(store_->selected_cue.peek(), 1u);
  EXPECT_FALSE(store_->last_play_time.peek().has_value()) << "no GO guard";
}

TEST_F(CueCommandsTest, StopOfACueThatIsGoneIsReportedByTheScheduler) {
  log::Capture capture;
  run(commands_->control().stop_cue(7, {}));
  const auto records = capture.find("cue not found");
  // The cue list ends at index 2; the stop still reaches the scheduler, which logs the index it
  // was given.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("index"), "7");
}

// The frame rate is the same for every source, so tests vary just kind, freewheel and host.
model::TimecodeSource source(std::string id, model::TimecodeKind kind, Duration freewheel,
                             std::string host = {}) {
  model::TimecodeSource s;
  s.id = std::move(id);
  s.kind = kind;
  s.host = std::move(host);
  s.freewheel = freewheel;
  s.fps = model::FrameRate::Fps30;
  return s;
}

TEST(TimecodeSync, WindowIsZeroForOutputsAndTheFreewheelOfAtLeast100MsForInputs) {
  using model::TimecodeKind;
  const model::TimecodeSource sources[] = {
      source("out", TimecodeKind::Output, Duration::from_seconds(5)),
      source("long", TimecodeKind::Input, Duration::from_seconds(2)),
      source("short", TimecodeKind::Input, Duration::from_millis(40)),
      source("none", TimecodeKind::Input, Duration()),
      source("edge", TimecodeKind::Input, Duration::from_millis(101)),
  };
  // For inputs the window is the larger of the freewheel and 100 ms: 40 ms and 0 rise to 100 ms,
  // while 101 ms and 2 s stay. The output gets 0 in spite of its freewheel of 5 s.
  const Duration expected[] = {Duration(), Duration::from_seconds(2), Duration::from_millis(100),
                               Duration::from_millis(100), Duration::from_millis(101)};
  const auto specs = clock_specs(sources);
  ASSERT_EQ(specs.size(), std::size(sources));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].source_id, sources[i].id);
    EXPECT_EQ(specs[i].fps, model::FrameRate::Fps30);
    EXPECT_EQ(specs[i].window, expected[i]) << sources[i].id;
  }
}

TEST(TimecodeSync, SyncMakesClocksAndArtNetInputsAndKeepsAnUnchangedClockRunning) {
  using model::TimecodeKind;
  timecode::ClockRegistry clocks;
  timecode::artnet::Lists lists;
  std::vector<model::TimecodeSource> sources = {
      source("out", TimecodeKind::Output, Duration()),
      source("net", TimecodeKind::Input, Duration::from_seconds(1), "Art-Net")};
  sync_timecode_sources(clocks, lists, sources);
  ASSERT_TRUE(clocks.state("out"));
  ASSERT_TRUE(clocks.state("net"));
  EXPECT_EQ(clocks.state("net")->window_ns(), 1'000'000'000u);
  // Both sources have a clock, but the Art-Net list takes the input alone.
  EXPECT_EQ(lists.input_ids(), std::vector<std::string>{"net"});

  // Running is a state that a newly made clock would not have, so it shows below whether the sync
  // kept this one.
  clocks.start("out", Duration::from_seconds(1));
  // Changes one source and leaves the other: "net" must take the 3 s window while "out" runs on.
  sources[1].freewheel = Duration::from_seconds(3);
  sync_timecode_sources(clocks, lists, sources);
  EXPECT_TRUE(clocks.state("out")->running());
  EXPECT_EQ(clocks.state("net")->window_ns(), 3'000'000'000u);

  // A sync without sources removes the clocks and the Art-Net inputs that no longer belong to any.
  sync_timecode_sources(clocks, lists, {});
  EXPECT_FALSE(clocks.state("net"));
  EXPECT_TRUE(lists.input_ids().empty());
}

class SourcesWatch : public testing::StoreTest {};

TEST_F(SourcesWatch, SyncsAtOnceAndAfterEachChangeOfTheSourcesThenWakesTheReconcile) {
  using model::TimecodeKind;
  timecode::ClockRegistry clocks;
  timecode::artnet::Lists lists;
  // Written before the watch exists, so the clock checked below can come only from the sync made
  // while the watch is constructed. That first sync wakes nobody.
  store_->project.update([](model::Project& p) {
    p.timecode_sources = {source("out", TimecodeKind::Output, Duration())};
  });
  int wakes = 0;
  // Held in an optional so that the test can destroy the watch while a change is still pending.
  std::optional<TimecodeSourcesWatch> watch(std::in_place, *store_, ui_.get_executor(), clocks,
                                            lists, [&wakes] { ++wakes; });
  EXPECT_TRUE(clocks.state("out"));
  EXPECT_EQ(wakes, 0);

  // Cues and timecode sources are parts of the same project signal, so this write changes the
  // project but not the sources.
  set_cues({cue("c0")});
  settle();
  EXPECT_EQ(wakes, 0) << "an edit elsewhere";

  store_->project.update([](model::Project& p) {
    p.timecode_sources.push_back(
        source("net", TimecodeKind::Input, Duration::from_seconds(1), "Art-Net"));
  });
  EXPECT_FALSE(clocks.state("net")) << "the sync runs after the write, on the UI executor";
  settle();
  EXPECT_TRUE(clocks.state("net"));
  EXPECT_EQ(lists.input_ids(), std::vector<std::string>{"net"});
  EXPECT_EQ(wakes, 1);

  // The sources are cleared and the watch is destroyed before settle() lets the sync run. The late
  // sync must notice that and do nothing, so "net" keeps its clock and the wake count stays at 1.
  store_->project.update([](model::Project& p) { p.timecode_sources.clear(); });
  watch.reset();
  settle();
  EXPECT_TRUE(clocks.state("net")) << "a gone watch syncs nothing";
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace qv::state
