// What cues, tracks, outputs, timecode sources and control devices answer as
// rows, read through the application's row playback over a store.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "row_fixture.h"
#include "timecode/clock.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/settings_items.h"
#include "ui/widgets/icons.h"

namespace qv::ui::rows {
namespace {

using model::Duration;

using model::AudioTrack;
using model::OutputStatus;
using testing::RowStoreTest;
using CueRow = RowItem<model::Cue>;
using TrackRow = RowItem<model::Track>;

// Checks how records turn into list rows: icons, number, length texts, timing and playing state.
// Cues and tracks are put into the fixture's registry with play_cue and play_track, and RowItem
// then reads them through the row playback returned by pb(), so a registry change shows at the
// next question. Clocks must be synced before a cue can start them. Outputs, timecode sources and
// control devices are read against a counting playback instead, which proves that their rows do
// not depend on playback at all.
class RowItems : public RowStoreTest {
 protected:
  // The defaults describe a track without problems, so a test names only the condition it wants to
  // see.
  static model::Track audio(std::string id, OutputStatus status = OutputStatus::Available,
                            bool missing = false) {
    AudioTrack a;
    a.output_status = status;
    a.missing = missing;
    return track(std::move(id), a);
  }
  static model::Track at_marker(std::string id, std::uint32_t marker) {
    // The track refers to its marker by number only; whether another track provides that number is
    // decided when the icons are collected.
    model::Track t = track(std::move(id));
    t.trigger = model::Trigger::AtMarker;
    t.marker = marker;
    return t;
  }
  // A cue for which every status condition holds, run by source "tc-run".
  static model::Cue everything() {
    model::Cue c = cue("all");
    // The three tracks give three icons in all: a1 has both a missing file and an unavailable
    // output, the backup state of a2 is outranked by a1, and no track provides marker 9 for m.
    c.tracks = {audio("a1", OutputStatus::Unavailable, true), audio("a2", OutputStatus::OnBackup),
                at_marker("m", 9)};
    c.analyzing = 1;
    c.trackcrossfade = Duration::from_seconds(1);
    c.loop = true;
    c.randomize_on_play = true;
    c.locked = true;
    c.autoplay = true;
    c.tctriggersource = "tc-trigger";
    c.tcrunsource = "tc-run";
    return c;
  }
  static std::vector<std::string> texts(const std::vector<StatusIcon>& icons) {
    std::vector<std::string> out;
    // Keeps the tooltips alone, so comparisons made through it do not check icon or level.
    for (const auto& i : icons) out.push_back(i.tooltip);
    return out;
  }
  // A stopped clock for source "tc-run".
  void add_run_clock() {
    timecode::ClockSpec spec;
    spec.source_id = "tc-run";
    // The registry takes the complete list of sources; syncing creates the clock but does not
    // start it.
    clocks_.sync(std::vector<timecode::ClockSpec>{spec});
  }
};

TEST_F(RowItems, CueWithEveryConditionShowsElevenIconsInOrder) {
  // Another cue runs the clock, so this cue's own start is ignored.
  add_run_clock();
  clocks_.start_by_cue("tc-run", Duration(), "other");
  // The clock already belongs to "other", so this second start does not take it over. That leaves
  // "all" playing while its run source is run by another cue, the state behind the last icon
  // below.
  clocks_.start_by_cue("tc-run", Duration(), "all");
  const model::Cue c = everything();
  play_cue("all", Duration::from_seconds(30), Duration::from_seconds(1));

  const std::vector<StatusIcon> playing = CueRow::get_error_icons(c, pb());
  const std::vector<StatusIcon> expected = {
      {RowIcon::FileMissing, ErrorIconLevel::error, "Audio file not found"},
      {RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"},
      {RowIcon::Analyzing, ErrorIconLevel::warning, "Analyzing audio file"},
      {RowIcon::Crossfade, ErrorIconLevel::info, "Crossfade between tracks"},
      {RowIcon::Looping, ErrorIconLevel::info, "Loop is on"},
      {RowIcon::Shuffle, ErrorIconLevel::info, "Shuffle on play"},
      {RowIcon::Lock, ErrorIconLevel::info, "Cue is locked"},
      {RowIcon::MarkerMissing, ErrorIconLevel::error, "Marker not found"},
      {RowIcon::Clock, ErrorIconLevel::info, "Autoplay is enabled"},
      {RowIcon::Timecode, ErrorIconLevel::info, "Triggered by timecode"},
      {RowIcon::Timecode, ErrorIconLevel::error, "Timecode run source ignored while playing"},
  };
  // The comparison covers order, level and text together, so a new condition or a changed position
  // in the sequence has to be entered in the expected list too.
  EXPECT_EQ(playing, expected);

  stop_cue("all");
  // The clock is still held by "other", but a cue that is not playing has nothing to ignore. The
  // last icon changes from error to info and the count stays at eleven.
  const std::vector<StatusIcon> stopped = CueRow::get_error_icons(c, pb());
  ASSERT_EQ(stopped.size(), 11u);
  EXPECT_EQ(stopped.back(),
            (StatusIcon{RowIcon::Timecode, ErrorIconLevel::info, "Runs with timecode"}));
}

TEST_F(RowItems, PlayingCueWhoseRunSourceRunsItShowsRunsWithTimecode) {
  add_run_clock();
  // Here the cue starts the clock itself, so the run source counts as its own and no error
  // appears.
  clocks_.start_by_cue("tc-run", Duration(), "all");
  model::Cue c = cue("all");
  c.tcrunsource = "tc-run";
  play_cue("all", Duration::from_seconds(30), Duration());
  EXPECT_EQ(texts(CueRow::get_error_icons(c, pb())),
            std::vector<std::string>{"Runs with timecode"});
  // A source without a clock gives the same info icon even while the cue plays; the error needs a
  // clock that is run by another cue.
  c.tcrunsource = "no-such-source";
  EXPECT_EQ(texts(CueRow::get_error_icons(c, pb())),
            std::vector<std::string>{"Runs with timecode"});
}

TEST_F(RowItems, TrackProblemsOfACueGiveOneIconEach) {
  struct Case {
    std::vector<model::Track> tracks;
    std::vector<StatusIcon> icons;
  };
  const StatusIcon missing{RowIcon::FileMissing, ErrorIconLevel::error, "Audio file not found"};
  const StatusIcon gone{RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"};
  const StatusIcon backup{RowIcon::VolumeMissing, ErrorIconLevel::warning,
                          "Output device unavailable, playing through backup"};
  const StatusIcon marker{RowIcon::MarkerMissing, ErrorIconLevel::error, "Marker not found"};
  model::Track provider = audio("later");
  // The provider has marker 9, the very number the waiting track asks for, so only its later
  // position in the cue makes the marker unresolved.
  provider.audio()->markers = {{9, Duration::from_seconds(1)}};
  const std::vector<Case> cases = {
      {{audio("a", OutputStatus::OnBackup), audio("b", OutputStatus::Unavailable)}, {gone}},
      {{audio("a", OutputStatus::Unavailable), audio("b", OutputStatus::OnBackup)}, {gone}},
      {{audio("a", OutputStatus::OnBackup)}, {backup}},
      {{audio("a", {}, true), audio("b", {}, true), audio("c", {}, true)}, {missing}},
      {{track("go", model::GoTrack{}), track("ctl", model::ControlTrack{})}, {}},
      // A marker that no track provides, or only a later one, is not found.
      {{at_marker("m", 9)}, {marker}},
      {{at_marker("m", 9), provider}, {marker}},
  };
  // The first two cases hold the same problems in opposite order and both expect the error alone,
  // so an unavailable output outranks a backup wherever it stands. Three missing files still give
  // one icon, and the value-initialised status in that case adds no volume icon.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    model::Cue c = cue("c");
    c.tracks = cases[i].tracks;
    EXPECT_EQ(CueRow::get_error_icons(c, pb()), cases[i].icons) << "case " << i;
  }
}

TEST_F(RowItems, CueNumberHasAtLeastThreeDigits) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "000"},
      {5, "005"},
      {7, "007"},
      {1234, "1234"},
      {std::numeric_limits<std::uint32_t>::max(), "4294967295"}};
  for (const auto& [number, shown] : cases) {
    model::Cue c = cue("c");
    c.number = number;
    // The number comes back as a text node, whose tag() holds the text itself. Padding only
    // widens: 5 becomes "005", while 1234 and the largest 32-bit value keep all their digits.
    core::VNode n = CueRow::get_number(c);
    EXPECT_EQ(n.kind(), core::VNode::Kind::text);
    EXPECT_EQ(n.tag(), shown);
  }
}

TEST_F(RowItems, CueLengthIsTheRunsWhilePlayingElseTheCalculatedOne) {
  model::Cue c = cue("c");
  model::Track t = track("ctl", model::ControlTrack{});
  // The delay is the only time set on this control track, so the calculated cue length is 65
  // seconds, shown as 00:01:05.
  t.delay = Duration::from_seconds(65);
  c.tracks = {t};
  EXPECT_FALSE(CueRow::is_playing(c, pb()));
  EXPECT_EQ(CueRow::get_length(c, pb()), Duration::from_seconds(65));
  EXPECT_EQ(CueRow::get_length_display(c, pb()), "00:01:05");
  play_cue("c", Duration(125, 900'000'000), Duration::from_seconds(5), 42);
  EXPECT_TRUE(CueRow::is_playing(c, pb()));
  EXPECT_EQ(CueRow::get_length(c, pb()), Duration(125, 900'000'000));
  // 125.9 seconds are shown as 00:02:05, so the fraction is cut off and not rounded up to 06.
  EXPECT_EQ(CueRow::get_length_display(c, pb()), "00:02:05");
  EXPECT_EQ(CueRow::get_elapsed(c, pb()), Duration::from_seconds(5));
  EXPECT_EQ(CueRow::get_remaining(c, pb()), Duration(120, 900'000'000));
  // The timing is in milliseconds: 125.9 seconds become 125'900, and both 42s come from the start
  // time given to play_cue.
  EXPECT_EQ(CueRow::get_animation_timing(c, pb()), (model::AnimationTiming{42, 125'900, 42}));
  EXPECT_FALSE(CueRow::is_finished(c, pb()));
  // The finished state is read from the cue record and not from the registry, so it turns true
  // although the cue's entry is still there and playing.
  c.finished = true;
  EXPECT_TRUE(CueRow::is_finished(c, pb()));
}

TEST_F(RowItems, WaitingTrackIsNotPlayingForTheRowAndCountsDownToItsStart) {
  const model::Track t = track("t");
  EXPECT_FALSE(TrackRow::is_playing(t, pb()));
  // The track has an entry with 40 seconds left but still waits 5. The row treats it as not
  // playing and shows the wait, with a plus sign, instead of the remaining time.
  play_track("c", "t", Duration::from_seconds(5), Duration::from_seconds(40));
  EXPECT_FALSE(TrackRow::is_playing(t, pb()));
  EXPECT_EQ(TrackRow::get_length(t, pb()), Duration::from_seconds(5));
  EXPECT_EQ(TrackRow::get_length_display(t, pb()), "+00:00:05");
  // The same ids replace the earlier entry. With no wait left the row counts as playing, and the
  // length becomes the remaining time with a minus sign.
  play_track("c", "t", Duration(), Duration::from_seconds(40));
  EXPECT_TRUE(TrackRow::is_playing(t, pb()));
  EXPECT_EQ(TrackRow::get_length(t, pb()), Duration::from_seconds(40));
  EXPECT_EQ(TrackRow::get_length_display(t, pb()), "-00:00:40");
  // A finished entry stays in the registry, so both answers must come from its flag. The display
  // is nullopt, which differs from a text showing zero.
  play_track("c", "t", Duration(), Duration(), true);
  EXPECT_FALSE(TrackRow::is_playing(t, pb()));
  EXPECT_TRUE(TrackRow::is_finished(t, pb()));
  EXPECT_EQ(TrackRow::get_length_display(t, pb()), std::nullopt);
}

TEST_F(RowItems, TrackTagIconsAndKindIcons) {
  store_->project.update([](model::Project& p) { p.tags = {{"on", "On", true}}; });
  model::Track t = track("t");
  EXPECT_TRUE(TrackRow::get_error_icons(t, pb()).empty());
  // The project has no "missing-tag", and asking for it to be off does not help: an unknown tag is
  // unmet either way. One unmet condition is enough for the error, although "on" is met.
  t.tags = {{"missing-tag", false}, {"on", true}};
  EXPECT_EQ(TrackRow::get_error_icons(t, pb()),
            (std::vector<StatusIcon>{{RowIcon::Tags, ErrorIconLevel::error,
                                      "Track cannot play: tag conditions not met"}}));
  t.tags = {{"on", true}};
  EXPECT_EQ(TrackRow::get_error_icons(t, pb()),
            (std::vector<StatusIcon>{{RowIcon::Tags, ErrorIconLevel::info, "Tag conditions met"}}));

  const std::vector<std::pair<model::TrackKind, std::string_view>> kinds = {
      {AudioTrack{}, widgets::icons::AUDIO},
      {model::ControlTrack{}, widgets::icons::CONTROL},
      {model::GoTrack{}, widgets::icons::GO}};
  for (const auto& [kind, url] : kinds) {
    core::VNode icon = TrackRow::get_icon(track("k", kind));
    // The icon is a wrapper with a single image inside. The check reads the image's first
    // attribute, so the address has to stay first in the list.
    ASSERT_EQ(icon.children().size(), 1u);
    EXPECT_EQ(icon.attrs(), (std::vector<std::pair<std::string, std::string>>{{"class", "icon"}}));
    EXPECT_EQ(icon.children()[0].tag(), "img");
    EXPECT_EQ(icon.children()[0].attrs()[0].second, url);
  }
  // Tracks have no number and no group. Because of the empty group id, a list filtered by a group
  // would leave them out.
  EXPECT_EQ(TrackRow::get_number(t).kind(), core::VNode::Kind::empty);
  EXPECT_EQ(TrackRow::get_group_id(t), "");
}

// Counts every question; the settings records must ask none.
class CountingPlayback final : public model::RowPlayback {
 public:
  // Mutable because the overridden questions are const. Each override uses the comma operator to
  // count first and then return a neutral value.
  mutable int asked = 0;
  bool cue_is_playing(std::string_view) const override { return ++asked, false; }
  Duration cue_get_length_playing(std::string_view) const override { return ++asked, Duration(); }
  Duration cue_get_elapsed(std::string_view) const override { return ++asked, Duration(); }
  Duration cue_get_remaining(std::string_view) const override { return ++asked, Duration(); }
  model::AnimationTiming cue_get_animation_timing(std::string_view) const override {
    return ++asked, model::AnimationTiming{};
  }
  bool track_is_playing(std::string_view) const override { return ++asked, false; }
  bool track_is_finished(std::string_view) const override { return ++asked, false; }
  Duration track_time_until_start(std::string_view) const override { return ++asked, Duration(); }
  Duration track_elapsed(std::string_view) const override { return ++asked, Duration(); }
  Duration track_remaining(std::string_view) const override { return ++asked, Duration(); }
  model::AnimationTiming track_timing(std::string_view) const override {
    return ++asked, model::AnimationTiming{};
  }
  bool project_tag_satisfies(std::string_view, bool) const override { return ++asked, false; }
  bool track_marker_unresolved(std::string_view) const override { return ++asked, false; }
};

template <class T>
void expect_quiet_row(const T& record, const std::vector<StatusIcon>& icons) {
  using Item = RowItem<T>;
  // A new spy for every call, so the count at the end belongs to this record alone. It covers the
  // questions asked by all the row functions above it, including those whose answer is empty.
  CountingPlayback spy;
  EXPECT_EQ(Item::get_id(record), record.id);
  EXPECT_FALSE(Item::is_playing(record, spy));
  EXPECT_FALSE(Item::is_finished(record, spy));
  EXPECT_EQ(Item::get_animation_timing(record, spy), model::AnimationTiming{});
  EXPECT_EQ(Item::get_length(record, spy), Duration());
  EXPECT_EQ(Item::get_error_icons(record, spy), icons);
  EXPECT_EQ(Item::get_group_id(record), "");
  EXPECT_EQ(Item::get_icon(record).kind(), core::VNode::Kind::empty);
  EXPECT_EQ(Item::get_number(record).kind(), core::VNode::Kind::empty);
  EXPECT_EQ(Item::get_name(record), record.name);
  EXPECT_EQ(Item::get_elapsed(record, spy), Duration());
  EXPECT_EQ(Item::get_remaining(record, spy), Duration());
  EXPECT_EQ(Item::get_length_display(record, spy), std::nullopt);
  EXPECT_EQ(spy.asked, 0);
}

TEST(SettingsRowItems, OnlyAnUnavailableOutputHasAnIconAndNoneAsksThePlayback) {
  model::Output out;
  out.id = "out-1";
  out.name = "Main PA";
  expect_quiet_row(out, {});
  out.unavailable = true;
  // The icon comes from the record's own flag; the playback is still not asked.
  expect_quiet_row(out,
                   {{RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"}});
  out.backup = "out-2";  // a backup taking over changes nothing here
  expect_quiet_row(out,
                   {{RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"}});

  model::TimecodeSource tc;
  tc.id = "tc";
  // An empty name is handed on as it is, with no fallback to the id.
  tc.name = "";
  expect_quiet_row(tc, {});
  model::ControlDevice device;
  device.id = "wing";
  // Quotes and angle brackets come back unchanged from get_name, so escaping is left to whatever
  // writes the markup.
  device.name = "Wing \"FOH\" <desk>";
  expect_quiet_row(device, {});
}

TEST(RowIcons, EveryIconHasItsImage) {
  namespace icons = widgets::icons;
  // The pairs are written out by hand, so an icon added to RowIcon later is covered only once it
  // gets a line here.
  const std::vector<std::pair<RowIcon, std::string_view>> table = {
      {RowIcon::Tags, icons::TAGS},
      {RowIcon::MarkerMissing, icons::MARKER_MISSING},
      {RowIcon::FileMissing, icons::FILE_MISSING},
      {RowIcon::VolumeMissing, icons::VOLUME_MISSING},
      {RowIcon::Analyzing, icons::ANALYZING},
      {RowIcon::Crossfade, icons::CROSSFADE},
      {RowIcon::Looping, icons::LOOPING},
      {RowIcon::Shuffle, icons::SHUFFLE},
      {RowIcon::Lock, icons::LOCK},
      {RowIcon::Clock, icons::CLOCK},
      {RowIcon::Timecode, icons::TIMECODE}};
  for (const auto& [icon, url] : table) EXPECT_EQ(icon_url(icon), url);
}

}  // namespace
}  // namespace qv::ui::rows
