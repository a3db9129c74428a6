#include "state/timecode_follower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "model/quiet_row_playback.h"
#include "model/track_timing.h"
#include "runtime/asio.h"
#include "runtime/notifier.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using model::Duration;
using model::FrameRate;

constexpr std::uint64_t kMs = 1'000'000;

// A cue whose computed length is `length` (one analysed audio track).
model::Cue bound_cue(std::string id, std::string source, Duration trigger, Duration length) {
  model::Cue cue;
  cue.id = std::move(id);
  cue.tctriggersource = std::move(source);
  cue.tctriggertime = trigger;
  model::AudioTrack audio;
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->samplerate = 1000;
  audio.sourceinfo->frames = length.seconds() * 1000 + length.subsec_nanos() / 1'000'000;
  model::Track track;
  track.id = cue.id + "-t";
  track.kind = audio;
  cue.tracks.push_back(track);
  return cue;
}

// Cues play from the restart until the test stops them; every call is noted
// once the follower's task for it ran. A stop with a fade or curve of its
// own is noted with " fade".
class ScriptedShow final : public FollowedShow, public model::testing::QuietRowPlayback {
 public:
  ScriptedShow() {
    control_.on_call = [this](const testing::RecordingControl::Call& call) {
      const auto* stop = std::get_if<testing::RecordingControl::Stop>(&call);
      if (!stop) return;
      const bool own_fade = stop->fade.time || stop->fade.curve;
      calls.push_back("stop " + std::to_string(stop->index) + (own_fade ? " fade" : ""));
      if (stop->index < project_.cues.size()) playing.erase(project_.cues[stop->index].id);
    };
  }
  const model::Project& project() const override {
    ++project_reads;
    return project_;
  }
  void set_finished(std::size_t index, bool finished) override {
    project_.cues.at(index).finished = finished;
  }
  std::uint32_t timecode_seek_frames() const override { return seek_frames; }
  const model::RowPlayback& playback() const override { return *this; }
  runtime::Task<void> restart_cue(std::size_t index, double fraction) override {
    calls.push_back("restart " + project_.cues.at(index).id + " " + std::to_string(fraction));
    playing.insert(project_.cues[index].id);
    co_return;
  }
  ShowControl& control() override { return control_; }

  bool cue_is_playing(std::string_view id) const override {
    return playing.contains(std::string(id));
  }
  Duration cue_get_length_playing(std::string_view id) const override {
    for (const model::Cue& c : project_.cues)
      if (c.id == id) return model::calculate_length(c, *this);
    return {};
  }

  model::Project project_;
  mutable int project_reads = 0;
  std::uint32_t seek_frames = 3;
  std::set<std::string> playing;
  std::vector<std::string> calls;

 private:
  testing::RecordingControl control_;
};

class TimecodeFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::TimecodeSource source;
    source.id = "tc";
    source.kind = model::TimecodeKind::Input;
    source.host = "Art-Net";
    show_.project_.timecode_sources.push_back(source);
    const timecode::ClockSpec specs[] = {{"tc", FrameRate::Fps25, Duration()}};
    clocks_.sync(specs);
    clock_ = clocks_.state("tc");
  }

  // The source shows `frame` at the current time and runs on from there.
  void locate(std::int64_t frame) { clock_->anchor_at(frame, now_); }
  // Advances time and runs one pass.
  void pass_after(std::uint64_t ms) {
    now_ += ms * kMs;
    follower_.pass(show_, now_);
    run_actions();
  }
  // Runs 10 ms passes for `ms`.
  void run_for(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 10) pass_after(10);
  }

  // The starts and stops the passes spawned, in order.
  void run_actions() {
    ui_.restart();
    ui_.poll();
  }

  runtime::asio::io_context ui_;
  ScriptedShow show_;
  timecode::ClockRegistry clocks_;
  std::shared_ptr<timecode::TcState> clock_;
  std::uint64_t now_ = 1'000'000 * kMs;
  TimecodeFollower follower_{clocks_, now_, ui_.get_executor()};
};

TEST_F(TimecodeFollowerTest, RunningThroughTheTriggerStartsOnceFromTheBeginning) {
  show_.project_.cues.push_back(
      bound_cue("c", "tc", Duration::from_seconds(10), Duration::from_seconds(1)));
  locate(240);
  run_for(1000);  // 240 -> 265
  EXPECT_EQ(show_.calls, std::vector<std::string>{"restart c 0.000000"});
  EXPECT_TRUE(show_.project_.cues[0].finished);

  show_.playing.clear();  // the cue ends; the timecode keeps running
  run_for(2000);
  EXPECT_EQ(show_.calls.size(), 1u);
}

TEST_F(TimecodeFollowerTest, LocatingIntoACueChasesAndLocatingPastItStopsOnlyTheFollowersCue) {
  show_.project_.cues.push_back(
      bound_cue("c", "tc", Duration::from_seconds(10), Duration::from_seconds(30)));
  locate(0);
  run_for(100);
  locate(12 * 25);
  pass_after(10);
  ASSERT_EQ(show_.calls.size(), 1u);
  EXPECT_EQ(show_.calls[0], "restart c " + std::to_string(2.0 / 30.0));

  locate(60 * 25);
  pass_after(10);
  EXPECT_EQ(show_.calls.back(), "stop 0");

  // Started by the operator: neither restarted nor stopped by a jump.
  show_.calls.clear();
  show_.playing.insert("c");
  locate(12 * 25);
  pass_after(10);
  locate(60 * 25);
  pass_after(10);
  EXPECT_TRUE(show_.calls.empty());
}

TEST_F(TimecodeFollowerTest, AStoppedSourceStopsItsCuesAndResetsThem) {
  show_.project_.cues.push_back(
      bound_cue("ours", "tc", Duration::from_seconds(10), Duration::from_seconds(30)));
  show_.project_.cues.push_back(
      bound_cue("operator", "tc", Duration::from_seconds(100), Duration::from_seconds(30)));
  show_.project_.cues[1].finished = true;
  show_.playing.insert("operator");
  locate(245);
  run_for(400);
  ASSERT_EQ(show_.calls, std::vector<std::string>{"restart ours 0.000000"});
  clock_->halt();
  pass_after(10);
  EXPECT_EQ(show_.calls.back(), "stop 0");
  EXPECT_EQ(show_.calls.size(), 2u);  // the operator's cue plays on
  EXPECT_FALSE(show_.project_.cues[0].finished);
  EXPECT_FALSE(show_.project_.cues[1].finished);

  // Reset: the next crossing starts it again.
  locate(245);
  run_for(400);
  EXPECT_EQ(show_.calls.back(), "restart ours 0.000000");
}

TEST_F(TimecodeFollowerTest, JumpSpansAndTolerance) {
  const struct {
    const char* name;
    Duration length;
    std::uint32_t seek_frames;
    std::int64_t from;
    std::int64_t to;  // shown 10 ms after `from`
    bool restarted;
  } cases[] = {
      // A zero-length cue spans one frame.
      {"zero length, on its frame", Duration(), 3, 0, 250, true},
      {"zero length, one frame past", Duration(), 3, 0, 251, false},
      // Two frames ahead of the time: jitter within the tolerance, no jump.
      {"within tolerance", Duration::from_seconds(30), 3, 260, 262, false},
      {"no tolerance", Duration::from_seconds(30), 0, 260, 262, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedShow show;
    show.project_.timecode_sources = show_.project_.timecode_sources;
    show.project_.cues.push_back(bound_cue("c", "tc", Duration::from_seconds(10), c.length));
    show.seek_frames = c.seek_frames;
    TimecodeFollower follower(clocks_, now_, ui_.get_executor());
    clock_->anchor_at(c.from, now_);
    follower.pass(show, now_);
    run_actions();
    show.calls.clear();
    show.playing.clear();
    clock_->anchor_at(c.to, now_ + 10 * kMs);
    follower.pass(show, now_ + 10 * kMs);
    run_actions();
    EXPECT_EQ(!show.calls.empty(), c.restarted);
  }
}

TEST_F(TimecodeFollowerTest, CueTriggeredOutputsAreNotFollowedAndMissingClocksShowNoFrame) {
  model::TimecodeSource output;
  output.id = "out";
  output.kind = model::TimecodeKind::Output;
  output.control = model::TimecodeControl::CueTriggered;
  model::TimecodeSource clockless;
  clockless.id = "nowhere";
  show_.project_.timecode_sources = {output, clockless};
  show_.project_.cues.push_back(
      bound_cue("c", "out", Duration::from_seconds(10), Duration::from_seconds(30)));
  show_.project_.cues.push_back(
      bound_cue("d", "nowhere", Duration::from_seconds(0), Duration::from_seconds(30)));
  show_.project_.cues[1].finished = true;
  const timecode::ClockSpec specs[] = {{"out", FrameRate::Fps25, Duration()}};
  clocks_.sync(specs);
  clocks_.state("out")->anchor_at(12 * 25, now_);
  run_for(100);
  EXPECT_TRUE(show_.calls.empty());
  EXPECT_FALSE(show_.project_.cues[1].finished);  // no frame: reset

  show_.project_.timecode_sources[0].control = model::TimecodeControl::Remote;
  pass_after(10);
  ASSERT_EQ(show_.calls.size(), 1u);
  EXPECT_TRUE(show_.calls[0].starts_with("restart c "));
}

// The loop on the clock's real time: with nothing bound it reads nothing
// until told the bindings changed; a cue bound then starts as its trigger is
// run through after the binding, not for a crossing it did not see.
TEST_F(TimecodeFollowerTest, TheLoopSleepsWhileNoCueIsBoundAndFollowsOnceOneIs) {
  using namespace std::chrono_literals;
  runtime::Notifier bindings_changed;
  std::stop_source stop;
  runtime::asio::co_spawn(ui_, follow_timecode(show_, clocks_, bindings_changed, stop.get_token()),
                          runtime::asio::detached);
  ui_.restart();
  ui_.run_for(400ms);
  EXPECT_EQ(show_.project_reads, 1) << "the loop woke with no cue bound";

  // Frame 250 (10 s) comes 200 ms from now; the timecode is already inside
  // the cue bound at 9 s, which only a jump would chase.
  clock_->anchor_at(245, timecode::now_ns());
  show_.project_.cues.push_back(
      bound_cue("inside", "tc", Duration::from_seconds(9), Duration::from_seconds(30)));
  show_.project_.cues.push_back(
      bound_cue("c", "tc", Duration::from_seconds(10), Duration::from_seconds(30)));
  bindings_changed.notify_one();
  ui_.restart();
  ui_.run_for(600ms);
  EXPECT_EQ(show_.calls, std::vector<std::string>{"restart c 0.000000"});

  show_.project_.cues.clear();
  bindings_changed.notify_one();
  ui_.restart();
  ui_.run_for(50ms);
  const int reads = show_.project_reads;
  ui_.restart();
  ui_.run_for(300ms);
  EXPECT_EQ(show_.project_reads, reads) << "the loop went on with no cue bound";

  stop.request_stop();
  ui_.restart();
  ui_.run_for(100ms);
}

}  // namespace
}  // namespace qv::state
