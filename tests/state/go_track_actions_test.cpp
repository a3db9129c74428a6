/*
 * Sends one GO track at a time through dispatch_go_track and compares what it asked for with the
 * expected lines. ScriptedCommands holds the project, serves as the playback view and writes down
 * plays, selections and stops by cue id; stops reach it through the recording control it owns.
 * Timecode actions go to a clock registry instead, and refused ones are found in the captured log.
 * Every dispatch runs to its end on its own event loop before anything is checked.
 */
#include "state/go_track_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/quiet_row_playback.h"
#include "platform/log.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using model::Duration;
using model::FadeCurve;
using model::GoMode;

// Notes every command; cue lengths come from each cue's one analysed track.
class ScriptedCommands final : public GoTrackCommands, public model::testing::QuietRowPlayback {
 public:
  // The callback turns the index into a cue id at once, and `at` throws for an index past the
  // list. Only single stops make a line, so a stop of all cues has to arrive as one stop for each
  // cue to be seen. The callback keeps `this`, so the object has to stay where it was built.
  ScriptedCommands() {
    control_.on_call = [this](const testing::RecordingControl::Call& call) {
      const auto* stop = std::get_if<testing::RecordingControl::Stop>(&call);
      if (!stop) return;
      std::string line = "stop " + project_.cues.at(stop->index).id;
      // The fade and the curve are written only when given, which lets a case tell "no override"
      // from a value of zero.
      if (stop->fade.time) line += " fade " + std::to_string(stop->fade.time->as_seconds_f64());
      if (stop->fade.curve) line += " curve " + std::to_string(static_cast<int>(*stop->fade.curve));
      calls.push_back(line);
    };
  }
  const model::Project& project() const override { return project_; }
  const model::RowPlayback& playback() const override { return *this; }
  runtime::Task<void> play_cue(std::size_t index, double fraction) override {
    calls.push_back("play " + project_.cues.at(index).id + " " + std::to_string(fraction));
    co_return;
  }
  ShowControl& control() override { return control_; }
  void select_cue(std::size_t index) override {
    calls.push_back("select " + project_.cues.at(index).id);
  }
  void raise_go_select_seq() override { ++go_select_seq; }

  model::Project project_;
  std::vector<std::string> calls;
  int go_select_seq = 0;

 private:
  testing::RecordingControl control_;
};

// The default of 20 s is 2000 frames at a rate of 100; a length of 0 gives a cue with a track but
// no playing time.
model::Cue cue(std::string id, std::uint64_t length_s = 20, bool locked = false) {
  model::Cue c;
  c.id = std::move(id);
  c.locked = locked;
  model::AudioTrack audio;
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->samplerate = 100;
  audio.sourceinfo->frames = length_s * 100;
  model::Track track;
  track.id = c.id + "-t";
  track.kind = audio;
  c.tracks.push_back(track);
  return c;
}

model::GoTrack go(GoMode mode, std::string target, Duration fade = {}, Duration start = {},
                  FadeCurve curve = FadeCurve::Linear) {
  model::GoTrack g;
  g.mode = mode;
  g.target = std::move(target);
  g.fadeoverride = fade;
  g.startoverride = start;
  g.fadecurve = curve;
  return g;
}

class GoTrackActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cue b is the locked one that the stops of several cues must spare, and "empty" has zero
    // length for the case where a start cannot be turned into a fraction.
    commands_.project_.cues = {cue("a"), cue("b", 20, true), cue("c"), cue("d"), cue("empty", 0)};
  }
  // The lines are cleared for each dispatch, but the selection counter is not, so it adds up over
  // a test. `run` returns once the command has finished, so `g` outlives its use.
  std::vector<std::string> dispatch(const model::GoTrack& g) {
    commands_.calls.clear();
    runtime::asio::io_context io;
    runtime::asio::co_spawn(io, dispatch_go_track(commands_, clocks_, g), runtime::asio::detached);
    io.run();
    return commands_.calls;
  }

  ScriptedCommands commands_;
  timecode::ClockRegistry clocks_;
  log::Capture log_;
};

TEST_F(GoTrackActionsTest, CueActions) {
  using V = std::vector<std::string>;
  // A start becomes a fraction of the cue's 20 s: 5 s gives 0.25, 30 s is held at 1, and a cue of
  // zero length gives 0 instead of a division by zero. A zero fade passes neither time nor curve.
  // The stops of several cues walk the list in order: with target c, "all" leaves out c and the
  // locked b, while "before" ends at the target, or at the end of the list when the target is
  // missing.
  const struct {
    const char* name;
    model::GoTrack go;
    V calls;
  } cases[] = {
      {"play past the end starts at the end",
       go(GoMode::PlayCue, "a", {}, Duration::from_seconds(30)), V{"play a 1.000000"}},
      {"play inside", go(GoMode::PlayCue, "a", {}, Duration::from_seconds(5)),
       V{"play a 0.250000"}},
      {"play from the start", go(GoMode::PlayCue, "a"), V{"play a 0.000000"}},
      {"a cue of no length plays from its start",
       go(GoMode::PlayCue, "empty", {}, Duration::from_seconds(5)), V{"play empty 0.000000"}},
      {"stop with a zero override uses the settings' fade", go(GoMode::StopCue, "c"), V{"stop c"}},
      {"stop with a fade", go(GoMode::StopCue, "c", Duration::from_seconds(2)),
       V{"stop c fade 2.000000 curve 1"}},
      {"stop with a fade keeps the track's curve",
       go(GoMode::StopCue, "c", Duration::from_seconds(2), {}, FadeCurve::SCurve),
       V{"stop c fade 2.000000 curve " + std::to_string(static_cast<int>(FadeCurve::SCurve))}},
      {"stop all spares its own cue and locked cues", go(GoMode::StopAllCues, "c"),
       V{"stop a", "stop d", "stop empty"}},
      {"stop all before the fourth cue stops the unlocked ones above it",
       go(GoMode::StopAllCuesBefore, "d"), V{"stop a", "stop c"}},
      {"stop all before spares the target, later and locked cues",
       go(GoMode::StopAllCuesBefore, "c", Duration::from_seconds(1)),
       V{"stop a fade 1.000000 curve 1"}},
      {"stop all before a missing target stops every unlocked cue",
       go(GoMode::StopAllCuesBefore, "zz"), V{"stop a", "stop c", "stop d", "stop empty"}},
      {"a vanished cue is dropped (play)", go(GoMode::PlayCue, "zz"), V{}},
      {"a vanished cue is dropped (stop)", go(GoMode::StopCue, "zz"), V{}},
      {"a vanished cue is dropped (select)", go(GoMode::SelectCue, "zz"), V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dispatch(c.go), c.calls);
  }
}

TEST_F(GoTrackActionsTest, TwoSelectsOfTheSameCueRaiseTheSequenceTwice) {
  EXPECT_EQ(dispatch(go(GoMode::SelectCue, "c")), std::vector<std::string>{"select c"});
  // The second selection picks the cue that is already selected, so only the counter shows that it
  // happened.
  dispatch(go(GoMode::SelectCue, "c"));
  EXPECT_EQ(commands_.go_select_seq, 2);
}

TEST_F(GoTrackActionsTest, TimecodeStartAndStopOnlyRunRemoteOutputs) {
  // The first source keeps the default kind and control, which make it a remote output. Each of
  // the other two is a copy that changes just one of these, so each is refused for a single
  // reason.
  model::TimecodeSource remote;
  remote.id = "remote";
  model::TimecodeSource triggered = remote;
  triggered.id = "triggered";
  triggered.control = model::TimecodeControl::CueTriggered;
  model::TimecodeSource input = remote;
  input.id = "input";
  input.kind = model::TimecodeKind::Input;
  commands_.project_.timecode_sources = {remote, triggered, input};
  const timecode::ClockSpec specs[] = {{"remote", model::FrameRate::Fps25, Duration()},
                                       {"triggered", model::FrameRate::Fps25, Duration()},
                                       {"input", model::FrameRate::Fps25, Duration()}};
  clocks_.sync(specs);

  dispatch(go(GoMode::TimecodeStart, "remote", {}, Duration::from_seconds(10)));
  const auto frame = clocks_.state("remote")->now_frames();
  ASSERT_TRUE(frame);
  // 10 s at 25 frames per second is frame 250. The clock runs in real time here, so ten frames, or
  // 0.4 s, are allowed for between the start and this reading.
  EXPECT_GE(*frame, 250);
  EXPECT_LE(*frame, 260);
  dispatch(go(GoMode::TimecodeStop, "remote"));
  EXPECT_FALSE(clocks_.state("remote")->now_frames());

  for (const char* target : {"triggered", "input", "missing"}) {
    dispatch(go(GoMode::TimecodeStart, target));
    dispatch(go(GoMode::TimecodeStop, target));
  }
  EXPECT_FALSE(clocks_.state("triggered")->now_frames());
  EXPECT_FALSE(clocks_.state("input")->now_frames());
  const auto warned = log_.find("go track targets a timecode source that is not remote controlled");
  // Three targets with a start and a stop each make six warnings in order, so the first names
  // "triggered" and the last "missing".
  ASSERT_EQ(warned.size(), 6u);
  EXPECT_EQ(warned[0].field("target"), "triggered");
  EXPECT_EQ(warned[5].field("target"), "missing");
}

}  // namespace
}  // namespace qv::state
