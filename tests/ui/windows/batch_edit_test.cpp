/*
 * Checks the batch edit form by direct calls to its text and cycling helpers, and the whole window
 * by clicks on a test page. The fixture opens the window on a project of three cues. A window test
 * ticks cues, steps the row buttons, and presses the apply button by the text it then carries.
 * Results are read back from the project store, from the relink requests waiting in the store's
 * channel, and from the recorder that stands in for playback. Form state and project are separate
 * until Apply, so the order of clicks, project updates and reads matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mixer/track_entry.h"
#include "support/recording_control.h"
#include "ui/windows/batch_edit/batch_apply.h"
#include "ui/windows/batch_edit/batch_edit_window.h"
#include "ui/windows/form_window_fixture.h"

namespace qv::ui::windows::batch_edit_tests {
namespace {

using model::Duration;

// The fade-in, the envelope point and the name "old" are there so that a reset or a rename has
// something to change. The file is named after the id, which makes the expected new name of track
// a1 simply "a1".
model::Track audio(std::string id, bool analysed) {
  model::Track t;
  t.id = std::move(id);
  t.name = "old";
  model::AudioTrack a;
  a.path = "/show/" + t.id + ".wav";
  a.output = "o1";
  a.outputname = "Front";
  a.fadein = Duration::from_seconds(1);
  a.envelope.points = {{1.0f, -3.0f}};
  if (analysed) {
    model::AudioSourceInfo info;
    // With the target of -23 this loudness asks for a gain of -10 dB, and the sound bounds give a
    // trim to 2 s and 9 s. Tracks without this block have nothing to compute either from.
    info.loudness = -13.0;
    info.soundstart = Duration::from_seconds(2);
    info.soundend = Duration::from_seconds(9);
    a.sourceinfo = info;
  }
  t.kind = a;
  return t;
}

// Has a name and a device but no audio settings, so a test can show that audio edits pass it by.
model::Track control(std::string id) {
  model::Track t;
  t.id = std::move(id);
  t.name = "desk";
  t.kind = model::ControlTrack{.device = "d1", .command = std::nullopt};
  return t;
}

// Even numbers start out looping. Of the cues 1 to 3 only cue 2 does, so setting "Loop cue" to Off
// makes a real change there.
model::Cue cue(std::string id, std::uint32_t number, std::vector<model::Track> tracks) {
  model::Cue c;
  c.id = std::move(id);
  c.number = number;
  c.name = "Cue " + c.id;
  c.loop = number % 2 == 0;
  c.tracks = std::move(tracks);
  return c;
}

model::Output output(std::string id, std::string name) {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  return o;
}

// Walks the trigger through its four states and back to the first, then checks the three-state
// rows the same way: unset, On, Off, unset. Unset means that Apply leaves the field as it is.
TEST(BatchForm, TriggerAndThreeStateCycles) {
  std::vector<std::string> seen;
  std::uint8_t t = kKeepTrigger;
  for (int i = 0; i < 5; ++i) {
    seen.push_back(trigger_button_text(t));
    t = next_trigger(t);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Don't change", "After Previous With Delay",
                                            "Immediate With Delay", "With Previous With Delay",
                                            "Don't change"}));
  EXPECT_EQ(next_trigger(3), kKeepTrigger);
  EXPECT_EQ(next_tri(std::nullopt), std::optional<bool>(true));
  EXPECT_EQ(next_tri(true), std::optional<bool>(false));
  EXPECT_EQ(next_tri(false), std::nullopt);
  EXPECT_EQ(tri_text(std::nullopt), "Don't change");
  EXPECT_EQ(tri_text(true), "On");
  EXPECT_EQ(tri_text(false), "Off");
  EXPECT_EQ(apply_button_text(0), "Apply");
  EXPECT_EQ(apply_button_text(1), "Apply to 1 cue");
  EXPECT_EQ(apply_button_text(3), "Apply to 3 cues");
  // A whole number is shown without decimals, and -16.1 must not pick up extra digits from its
  // binary form.
  EXPECT_EQ(normalize_label(-23.0), "Normalize to -23");
  EXPECT_EQ(normalize_label(-23.5), "Normalize to -23.5");
  EXPECT_EQ(normalize_label(-16.1), "Normalize to -16.1");
}

// The window gets the address of the recorder through the services, so automation sent on Apply
// can be read from show afterwards.
struct BatchEditWindow : window_tests::FormWindowFixture {
  state::testing::RecordingControl show;  // the automation handed to playing tracks
  std::shared_ptr<WindowServices> services = std::make_shared<WindowServices>();

  void SetUp() override {
    services->playback = &show;
    store->project.update([](model::Project& p) {
      p.outputs = {output("o1", "Front"), output("o2", "<i>Rear</i>")};
      // Cue a mixes an analysed audio track with a control track, b has one audio track not yet
      // analysed, and c one that is analysed.
      p.cues = {cue("a", 1, {audio("a1", true), control("a2")}), cue("b", 2, {audio("b1", false)}),
                cue("c", 3, {audio("c1", true)})};
    });
    open(WindowKind::batch_edit, program_window_contents(services),
         WindowProps{.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr});
  }
  // Found by its place in the bottom bar, because its text changes with the number of ticked cues.
  core::NodeId apply_button() const {
    return page->query(".bottom-bar .alert-button-submit button").front();
  }
  // The label must match the row as it is now: "Normalize to -23" stops matching once the target
  // loudness changes.
  std::string row_text(std::string_view label) const {
    return page->text_content(row_button(label));
  }
  // Refers into the stored project, so take it afresh after an update.
  const model::Cue& cue_at(std::size_t i) const { return store->project.peek().cues[i]; }
  // The track must be an audio track. Cue 0, track 1 is the control track and has no audio
  // settings to return.
  const model::AudioTrack& audio_at(std::size_t c, std::size_t t) const {
    return *cue_at(c).tracks[t].audio();
  }
  // Empties the channel and keeps only the relink requests, so a second call returns just what was
  // sent after the first.
  std::vector<state::comms::AudioTrackPathInfo> relinks() {
    std::vector<state::comms::AudioTrackPathInfo> out;
    while (auto m = store->comms_rx->try_recv()) {
      if (auto* r = std::get_if<state::comms::AudioTrackPathInfo>(&*m)) out.push_back(*r);
    }
    return out;
  }
};

// Ticks are kept by cue id, and the count covers those ids still in the project. With a, b and c
// ticked the count is 3, and erasing b leaves 2. Unticking a and c leaves only b's id, which
// matches no cue, so the button is disabled.
TEST_F(BatchEditWindow, TheApplyButtonCountsTickedCuesThatStillExist) {
  EXPECT_EQ(page->text_content(apply_button()), "Apply");
  EXPECT_TRUE(disabled(apply_button()));
  click("1 Cue a");
  EXPECT_EQ(page->text_content(apply_button()), "Apply to 1 cue");
  click("Select all");
  EXPECT_EQ(page->text_content(apply_button()), "Apply to 3 cues");
  store->project.update([](model::Project& p) { p.cues.erase(p.cues.begin() + 1); });
  settle();
  EXPECT_EQ(page->text_content(apply_button()), "Apply to 2 cues");
  click("1 Cue a");
  click("3 Cue c");
  EXPECT_EQ(page->text_content(apply_button()), "Apply");  // only b's id is left
  EXPECT_TRUE(disabled(apply_button()));
}

TEST_F(BatchEditWindow, RowsShowTheirStatesAndStep) {
  EXPECT_EQ(row_text("Trigger"), "Don't change");
  click(row_button("Trigger"));
  EXPECT_EQ(row_text("Trigger"), "After Previous With Delay");
  EXPECT_TRUE(active(row_button("Trigger")));
  EXPECT_EQ(row_text("Loop cue"), "Don't change");
  EXPECT_FALSE(active(row_button("Loop cue")));
  click(row_button("Loop cue"));
  EXPECT_EQ(row_text("Loop cue"), "On");
  click(row_button("Loop cue"));
  EXPECT_EQ(row_text("Loop cue"), "Off");
  // Off counts as a choice just like On, since it writes false to the cues.
  EXPECT_TRUE(active(row_button("Loop cue")));
  click(row_button("Loop cue"));
  EXPECT_EQ(row_text("Loop cue"), "Don't change");
  EXPECT_EQ(row_text("Reanalyze"), "Don't apply");
  click(row_button("Reanalyze"));
  EXPECT_EQ(row_text("Reanalyze"), "Apply");
  EXPECT_EQ(row_text("Delay"), "Don't change");
  // The number field exists only while the row is set to "Set".
  EXPECT_TRUE(page->query_within(row("Delay"), "input").empty());
  click(row_button("Delay"));
  EXPECT_EQ(row_text("Delay"), "Set");
  EXPECT_EQ(page->query_within(row("Delay"), "input").size(), 1u);
  EXPECT_EQ(row_text("Normalize to -23"), "Don't apply");
  // The label follows the project settings while the window is open.
  store->settings.update([](project::Settings& s) { s.target_loudness = -16.5; });
  settle();
  EXPECT_EQ(row_text("Normalize to -16.5"), "Don't apply");
  // Output names are text.
  open_list("Output");
  // The name written like markup must come back character for character, with no element made from
  // it.
  EXPECT_EQ(entries_of_open_list(),
            (std::vector<std::string>{"Don't change", "Front", "<i>Rear</i>"}));
  EXPECT_TRUE(page->query(".dropdown-global i").empty());
}

TEST_F(BatchEditWindow, NothingIsWrittenBeforeApplyAndAnUntouchedFormChangesNothing) {
  // A full copy, so the comparisons below cover the whole project and not just the fields clicked.
  const model::Project before = store->project.peek();
  click("Select all");
  click(row_button("Loop cue"));
  click(row_button("Delay"));
  EXPECT_EQ(store->project.peek(), before);
  click("Cancel");
  EXPECT_EQ(window->closes, 1);
  EXPECT_EQ(store->project.peek(), before);
}

TEST_F(BatchEditWindow, CueFieldsTriggerAndDelayReachEveryTickedCueAndTrack) {
  click("1 Cue a");
  click("2 Cue b");
  click(row_button("Loop cue"));
  click(row_button("Loop cue"));  // Off
  click(row_button("Protect from Stop All"));
  for (int i = 0; i < 3; ++i) click(row_button("Trigger"));  // With Previous
  // "Set" with nothing typed means a delay of zero, which differs from "Don't change".
  click(row_button("Delay"));                                // Set, left at zero
  click(row_button("Crossfade tracks"));
  page->fire(page->query_within(row("Crossfade tracks"), "input").front(), core::EventType::input,
             core::TextEvent{"1.5"});
  settle();
  // Changes the delays after the form is filled in, so a zero read later can only come from Apply.
  // It also shows that Apply works on the project as it is at that moment. Cue c is not ticked and
  // keeps its 4 s.
  store->project.update([](model::Project& p) {
    for (auto& c : p.cues) {
      for (auto& t : c.tracks) t.delay = Duration::from_seconds(4);
    }
  });
  settle();
  click("Apply to 2 cues");
  EXPECT_EQ(window->closes, 1);
  for (std::size_t c : {0u, 1u}) {
    EXPECT_FALSE(cue_at(c).loop) << c;
    EXPECT_TRUE(cue_at(c).locked) << c;
    EXPECT_EQ(cue_at(c).trackcrossfade, Duration::from_millis(1500)) << c;
    for (const auto& t : cue_at(c).tracks) {
      EXPECT_EQ(t.trigger, model::Trigger::WithPreviousWithDelay) << t.id;
      EXPECT_EQ(t.delay, Duration{}) << t.id;
    }
  }
  EXPECT_FALSE(cue_at(2).locked);
  EXPECT_EQ(cue_at(2).tracks[0].trigger, model::Trigger::AfterPreviousWithDelay);
  EXPECT_EQ(cue_at(2).tracks[0].delay, Duration::from_seconds(4));
  // None of these fields needs the file to be read again.
  EXPECT_TRUE(relinks().empty());
}

TEST_F(BatchEditWindow, AudioOnlyFieldsLeaveControlTracksAlone) {
  click("1 Cue a");
  choose("Output", "<i>Rear</i>");
  click(row_button("Reset envelope"));
  click(row_button("Reset automation"));
  click(row_button("Rename from file"));
  const model::Track control_before = cue_at(0).tracks[1];
  click("Apply to 1 cue");
  // The list shows names, but the id of the chosen output is what gets stored.
  EXPECT_EQ(audio_at(0, 0).output, "o2");
  EXPECT_EQ(audio_at(0, 0).outputname, "Front");  // the stored name stays
  // Resetting the envelope clears the fade-in along with the points.
  EXPECT_EQ(audio_at(0, 0).fadein, Duration{});
  EXPECT_TRUE(audio_at(0, 0).envelope.points.empty());
  EXPECT_EQ(cue_at(0).tracks[0].name, "a1");
  EXPECT_EQ(cue_at(0).tracks[1], control_before);
  ASSERT_EQ(show.automations().size(), 1u);
  EXPECT_EQ(show.automations()[0].track_id, "a1");
  EXPECT_EQ(audio_at(1, 0).output, "o1");
}

TEST_F(BatchEditWindow, TrimAndNormaliseActAtOnceOnAnalysedTracksElseRideOnARelink) {
  // b1 is not analysed; a1 plays.
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  // A playing track is entered twice: under its cue, and in the map from track id to cue id.
  store->cue_manager.update([&](playback::CueManager& m) {
    m.cues["a"].tracks["a1"] = playback::TrackEntry::make_audio(entry, {}, {}, {}, 0);
    m.tracks["a1"] = "a";
  });
  click("1 Cue a");
  click("2 Cue b");
  click(row_button("Trim silence"));
  click(row_button("Normalize to -23"));
  click("Apply to 2 cues");
  EXPECT_EQ(audio_at(0, 0).start, Duration::from_seconds(2));
  EXPECT_EQ(audio_at(0, 0).end, Duration::from_seconds(9));
  // The gain is -23 - (-13) = -10 dB, and 10^(-10/20) is about 0.316.
  EXPECT_NEAR(audio_at(0, 0).volume, std::pow(10.0, -10.0 / 20.0), 1e-9);
  // The entry being mixed gets the same volume, so the change is heard without restarting the
  // track.
  EXPECT_NEAR(entry->track_volume.load(), audio_at(0, 0).volume, 1e-9);
  EXPECT_EQ(audio_at(1, 0).start, Duration{});
  EXPECT_EQ(audio_at(1, 0).volume, 1.0);
  // Only b1 needs a request. The trim and the normalising travel with it as flags and wait for the
  // analysis, while a1 was settled above.
  EXPECT_EQ(relinks(), (std::vector<state::comms::AudioTrackPathInfo>{{
                           .cue_id = "b",
                           .track_id = "b1",
                           .path = "/show/b1.wav",
                           .no_import_defaults = true,
                           .force_reanalyze = true,
                           .force_normalize = true,
                           .force_trim = true,
                       }}));
}

TEST_F(BatchEditWindow, ReanalyzeRelinksEveryAudioTrackAndDoesNothingDirectly) {
  click("Select all");
  click(row_button("Reanalyze"));
  click(row_button("Normalize to -23"));
  click("Apply to 3 cues");
  // a1 has a known loudness, yet its volume stays put because a new analysis was asked for.
  EXPECT_EQ(audio_at(0, 0).volume, 1.0);
  auto sent = relinks();
  // One request for each audio track; the control track a2 gets none.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    EXPECT_TRUE(r.force_reanalyze && r.force_normalize && !r.force_trim) << r.track_id;
  }
}

TEST_F(BatchEditWindow, ReanalyzeAloneStillRelinksWithoutForcing) {
  click("3 Cue c");
  click(row_button("Reanalyze"));
  click("Apply to 1 cue");
  auto sent = relinks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].no_import_defaults && sent[0].force_reanalyze);
  EXPECT_FALSE(sent[0].force_normalize || sent[0].force_trim);
}

TEST_F(BatchEditWindow, ARelinkOnAClosedChannelIsDropped) {
  // Drops the receiving end before Apply sends. The window must still close, and relinks() cannot
  // be used after this.
  store->comms_rx.reset();
  click("2 Cue b");
  click(row_button("Reanalyze"));
  click("Apply to 1 cue");
  EXPECT_EQ(window->closes, 1);
}

TEST_F(BatchEditWindow, EscapeClosesAnOpenChoiceFirstThenTheWindow) {
  open_list("Output");
  ASSERT_FALSE(entries_of_open_list().empty());
  // The first Escape goes to the open list and must not reach the window as well.
  key("Escape");
  EXPECT_TRUE(entries_of_open_list().empty());
  EXPECT_EQ(window->closes, 0);
  key("Escape");
  EXPECT_EQ(window->closes, 1);
}

}  // namespace
}  // namespace qv::ui::windows::batch_edit_tests
