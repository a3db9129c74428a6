// The browser remote's actions on a store with a recording scheduler: the
// answer of each, what reached the scheduler, the settings and the outputs.
#include "state/remote_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "state/row_playback_impl.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// A fixed point in time; requests are placed at offsets from it, so the 250 ms interval is tested
// without sleeping.
constexpr SteadyTime kFirstRequest = SteadyTime{} + 1h;

// Builds what handle_remote_action needs around the fixture's store. Time comes from now_ by way
// of links_->now, so a test states at which millisecond a request arrives. act without a time
// means the moment of the first request.
class RemoteActions : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    rows_ = std::make_unique<GlobalRowPlayback>(store_);
    links_ = std::make_unique<GoLinks>(playback_, *rows_, clocks_);
    // Reads now_ at each call rather than once, so act can move the clock after the links are
    // built.
    links_->now = [this] { return now_; };
    // The first exact match wins: "b" twice, ids that differ only in case
    // or a trailing blank.
    set_cues({cue("a"), cue("b"), cue("B"), cue("b "), cue("b")});
    store_->project.update([](model::Project& p) {
      // The outputs hold the same trap as the cues: "out" has to hit index 0, not the id at index
      // 1 that differs in case, nor the duplicate at index 2.
      for (const char* id : {"out", "OUT", "out"}) {
        model::Output o;
        o.id = id;
        o.name = id;
        p.outputs.push_back(o);
      }
    });
  }

  // The answer, or none when no answer came.
  std::optional<bool> act(RemoteAction action, std::chrono::milliseconds at = 0ms) {
    // The clock is set before the action runs, because the go interval is judged by it.
    now_ = kFirstRequest + at;
    auto [tx, rx] = runtime::oneshot_channel<bool>();
    run(handle_remote_action(*store_, *links_, std::move(action),
                             comms::RemoteReply(std::move(tx))));
    // run has finished the action by now, so the answer is either here or will not come, and
    // nothing has to wait.
    auto answer = rx.try_recv();
    if (!answer) return std::nullopt;
    return *answer;
  }

  timecode::ClockRegistry clocks_;
  std::unique_ptr<GlobalRowPlayback> rows_;
  // Declared after clocks_ and rows_, which it is built from, so it is destroyed before them.
  std::unique_ptr<GoLinks> links_;
  SteadyTime now_ = kFirstRequest;
};

TEST_F(RemoteActions, PlayCueIsTheGuardedGoAndLeavesTheSelectionWhereItIs) {
  // With this setting on, a go may move the selection onward; the checks below show that a go from
  // the remote does not.
  store_->settings.update([](project::Settings& s) { s.select_next_cue_on_play = true; });
  store_->selected_cue.set(1);
  EXPECT_EQ(act(remote::PlayCue{"b"}, 0ms), true);
  EXPECT_EQ(store_->selected_cue.peek(), 1u) << "the played cue is the selected one: it stays";
  EXPECT_EQ(act(remote::PlayCue{"b"}, 100ms), false) << "within 250 ms of the first";
  store_->selected_cue.set(3);
  // Accepted because the refused request at 100 ms left the stamp alone: 300 - 0 is past 250 ms,
  // while 300 - 100 = 200 would have been refused.
  EXPECT_EQ(act(remote::PlayCue{"b"}, 300ms), true);
  EXPECT_EQ(store_->selected_cue.peek(), 3u) << "the selection elsewhere stays too";
  EXPECT_EQ(playback_.lines(), (std::vector<std::string>{"play 1", "play 1"}));
  EXPECT_TRUE(store_->project.peek().cues[1].finished);
  // Cue 4 has the same id "b" as cue 1, but the first match is the one played and marked.
  EXPECT_FALSE(store_->project.peek().cues[4].finished);
}

// A row's play control on a phone sends "stop_cue" for a playing cue: a
// double tap must not start the cue and stop it at once.
TEST_F(RemoteActions, StopCueKeepsTheGoIntervalAndIsAcceptedWheneverTheCueExists) {
  EXPECT_EQ(act(remote::PlayCue{"b"}, 0ms), true);
  EXPECT_EQ(act(remote::StopCue{"b"}, 100ms), true) << "dropped, yet accepted";
  // The last millisecond inside the interval. The answer true says that the cue exists, not that
  // it was stopped.
  EXPECT_EQ(act(remote::StopCue{"b"}, 249ms), true);
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 1"}) << "the cue still plays";
  EXPECT_EQ(store_->last_play_time.peek(), kFirstRequest) << "a dropped stop keeps the stamp";

  // Exactly 250 ms is enough. This stop sets the stamp to 250, so the play at 400 is 150 ms later
  // and refused. That refusal sets no stamp, so the stop at 500 is again 250 ms after the last one
  // and goes through.
  EXPECT_EQ(act(remote::StopCue{"b"}, 250ms), true);
  EXPECT_EQ(act(remote::PlayCue{"a"}, 400ms), false) << "the stop started the interval anew";
  EXPECT_EQ(act(remote::StopCue{"b "}, 500ms), true);
  // "b " with its trailing blank is cue 3, hence "stop 3" and not a second "stop 1".
  EXPECT_EQ(playback_.lines(), (std::vector<std::string>{"play 1", "stop 1", "stop 3"}));
  EXPECT_EQ(store_->last_play_time.peek(), kFirstRequest + 500ms);
}

TEST_F(RemoteActions, UnknownIdsAreRefusedAndLoggedWithTheId) {
  // The ids are near misses: "bb" is no prefix match for "b", and "Out" equals neither "out" nor
  // "OUT".
  const std::vector<std::pair<RemoteAction, std::string>> cases = {
      {remote::PlayCue{"c"}, "remote: play_cue with unknown cue id c"},
      {remote::StopCue{"bb"}, "remote: stop_cue with unknown cue id bb"},
      {remote::SetOutputVolume{"Out", 0.5}, "remote: set_output_volume with unknown output id Out"},
  };
  for (const auto& [action, text] : cases) {
    // A new capture for each case, so the count of 1 covers the lines of this request alone.
    log::Capture capture;
    EXPECT_EQ(act(action), false) << text;
    const auto lines = capture.find(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines[0].level, log::Level::info);
  }
  EXPECT_TRUE(playback_.calls.empty());
  EXPECT_EQ(store_->last_play_time.peek(), std::nullopt) << "no guard interval started";
  for (const auto& o : store_->project.peek().outputs) EXPECT_EQ(o.volume, 1.0);
}

TEST_F(RemoteActions, StopAllResetAndTogglesAreAlwaysAccepted) {
  store_->project.update([](model::Project& p) { p.cues[0].finished = true; });
  // A copy to compare with, so the checks hold whatever the defaults are.
  const project::Settings before = store_->settings.peek();

  EXPECT_EQ(act(remote::StopAll{}), true);
  EXPECT_EQ(act(remote::ResetPlayedCues{}), true);
  EXPECT_EQ(act(remote::ToggleMultiplay{}), true);
  EXPECT_EQ(store_->settings.peek().multiplay, !before.multiplay);
  // The second toggle returns multiplay to its first value, and saved_settings_[1] shows that the
  // way back is written out as well.
  EXPECT_EQ(act(remote::ToggleMultiplay{}), true);
  EXPECT_EQ(act(remote::ToggleSelectNextOnPlay{}), true);

  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"stop all sparing locked"});
  EXPECT_FALSE(store_->project.peek().cues[0].finished);
  EXPECT_EQ(store_->settings.peek().multiplay, before.multiplay);
  EXPECT_EQ(store_->settings.peek().select_next_cue_on_play, !before.select_next_cue_on_play);
  ASSERT_EQ(saved_settings_.size(), 3u) << "each toggle writes the settings";
  EXPECT_EQ(saved_settings_[0].multiplay, !before.multiplay);
  EXPECT_EQ(saved_settings_[1].multiplay, before.multiplay);
}

TEST_F(RemoteActions, OutputVolumeIsClampedAndReachesTheFirstOutputAndItsPlayingTracks) {
  // Two playing tracks: one on output "out", the other on "OUT" with "out" as its second output. A
  // change to "out" must reach the main volume of the first and just the second volume of the
  // other.
  auto on_out = std::make_shared<mixer::AudioTrackEntry>();
  on_out->output_id = "out";
  auto rerouted = std::make_shared<mixer::AudioTrackEntry>();
  rerouted->output_id = "OUT";
  rerouted->second_output_id = "out";
  store_->cue_manager.update([&](playback::CueManager& m) {
    m.cues["a"].tracks["t1"] = playback::TrackEntry::make_audio(on_out, {}, {}, {}, 0);
    m.cues["a"].tracks["t2"] = playback::TrackEntry::make_audio(rerouted, {}, {}, {}, 0);
  });
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double asked;
    double set;
  };
  // Values outside 0 to 1 end at the nearer bound, infinities included: 1.7 becomes 1.0 and -0.2
  // becomes 0.0. The last case leaves the volume at 0.0, which the NaN check below relies on.
  for (const Case c :
       {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{0.25, 0.25}, Case{kInf, 1.0}, Case{-kInf, 0.0}}) {
    EXPECT_EQ(act(remote::SetOutputVolume{"out", c.asked}), true) << c.asked;
    const auto& outputs = store_->project.peek().outputs;
    EXPECT_EQ(outputs[0].volume, c.set) << c.asked;
    EXPECT_EQ(outputs[1].volume, 1.0);
    EXPECT_EQ(outputs[2].volume, 1.0) << "only the first output with the id";
    EXPECT_EQ(on_out->output_volume.load(), c.set) << c.asked;
    EXPECT_EQ(rerouted->second_output_volume.load(), c.set) << c.asked;
    EXPECT_EQ(rerouted->output_volume.load(), 1.0);
  }

  // A NaN lies on neither side of the range, so there is no bound to move it to; the request is
  // refused and the volume stays at 0.0.
  EXPECT_EQ(act(remote::SetOutputVolume{"out", std::nan("")}), false);
  EXPECT_EQ(store_->project.peek().outputs[0].volume, 0.0) << "a NaN changes nothing";
  EXPECT_EQ(on_out->output_volume.load(), 0.0);
}

TEST_F(RemoteActions, AServerThatStoppedWaitingDoesNotStopTheAction) {
  auto [tx, rx] = runtime::oneshot_channel<bool>();
  { auto gone = std::move(rx); }
  // The receiver was moved into an inner scope and destroyed there, so the answer has no taker.
  // The cue must play all the same.
  run(handle_remote_action(*store_, *links_, remote::PlayCue{"a"},
                           comms::RemoteReply(std::move(tx))));
  EXPECT_EQ(playback_.lines(), std::vector<std::string>{"play 0"});
}

TEST(RemoteReply, CopiesShareOneAnswerAndTheLastUnsentCopyClosesIt) {
  {
    auto [tx, rx] = runtime::oneshot_channel<bool>();
    comms::RemoteReply reply(std::move(tx));
    const comms::RemoteReply copy = reply;
    EXPECT_EQ(copy, reply);
    // The first send decides, from whichever copy: the receiver gets this false, and the true sent
    // next has no effect.
    copy.send(false);
    reply.send(true);
    EXPECT_EQ(rx.try_recv(), runtime::Result<bool>(false));
  }
  {
    auto [tx, rx] = runtime::oneshot_channel<bool>();
    {
      comms::RemoteReply reply(std::move(tx));
      const comms::RemoteReply copy = reply;
    }
    // Both copies died in the inner block without sending. The receiver learns that the channel is
    // closed, so a waiting server is not left hanging.
    EXPECT_EQ(rx.try_recv(), runtime::Result<bool>(std::unexpected(runtime::Error::closed)));
  }
}

}  // namespace
}  // namespace qv::state
