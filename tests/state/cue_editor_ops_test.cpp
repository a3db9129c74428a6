/*
 * Checks the edits a cue editor makes on the project: field writes addressed by id, timecode
 * source choice, marker lists and text parsing, and copying and pasting tracks. The fixture starts
 * each test with three numbered cues and three timecode sources, and several tests replace the
 * cues with their own. Operations change the store directly, and results are read back with
 * peek(). Pasting audio also sends a relink message, which its test reads from the store's
 * channel.
 */
#include "state/cue_editor_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"

namespace qv::state {
namespace {

using model::TimecodeControl;
using model::TimecodeKind;

model::TimecodeSource source(std::string id, TimecodeKind kind, TimecodeControl control,
                             model::FrameRate fps = model::FrameRate::Fps30) {
  model::TimecodeSource s;
  s.id = std::move(id);
  s.kind = kind;
  s.control = control;
  s.fps = fps;
  return s;
}

class CueEditorOps : public testing::StoreTest {
 protected:
  // The base SetUp must run first, since the calls after it already use the store. The sources
  // cover a cue-triggered output, a remote output and an input, the distinctions the source choice
  // depends on.
  void SetUp() override {
    StoreTest::SetUp();
    set_numbered_cues(3);
    store_->project.update([](model::Project& p) {
      p.timecode_sources = {
          source("run", TimecodeKind::Output, TimecodeControl::CueTriggered),
          source("remote", TimecodeKind::Output, TimecodeControl::Remote, model::FrameRate::Fps24),
          source("in", TimecodeKind::Input, TimecodeControl::CueTriggered),
      };
    });
  }
  const model::Cue& cue_at(std::size_t i) const { return store_->project.peek().cues[i]; }
  // sourceinfo is filled in on purpose, so that the paste test can show it being cleared.
  model::Track marked_audio(std::string id, std::vector<std::uint32_t> markers) {
    model::AudioTrack audio;
    audio.path = "/music/" + id + ".wav";
    audio.sourceinfo = model::AudioSourceInfo{};
    for (auto m : markers) audio.markers.push_back({.id = m, .position = {}});
    return track(std::move(id), audio);
  }
};

TEST_F(CueEditorOps, WritesFollowTheCueIdAcrossInsertsDeletesAndMoves) {
  EXPECT_TRUE(set_cue_field(*store_, "c2", [](model::Cue& c) { c.name = "first"; }));
  // Starting from c0, c1, c2, the insert gives new, c0, c1, c2, the erase drops c0, and the swap
  // leaves c2, c1, new. The edited cue has moved from index 2 to index 0, so a write by remembered
  // position would hit the wrong cue.
  store_->project.update([](model::Project& p) {
    p.cues.insert(p.cues.begin(), cue("new"));
    p.cues.erase(p.cues.begin() + 1);
    std::swap(p.cues[0], p.cues[2]);
  });
  EXPECT_TRUE(set_cue_field(*store_, "c2", [](model::Cue& c) { c.loop = true; }));
  const model::Cue* edited = peek_cue_by_id(*store_, "c2");
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->name, "first");
  EXPECT_TRUE(edited->loop);
  // Comparing loop with the id test on every cue also proves that the neighbours were left alone.
  for (const auto& c : store_->project.peek().cues) EXPECT_EQ(c.loop, c.id == "c2") << c.id;

  store_->project.update(
      [](model::Project& p) { std::erase_if(p.cues, [](auto& c) { return c.id == "c2"; }); });
  // Taken by value, because a reference from peek() would follow later changes and make the final
  // comparison meaningless.
  const model::Project without = store_->project.peek();
  EXPECT_FALSE(set_cue_field(*store_, "c2", [](model::Cue& c) { c.name = "lost"; }));
  EXPECT_FALSE(set_cue_field(*store_, "", [](model::Cue& c) { c.name = "lost"; }));
  EXPECT_EQ(store_->project.peek(), without);
}

// A track write succeeds only if the cue id and the track id both match. "t1" exists but cue "b"
// does not, so that write fails and t1 keeps its name.
TEST_F(CueEditorOps, TrackWritesNeedBothIds) {
  set_cues({cue("a")});
  store_->project.update([](model::Project& p) { p.cues[0].tracks = {track("t1"), track("t2")}; });
  EXPECT_TRUE(set_track_field(*store_, "a", "t2", [](model::Track& t) { t.name = "two"; }));
  EXPECT_FALSE(set_track_field(*store_, "a", "gone", [](model::Track& t) { t.name = "x"; }));
  EXPECT_FALSE(set_track_field(*store_, "b", "t1", [](model::Track& t) { t.name = "x"; }));
  EXPECT_EQ(track_at(0, 0).name, "t1");
  EXPECT_EQ(track_at(0, 1).name, "two");
}

// Source choice -> (run source, trigger source); the times stay.
TEST_F(CueEditorOps, TimecodeSourceChoiceTable) {
  struct Case {
    const char* value;
    const char* run;
    const char* trigger;
  };
  // Only the cue-triggered output becomes the run source. The remote output, the input and even an
  // unknown id go to the trigger side, and an empty choice clears both. In each row the side not
  // chosen ends up empty.
  const std::vector<Case> cases = {
      {"run", "run", ""}, {"remote", "", "remote"}, {"in", "", "in"},
      {"", "", ""},       {"nobody", "", "nobody"},
  };
  for (const auto& c : cases) {
    // Each case starts from filled-in fields, so a side that should be cleared but is not shows up
    // as "old-run" or "old-trigger".
    set_cue_field(*store_, "c1", [](model::Cue& cue) {
      cue.tcrunsource = "old-run";
      cue.tctriggersource = "old-trigger";
      cue.tcrunstart = model::Duration::from_seconds(5);
      cue.tctriggertime = model::Duration::from_seconds(7);
    });
    ASSERT_TRUE(choose_timecode_source(*store_, "c1", c.value));
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cue_at(1).tcrunsource, c.run);
    EXPECT_EQ(cue_at(1).tctriggersource, c.trigger);
    EXPECT_EQ(cue_at(1).tcrunstart, model::Duration::from_seconds(5));
    EXPECT_EQ(cue_at(1).tctriggertime, model::Duration::from_seconds(7));
  }
  EXPECT_FALSE(choose_timecode_source(*store_, "gone", "run"));
}

// "run" was created with the helper's default of 30 and "remote" with 24, so a result of 25 can
// only come from the fallback for an id that matches no source.
TEST_F(CueEditorOps, SourceFrameRateFallsBackTo25) {
  const auto& p = store_->project.peek();
  EXPECT_EQ(source_fps(p, "remote"), model::FrameRate::Fps24);
  EXPECT_EQ(source_fps(p, "run"), model::FrameRate::Fps30);
  EXPECT_EQ(source_fps(p, "deleted-source"), model::FrameRate::Fps25);
  EXPECT_EQ(source_fps(p, ""), model::FrameRate::Fps25);
}

// Each trigger must survive the trip to its display name and back. The reverse lookup does no
// trimming or case folding, so a trailing space or a lower-case letter yields no value.
TEST(CueEditorTexts, TriggerNamesMatchExactly) {
  for (auto t : {model::Trigger::AfterPreviousWithDelay, model::Trigger::ImmediateWithDelay,
                 model::Trigger::WithPreviousWithDelay, model::Trigger::AtMarker}) {
    EXPECT_EQ(trigger_from_display_name(trigger_display_name(t)), t);
  }
  EXPECT_EQ(trigger_display_name(model::Trigger::AtMarker), "At Marker");
  EXPECT_EQ(trigger_display_names().size(), 4u);
  for (const char* odd : {"at marker", "At Marker ", "AtMarker", ""}) {
    EXPECT_FALSE(trigger_from_display_name(odd).has_value()) << odd;
  }
}

TEST(CueEditorTexts, MarkerValuesAreUnsigned32BitDecimals) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // One leading plus sign is accepted, but a second sign, a space, a hex prefix or trailing
  // letters reject the whole text. 4294967295 is the largest value that fits, and one more gives
  // no value instead of wrapping to 0.
  const std::vector<Case> cases = {
      {"3", 3u},          {"+3", 3u},   {"0", 0u},   {"4294967295", 4294967295u},
      {"4294967296", {}}, {"-1", {}},   {"abc", {}}, {"", {}},
      {"+", {}},          {"++3", {}},  {"+-3", {}}, {"3a", {}},
      {" 3", {}},         {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_marker_value(c.text), c.value) << c.text;
}

// Each choice pairs the marker id as text with a label holding the track name. Markers keep their
// stored order, 4 before 2, and are not sorted. The row itself is excluded: row 3 lists Intro and
// Band but not its own marker 9.
TEST_F(CueEditorOps, MarkerChoicesComeFromAudioTracksAboveOnly) {
  set_cues({cue("a")});
  store_->project.update([&](model::Project& p) {
    p.cues[0].tracks = {marked_audio("Intro", {4, 2}), track("Go", model::GoTrack{}),
                        marked_audio("Band", {7}), marked_audio("Self", {9})};
  });
  const model::Cue& c = cue_at(0);
  EXPECT_TRUE(marker_choices(c, 0).empty());
  using Choices = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(marker_choices(c, 2), (Choices{{"4", "m4 \u00b7 Intro"}, {"2", "m2 \u00b7 Intro"}}));
  EXPECT_EQ(marker_choices(c, 3),
            (Choices{{"4", "m4 \u00b7 Intro"}, {"2", "m2 \u00b7 Intro"}, {"7", "m7 \u00b7 Band"}}));
  EXPECT_EQ(marker_choices(c, 99).size(), 4u);  // past the list: every track is above
}

// Only the first copy names an existing row. The two failed copies must leave t1 on the clipboard
// rather than empty it.
TEST_F(CueEditorOps, CopyPastTheListKeepsTheClipboard) {
  set_cues({cue("a")});
  store_->project.update([&](model::Project& p) { p.cues[0].tracks = {track("t1")}; });
  copy_track(*store_, "a", 0);
  copy_track(*store_, "a", 5);
  copy_track(*store_, "gone", 0);
  ASSERT_TRUE(store_->clipboard_store.item.peek().has_value());
  EXPECT_EQ(std::get<model::Track>(*store_->clipboard_store.item.peek()).id, "t1");
}

TEST_F(CueEditorOps, PastedStopAllGoTracksAimAtThisCueOthersKeepTheirTarget) {
  struct Case {
    model::GoMode mode;
    const char* target;
  };
  // The target copied with the track is c0, while the paste goes into c1. The two stop-all modes
  // are rewritten to c1, and PlayCue and StopCue still point at c0.
  const std::vector<Case> cases = {{model::GoMode::StopAllCues, "c1"},
                                   {model::GoMode::StopAllCuesBefore, "c1"},
                                   {model::GoMode::PlayCue, "c0"},
                                   {model::GoMode::StopCue, "c0"}};
  for (const auto& c : cases) {
    model::GoTrack go;
    go.mode = c.mode;
    go.target = "c0";
    store_->clipboard_store.copy_item(ClipboardItem{track("g", go)});
    // Earlier cases leave their tracks in c1, so the returned index is what identifies the track
    // just pasted.
    auto at = paste_track(*store_, "c1", std::nullopt);
    ASSERT_TRUE(at.has_value());
    const model::Track& pasted = track_at(1, *at);
    EXPECT_NE(pasted.id, "g");
    EXPECT_EQ(std::get<model::GoTrack>(pasted.kind).target, c.target) << static_cast<int>(c.mode);
  }
}

TEST_F(CueEditorOps, PastedAudioTrackIsRenumberedResetAndRelinkedAtItsRow) {
  set_cues({cue("a")});
  store_->project.update([&](model::Project& p) {
    // The cue already uses marker ids 1 and 2. The pasted 1 and 5 therefore become 3 and 4: both
    // are renumbered, including the 5 that did not collide.
    p.cues[0].tracks = {marked_audio("one", {1, 2}), track("ctl", model::ControlTrack{})};
  });
  // The receiver is moved into a local so the test can close it later and watch how a paste copes.
  auto rx = std::move(*store_->comms_rx);
  store_->clipboard_store.copy_item(ClipboardItem{marked_audio("copied", {1, 5})});
  auto at = paste_track(*store_, "a", 1);
  ASSERT_EQ(at, std::optional<std::size_t>(1));
  const model::Track& pasted = track_at(0, 1);
  // The paste at row 1 inserts before the control track, which shifts to row 2.
  EXPECT_EQ(track_at(0, 2).id, "ctl");
  const auto* audio = pasted.audio();
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->sourceinfo.has_value());
  ASSERT_EQ(audio->markers.size(), 2u);
  EXPECT_EQ(audio->markers[0].id, 3u);
  EXPECT_EQ(audio->markers[1].id, 4u);
  auto message = rx.try_recv();
  ASSERT_TRUE(message.has_value());
  // The relink carries the pasted track's new id, not the copied one, so the answer can find the
  // right track. no_import_defaults is set for a paste.
  EXPECT_EQ(std::get<comms::AudioTrackPathInfo>(*message),
            (comms::AudioTrackPathInfo{.cue_id = "a",
                                       .track_id = pasted.id,
                                       .path = "/music/copied.wav",
                                       .no_import_defaults = true}));
  EXPECT_FALSE(rx.try_recv().has_value());

  // A row past the list appends; a closed channel drops the relink quietly.
  rx.close();
  // The cue holds three tracks by now, so row 40 becomes index 3, the new last position.
  EXPECT_EQ(paste_track(*store_, "a", 40), std::optional<std::size_t>(3));
}

// The clipboard is tried empty, with a cue, with a volume automation, and with a track aimed at a
// missing cue. Each attempt returns no index, and the closing comparison shows that the project
// did not change.
TEST_F(CueEditorOps, PasteWithoutATrackDoesNothing) {
  const model::Project before = store_->project.peek();
  EXPECT_FALSE(paste_track(*store_, "c1", std::nullopt).has_value());  // empty
  store_->clipboard_store.copy_item(ClipboardItem{cue("x")});
  EXPECT_FALSE(paste_track(*store_, "c1", std::nullopt).has_value());
  store_->clipboard_store.copy_item(ClipboardItem{model::VolumeAutomation{}});
  EXPECT_FALSE(paste_track(*store_, "c1", 0).has_value());
  store_->clipboard_store.copy_item(ClipboardItem{track("t")});
  EXPECT_FALSE(paste_track(*store_, "gone", 0).has_value());
  EXPECT_EQ(store_->project.peek(), before);
}

}  // namespace
}  // namespace qv::state
