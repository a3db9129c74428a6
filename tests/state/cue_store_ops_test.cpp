/*
 * Tests the operations on the tracks of a cue: adding, moving, removing, renaming, shuffling, and
 * adjusting audio levels and bounds. Each test begins with one cue "c0" holding audio tracks A, B
 * and C. Added files are checked through the relink messages they send as well as through the
 * project. Removal is a coroutine that waits for playback to stop the track, so some tests hold
 * that wait open and change the project meanwhile.
 */
#include "state/cue_store_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/quiet_row_playback.h"
#include "state/track_analysis.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using model::Duration;
using testing::StoreTest;

class CueStoreOps : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    set_abc();
  }

  // One cue "c0" with audio tracks A, B, C.
  void set_abc() {
    model::Cue c = cue("c0");
    for (const char* id : {"A", "B", "C"}) c.tracks.push_back(track(id));
    set_cues({std::move(c)});
  }

  // Reading drains the channel and drops other message kinds, so each call reports only the
  // relinks sent since the previous one.
  std::vector<comms::AudioTrackPathInfo> sent_relinks() {
    std::vector<comms::AudioTrackPathInfo> out;
    while (auto m = store_->comms_rx->try_recv()) {
      if (auto* r = std::get_if<comms::AudioTrackPathInfo>(&*m)) out.push_back(*r);
    }
    return out;
  }

  const model::AudioTrack& audio_at(std::size_t t) const { return *track_at(0, t).audio(); }
  // The track at t must be an audio track, because the result of audio() is dereferenced without a
  // check.
  void edit_audio(std::size_t t, const std::function<void(model::AudioTrack&)>& change) {
    store_->project.update([&](model::Project& p) { change(*p.cues[0].tracks[t].audio()); });
  }
};

TEST_F(CueStoreOps, MoveTrackPutsTheTrackAtTheTargetIndex) {
  struct Case {
    std::size_t from, to;
    std::vector<std::string> order;
  };
  // The target is the final index: moving A from 0 to 2 gives B, C, A. Index 3 is one past the
  // last track, and using it as either source or target leaves the order as it was.
  const Case cases[] = {{0, 2, {"B", "C", "A"}},
                        {2, 0, {"C", "A", "B"}},
                        {1, 1, {"A", "B", "C"}},
                        {1, 3, {"A", "B", "C"}},
                        {3, 0, {"A", "B", "C"}}};
  for (const Case& c : cases) {
    set_abc();
    move_track(*store_, 0, c.from, c.to);
    EXPECT_EQ(track_ids(), c.order) << c.from << " -> " << c.to;
  }
}

TEST_F(CueStoreOps, AddsAppendWithDefaultsAndReturnConsecutiveIndices) {
  set_cues({cue("own")});
  store_->project.update([](model::Project& p) { p.settings.defaultoutput = "out-1"; });

  EXPECT_EQ(add_audio_track(*store_, 0), 0u);
  EXPECT_EQ(add_control_track(*store_, 0), 1u);
  EXPECT_EQ(add_go_track(*store_, 0), 2u);
  // Cue 7 does not exist, so there is no index to return.
  EXPECT_EQ(add_go_track(*store_, 7), std::nullopt);

  const model::Track& audio = track_at(0, 0);
  EXPECT_EQ(audio.name, "Audio Track");
  EXPECT_EQ(audio.trigger, model::Trigger::AfterPreviousWithDelay);
  EXPECT_EQ(audio.audio()->output, "out-1");
  EXPECT_EQ(audio.audio()->volume, 1.0);
  EXPECT_EQ(audio.audio()->fadeincurve, model::FadeCurve::Linear);
  EXPECT_EQ(audio.audio()->fadeoutcurve, model::FadeCurve::Linear);
  EXPECT_EQ(audio.id.size(), 36u);
  EXPECT_EQ(track_at(0, 1).name, "Control Track");
  const model::Track& go = track_at(0, 2);
  EXPECT_EQ(go.name, "Go Track");
  const auto& payload = std::get<model::GoTrack>(go.kind);
  EXPECT_EQ(payload.mode, model::GoMode::StopAllCuesBefore);
  // A new Go track targets the cue it is added to.
  EXPECT_EQ(payload.target, "own");
  EXPECT_EQ(payload.fadecurve, model::FadeCurve::Linear);
  EXPECT_NE(audio.id, go.id);
}

TEST_F(CueStoreOps, AddFileTakesOnlyPlayableExtensionsAndUtf8Paths) {
  struct Case {
    std::string path;
    bool added;
  };
  // The extension is compared without regard to case, so .MP3 passes. The match is on the full
  // extension: .aiff is accepted and .aif is not. The byte 0xff can never occur in UTF-8, so the
  // last path is refused despite its .wav ending.
  const Case cases[] = {{"/show/Intro.MP3", true},   {"/show/Bed.flac", true},
                        {"/show/Walk.aiff", true},   {"/show/Walk.aif", false},
                        {"/show/Talk.aac", false},   {"/show/NoExtension", false},
                        {"/show/Bad\xff.wav", false}};
  for (const Case& c : cases) {
    set_cues({cue("c0")});
    add_file_with_output(*store_, 0, c.path, std::nullopt);
    // The relinks are drained in every case, including refused ones, so a message from one file
    // cannot be counted for the next.
    const auto relinks = sent_relinks();
    ASSERT_EQ(track_ids().size(), c.added ? 1u : 0u) << c.path;
    ASSERT_EQ(relinks.size(), c.added ? 1u : 0u) << c.path;
    if (!c.added) continue;
    EXPECT_EQ(track_at(0, 0).name, std::filesystem::path(c.path).stem().string());
    EXPECT_TRUE(track_at(0, 0).audio()->path.empty()) << "the message loop sets the path";
    EXPECT_EQ(relinks[0], (comms::AudioTrackPathInfo{
                              .cue_id = "c0", .track_id = track_at(0, 0).id, .path = c.path}));
  }
}

TEST_F(CueStoreOps, AddFileWithRoutingStartsAtOnceOnThatOutputWithoutImportSettings) {
  set_cues({cue("c0")});
  // Routing replaces the defaults: the track takes its output and volume from it and its trigger
  // becomes ImmediateWithDelay. The relink then has to carry no_import_defaults.
  add_file_with_output(*store_, 0, "/show/Song.wav",
                       Routing{.output_id = "X", .output_name = "N", .volume = 0.5});
  const model::Track& t = track_at(0, 0);
  EXPECT_EQ(t.name, "Song");
  EXPECT_EQ(t.trigger, model::Trigger::ImmediateWithDelay);
  EXPECT_EQ(t.audio()->output, "X");
  EXPECT_EQ(t.audio()->outputname, "N");
  EXPECT_EQ(t.audio()->volume, 0.5);
  const auto relinks = sent_relinks();
  ASSERT_EQ(relinks.size(), 1u);
  EXPECT_TRUE(relinks[0].no_import_defaults);
  EXPECT_FALSE(relinks[0].force_reanalyze || relinks[0].force_normalize || relinks[0].force_trim);
}

TEST_F(CueStoreOps, AddFileWithTheMessageChannelClosedStillAddsTheTrack) {
  set_cues({cue("c0")});
  // With the receiver gone the relink has nowhere to go, yet the track must still be added.
  store_->comms_rx.reset();
  add_file_with_output(*store_, 0, "/show/Song.wav", std::nullopt);
  EXPECT_EQ(track_ids().size(), 1u);
}

TEST_F(CueStoreOps, NormalizeLoudnessReplacesTheVolumeCappedAtTheTruePeakCeiling) {
  struct Case {
    double loudness;
    std::optional<double> truepeakdb;
    double volume;
  };
  // The target is -23, so a loudness of -30 asks for +7 dB, or 2.2387 as a factor. A true peak of
  // -0.5 leaves only -0.5 dB up to -1 dBTP, giving 0.944. A loudness of -20 asks for -3 dB, giving
  // 0.708. Once the gain or the ceiling falls to -60 dB, the volume is exactly 0 rather than
  // 0.001.
  const Case cases[] = {{-30.0, std::nullopt, 1.0},        // no peak: unity ceiling
                        {-60.0, std::nullopt, 1.0},        // not +37 dB
                        {-20.0, std::nullopt, 0.7079458},  // lowering is not capped
                        {-30.0, -0.5, 0.9440609},          // capped at -1 dBTP
                        {-30.0, -40.0, 2.2387211},         // ceiling +30 dB is above
                        {37.0, std::nullopt, 0.0},         // exactly -60 dB
                        {-30.0, 59.0, 0.0}};               // ceiling at -60 dB
  store_->settings.update([](project::Settings& s) { s.target_loudness = -23.0; });
  for (const Case& c : cases) {
    edit_audio(0, [&](model::AudioTrack& a) {
      // The old volume of 0.25 must not scale the result, since normalizing sets a new volume
      // instead of multiplying the present one.
      a.volume = 0.25;
      a.sourceinfo.emplace();
      a.sourceinfo->loudness = c.loudness;
      a.sourceinfo->truepeakdb = c.truepeakdb;
    });
    normalize_loudness(*store_, 0, 0);
    EXPECT_NEAR(audio_at(0).volume, c.volume, 1e-7) << c.loudness;
  }
  // A peak of -40 would leave 39 dB of room, but the ceiling stops at +30 dB, which is a factor of
  // 31.62.
  EXPECT_NEAR(true_peak_ceiling(-40.0), 31.622777, 1e-6);

  edit_audio(1, [](model::AudioTrack& a) { a.volume = 0.25; });
  normalize_loudness(*store_, 0, 1);
  EXPECT_EQ(audio_at(1).volume, 0.25) << "no file facts: unchanged";
}

TEST_F(CueStoreOps, TrimSilenceSetsOnlyTheBoundsThatWereFound) {
  edit_audio(0, [](model::AudioTrack& a) {
    a.start = Duration::from_seconds(1);
    a.sourceinfo.emplace();
    // Only the end of the sound is known at first, so the manual start of one second must survive
    // the trim.
    a.sourceinfo->soundend = Duration::from_seconds(3);
  });
  trim_silence(*store_, 0, 0);
  EXPECT_EQ(audio_at(0).start, Duration::from_seconds(1));
  EXPECT_EQ(audio_at(0).end, Duration::from_seconds(3));

  edit_audio(0,
             [](model::AudioTrack& a) { a.sourceinfo->soundstart = Duration::from_millis(250); });
  // Once soundstart is known, the trim overwrites the manual start, even though 250 ms is earlier
  // than one second.
  trim_silence(*store_, 0, 0);
  EXPECT_EQ(audio_at(0).start, Duration::from_millis(250));
}

// The two resets split the track's shaping between them: one zeroes start, end and both fades, the
// other empties the envelope points. Each is checked for leaving the other's fields alone.
TEST_F(CueStoreOps, ResetEnvelopeKeepsAutomationAndResetAutomationKeepsTrims) {
  const model::VolumeAutomation points{{{0.0f, -3.0f}, {1.0f, 0.0f}}};
  edit_audio(0, [&](model::AudioTrack& a) {
    a.start = Duration::from_seconds(1);
    a.end = Duration::from_seconds(9);
    a.fadein = Duration::from_seconds(2);
    a.fadeout = Duration::from_seconds(3);
    a.envelope = points;
  });
  reset_envelope(*store_, 0, 0);
  EXPECT_EQ(audio_at(0).start, Duration());
  EXPECT_EQ(audio_at(0).end, Duration());
  EXPECT_EQ(audio_at(0).fadein, Duration());
  EXPECT_EQ(audio_at(0).fadeout, Duration());
  EXPECT_EQ(audio_at(0).envelope, points);

  edit_audio(0, [&](model::AudioTrack& a) { a.fadein = Duration::from_seconds(2); });
  // Playback is passed in because it must learn of the change too. It receives one update for
  // track A with no points.
  reset_automation(*store_, 0, 0, playback_);
  EXPECT_TRUE(audio_at(0).envelope.points.empty());
  EXPECT_EQ(audio_at(0).fadein, Duration::from_seconds(2));
  ASSERT_EQ(playback_.automations().size(), 1u);
  EXPECT_EQ(playback_.automations()[0].track_id, "A");
  EXPECT_TRUE(playback_.automations()[0].automation.points.empty());
}

TEST_F(CueStoreOps, ResetInfoForgetsFileFactsAndWaveform) {
  edit_audio(0, [](model::AudioTrack& a) {
    a.sourceinfo = model::AudioSourceInfo{};
    a.waveform = model::WaveformResult{};
  });
  reset_info(*store_, 0, 0);
  EXPECT_FALSE(audio_at(0).sourceinfo);
  EXPECT_FALSE(audio_at(0).waveform);
}

TEST_F(CueStoreOps, RenameFromFileUsesTheStemOfAudioTracksOnly) {
  rename_from_file(*store_, 0, 0);
  EXPECT_EQ(track_at(0, 0).name, "A") << "empty path keeps the name";
  edit_audio(0, [](model::AudioTrack& a) { a.path = "/show/Overture.wav"; });
  rename_from_file(*store_, 0, 0);
  EXPECT_EQ(track_at(0, 0).name, "Overture");

  // Track B becomes a Go track, which has no audio file to take a name from, so its name stays.
  store_->project.update([](model::Project& p) { p.cues[0].tracks[1].kind = model::GoTrack{}; });
  rename_from_file(*store_, 0, 1);
  EXPECT_EQ(track_at(0, 1).name, "B");
}

TEST_F(CueStoreOps, RandomizeKeepsTheTracksAndLeavesASingleTrackAlone) {
  randomize(*store_, 0);
  auto ids = track_ids();
  // The shuffled order is unpredictable, so the ids are sorted first. The test proves that no
  // track is lost or duplicated, not that the order changed.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));

  model::Cue single = cue("one");
  single.tracks.push_back(track("only"));
  set_cues({std::move(single)});
  randomize(*store_, 0);
  EXPECT_EQ(track_ids(), std::vector<std::string>{"only"});
}

TEST_F(CueStoreOps, RemoveTrackStopsItThenRemovesIt) {
  run(remove_track(store_, 0, 1, playback_));
  // The stop is recorded as cue id and track id joined by a slash.
  EXPECT_EQ(playback_.stopped_tracks(), std::vector<std::string>{"c0/B"});
  EXPECT_EQ(track_ids(), (std::vector<std::string>{"A", "C"}));

  run(remove_track(store_, 0, 5, playback_));
  run(remove_track(store_, 3, 0, playback_));
  EXPECT_EQ(track_ids(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(playback_.stopped_tracks().size(), 1u) << "out of range: nothing stopped";
}

TEST_F(CueStoreOps, RemoveTrackFindsItsTrackAgainAfterAMoveDuringTheWait) {
  // hold_stops keeps the stop request pending. After settle() the coroutine is waiting on it,
  // which the check that done is still false confirms.
  playback_.hold_stops = true;
  bool done = false;
  runtime::asio::co_spawn(ui_, remove_track(store_, 0, 0, playback_), [&](auto) { done = true; });
  settle();
  ASSERT_FALSE(done);
  // A is moved to the end while the scheduler is busy.
  move_track(*store_, 0, 0, 2);
  playback_.release();
  // A now sits at index 2 and B at index 0. Erasing by the index passed in would remove B, so the
  // track has to be looked up again after the wait.
  run_until([&] { return done; });
  EXPECT_EQ(track_ids(), (std::vector<std::string>{"B", "C"}));
}

TEST_F(CueStoreOps, RemoveTrackAlreadyGoneAfterTheWaitChangesNothing) {
  playback_.hold_stops = true;
  bool done = false;
  runtime::asio::co_spawn(ui_, remove_track(store_, 0, 1, playback_), [&](auto) { done = true; });
  settle();
  // B is erased while its stop is pending, which moves C into index 1. Removal must notice that B
  // is gone and not take C in its place.
  store_->project.update(
      [](model::Project& p) { p.cues[0].tracks.erase(p.cues[0].tracks.begin() + 1); });
  playback_.release();
  run_until([&] { return done; });
  EXPECT_EQ(track_ids(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(CueStoreOps, CanPlayWhenEveryTagConditionHolds) {
  struct Tags : model::testing::QuietRowPlayback {
    bool project_tag_satisfies(std::string_view id, bool required) const override {
      // Tag "on" counts as set and every other tag as unset. A condition holds when the required
      // state equals that state.
      return id == "on" ? required : !required;
    }
  } tags;
  model::Track t = track("t");
  EXPECT_TRUE(can_play(t, tags));
  t.tags = {{"on", true}, {"off", false}};
  EXPECT_TRUE(can_play(t, tags));
  // This contradicts the first condition, which still holds. One failing condition is enough to
  // keep the track from playing.
  t.tags.push_back({"on", false});
  EXPECT_FALSE(can_play(t, tags));
}

}  // namespace
}  // namespace qv::state
