/*
 * Checks what the rows of the cue and track lists can ask about playback and how the answers
 * become icons and length texts. GlobalRowPlayback looks ids up in the store: playing times come
 * from the cue manager's registry, tags and markers from the project. play puts one playing cue
 * with one track into the registry, and set_times moves that track's times, so play has to come
 * first. The last test wraps such questions in observers and counts which of them are told when
 * the registry changes.
 */
#include <gtest/gtest.h>

#include "model/track_row.h"
#include "state/row_playback_impl.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using model::Duration;
using model::ErrorIconLevel;
using model::RowIcon;
using model::StatusIcon;
using testing::StoreTest;

class RowPlayback : public StoreTest {
 protected:
  // Cue "c" plays: 10 s long, 3 s in; track "t" starts at 2 s and runs 5 s.
  void play() {
    store_->cue_manager.update([](playback::CueManager& m) {
      playback::CueEntry entry;
      entry.length = Duration::from_seconds(10);
      entry.elapsed = Duration::from_seconds(3);
      entry.remaining = Duration::from_seconds(7);
      entry.started_at_epoch_ms = 1'000;
      entry.start_latency = Duration(0, 40'700'000);  // heard 40.7 ms after its start
      auto t = playback::TrackEntry::make_task(Duration::from_seconds(2), Duration(5, 250'000'000),
                                               3'000);
      t.elapsed = Duration::from_seconds(1);
      t.remaining = Duration::from_seconds(4);
      // A wait of zero means that the track has begun; the length text switches from counting down
      // to time left at this point.
      t.until_start = Duration();
      entry.tracks.emplace("t", t);
      m.cues.emplace("c", std::move(entry));
      // The registry maps a track id to its cue id, and the track's own entry lies inside that
      // cue. "orphan" below leads to a cue that does not exist, so its lookup breaks off halfway.
      m.tracks.emplace("t", "c");
      m.tracks.emplace("orphan", "no-such-cue");
    });
  }
  // Sets the playing track's times.
  void set_times(Duration until_start, Duration remaining) {
    store_->cue_manager.update([&](playback::CueManager& m) {
      // at throws when the cue or track is not there, so a test that forgot to call play fails
      // here.
      auto& t = m.cues.at("c").tracks.at("t");
      t.until_start = until_start;
      t.remaining = remaining;
    });
  }

  // Made on the first call and kept for the rest of the test, so the observers and the later
  // checks use the same object.
  const GlobalRowPlayback& rows() {
    if (!rows_) rows_.emplace(store_);
    return *rows_;
  }

  std::optional<GlobalRowPlayback> rows_;
};

TEST_F(RowPlayback, UnknownIdsGiveFalseZeroOrAZeroPair) {
  play();
  for (const char* id : {"nope", "orphan", ""}) {
    EXPECT_FALSE(rows().cue_is_playing(id));
    EXPECT_EQ(rows().cue_get_length_playing(id), Duration());
    EXPECT_EQ(rows().cue_get_elapsed(id), Duration());
    EXPECT_EQ(rows().cue_get_remaining(id), Duration());
    EXPECT_EQ(rows().cue_get_animation_timing(id), model::AnimationTiming{});
    // The orphan's id is in the registry, so the answer for it is left open here; the call is
    // still made. For the other two ids the answer has to be false.
    EXPECT_FALSE(rows().track_is_playing(id) && std::string(id) != "orphan");
    EXPECT_FALSE(rows().track_is_finished(id));
    EXPECT_EQ(rows().track_time_until_start(id), Duration());
    EXPECT_EQ(rows().track_elapsed(id), Duration());
    EXPECT_EQ(rows().track_remaining(id), Duration());
    EXPECT_EQ(rows().track_timing(id), model::AnimationTiming{});
    // An unknown tag meets neither condition. It is not taken for a tag that is off, which would
    // satisfy false.
    EXPECT_FALSE(rows().project_tag_satisfies(id, true));
    EXPECT_FALSE(rows().project_tag_satisfies(id, false));
    EXPECT_FALSE(rows().track_marker_unresolved(id));
  }
}

TEST_F(RowPlayback, PlayingCueAndTrackAnswerFromTheRegistry) {
  play();
  EXPECT_TRUE(rows().cue_is_playing("c"));
  EXPECT_EQ(rows().cue_get_length_playing("c"), Duration::from_seconds(10));
  EXPECT_EQ(rows().cue_get_elapsed("c"), Duration::from_seconds(3));
  EXPECT_EQ(rows().cue_get_remaining("c"), Duration::from_seconds(7));
  // Start, length and audible start in milliseconds: 1000, 10 s as 10'000, and 1000 plus the 40.7
  // ms latency cut to 40, so 1040.
  EXPECT_EQ(rows().cue_get_animation_timing("c"), (model::AnimationTiming{1'000, 10'000, 1'040}));
  EXPECT_TRUE(rows().track_is_playing("t"));
  EXPECT_FALSE(rows().track_is_finished("t"));
  EXPECT_EQ(rows().track_elapsed("t"), Duration::from_seconds(1));
  EXPECT_EQ(rows().track_remaining("t"), Duration::from_seconds(4));
  // The length of 5.25 s gives 5'250. The third value is not named, so it has to equal its
  // default: a track carries no audible start of its own.
  EXPECT_EQ(rows().track_timing("t"), (model::AnimationTiming{3'000, 5'250}));
}

TEST_F(RowPlayback, TagsAndMarkersComeFromTheProject) {
  store_->project.update([](model::Project& p) {
    p.tags = {{"on", "On", true}, {"on", "Shadowed", false}};
    model::Cue c = cue("c");
    model::Track at_marker = track("waits");
    at_marker.trigger = model::Trigger::AtMarker;
    // The cue has no marker 9, so the trigger cannot be resolved. "plain" has no marker trigger
    // and is never reported as unresolved.
    at_marker.marker = 9;
    c.tracks = {track("plain"), at_marker};
    p.cues = {c};
  });
  EXPECT_TRUE(rows().project_tag_satisfies("on", true)) << "the first tag with the id counts";
  EXPECT_FALSE(rows().project_tag_satisfies("on", false));
  EXPECT_TRUE(rows().track_marker_unresolved("waits"));
  EXPECT_FALSE(rows().track_marker_unresolved("plain"));
}

TEST_F(RowPlayback, StatusIconsComeInTheirOrder) {
  store_->project.update([](model::Project& p) { p.tags = {{"on", "On", true}}; });
  model::AudioTrack audio;
  audio.missing = true;
  audio.output_status = model::OutputStatus::Unavailable;
  audio.analyzing = 1;
  model::Track t = track("waits", audio);
  t.trigger = model::Trigger::AtMarker;
  t.marker = 4;
  // The tag is on, so the first condition fails and the second holds. One failed condition is
  // enough for the error icon.
  t.tags = {{"on", false}, {"on", true}};
  // The marker check finds the track by its id in the project, so the track has to be in the store
  // and not just in the local variable.
  store_->project.update([&](model::Project& p) {
    p.cues = {cue("c")};
    p.cues[0].tracks = {t};
  });

  EXPECT_EQ(model::get_error_icons(t, rows()),
            (std::vector<StatusIcon>{
                {RowIcon::Tags, ErrorIconLevel::error, "Track cannot play: tag conditions not met"},
                {RowIcon::MarkerMissing, ErrorIconLevel::error, "Marker not found"},
                {RowIcon::FileMissing, ErrorIconLevel::error, "Audio file not found"},
                {RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"},
                {RowIcon::Analyzing, ErrorIconLevel::warning, "Analyzing audio file"},
            }));

  t.tags = {{"on", true}};
  // The marker number stays at 4, but it no longer matters once the trigger does not wait for a
  // marker, so that icon goes away.
  t.trigger = model::Trigger::AfterPreviousWithDelay;
  store_->project.update([&](model::Project& p) { p.cues[0].tracks = {t}; });
  auto& a = *t.audio();
  // The copy in the store was taken before this reset and still says that the file is missing.
  // That no such icon is expected shows that the audio states are read from the track passed in.
  a = model::AudioTrack{};
  a.output_status = model::OutputStatus::OnBackup;
  EXPECT_EQ(model::get_error_icons(t, rows()),
            (std::vector<StatusIcon>{
                {RowIcon::Tags, ErrorIconLevel::info, "Tag conditions met"},
                {RowIcon::VolumeMissing, ErrorIconLevel::warning,
                 "Output device unavailable, playing through backup"},
            }));

  model::Track go = track("go", model::GoTrack{});
  EXPECT_TRUE(model::get_error_icons(go, rows()).empty());
}

TEST_F(RowPlayback, LengthTextCountsDownThenShowsTimeLeft) {
  play();
  struct Case {
    Duration until_start, remaining;
    std::optional<std::string> text;
  };
  // Fractions are cut: 2.4 s to wait reads "+00:00:02", and 0.4 s still reads as a wait,
  // "+00:00:00". With no wait left, the 65 s remaining read "-00:01:05". Zero for both gives no
  // text at all.
  const Case cases[] = {{Duration(2, 400'000'000), Duration::from_seconds(5), "+00:00:02"},
                        {Duration(0, 400'000'000), Duration::from_seconds(5), "+00:00:00"},
                        {Duration(), Duration::from_seconds(65), "-00:01:05"},
                        {Duration(), Duration(), std::nullopt}};
  // This track holds no times; its id "t" leads to the playing entry.
  const model::Track playing = track("t");
  for (const Case& c : cases) {
    set_times(c.until_start, c.remaining);
    EXPECT_EQ(model::get_length_display(playing, rows()), c.text);
  }

  model::AudioTrack analysed;
  analysed.sourceinfo.emplace();
  analysed.sourceinfo->samplerate = 10;
  analysed.sourceinfo->frames = 37'239;  // 1 h 2 min 3.9 s
  // 37'239 frames at 10 per second are 3723.9 s, shown as 01:02:03 and not rounded up to 04.
  EXPECT_EQ(model::get_length_display(track("stopped", analysed), rows()), "01:02:03");
  EXPECT_EQ(model::get_length_display(track("unanalysed"), rows()), "00:00:00");
}

}  // namespace
}  // namespace qv::state

namespace qv::state {
namespace {

// Counts how often a row was asked to render again.
struct RowRender {
  int changes = 0;
  // The callback holds the address of this object, so a RowRender has to stay in place while its
  // observer lives.
  reactive::Observer observer{[this] { ++changes; }};
};

TEST_F(RowPlayback, ARegistryWriteTellsOnlyTheRowsWhoseCueOrTrackChanged) {
  play();
  RowRender cue_row, track_row, idle_row;
  // What is read inside run is what the observer listens to; a read outside it, such as the later
  // checks, subscribes nothing.
  cue_row.observer.run([&] {
    (void)rows().cue_is_playing("c");
    (void)rows().cue_get_elapsed("c");
  });
  track_row.observer.run([&] { (void)rows().track_remaining("t"); });
  idle_row.observer.run([&] { (void)rows().cue_is_playing("idle"); });

  store_->cue_manager.update([](playback::CueManager&) {});  // a tick that changed nothing
  EXPECT_EQ(cue_row.changes + track_row.changes + idle_row.changes, 0);

  // The wait was already zero and the time left goes from 4 s to 3 s, so the row that read it is
  // told. The cue's row reads the same registry but other values, and stays quiet.
  set_times(Duration(), Duration::from_seconds(3));  // the track's second moved
  EXPECT_EQ(cue_row.changes, 0);
  EXPECT_EQ(track_row.changes, 1);
  EXPECT_EQ(idle_row.changes, 0);

  // The cue's second moved: its rows count their times on in the page.
  store_->cue_manager.update([](playback::CueManager& m) {
    m.cues.at("c").elapsed = Duration::from_seconds(4);
    m.cues.at("c").remaining = Duration::from_seconds(6);
  });
  EXPECT_EQ(cue_row.changes, 0);
  // Although no row was told, asking again gives the new time and not a stale one.
  EXPECT_EQ(rows().cue_get_elapsed("c"), Duration::from_seconds(4));

  store_->cue_manager.update([](playback::CueManager& m) { m.cues.erase("c"); });  // stopped
  // Removing the cue changes the answer to whether it plays, and this does call for a new render.
  // The idle row's answer was false before and after.
  EXPECT_EQ(cue_row.changes, 1);
  EXPECT_EQ(idle_row.changes, 0);
  EXPECT_FALSE(rows().cue_is_playing("c"));
}

}  // namespace
}  // namespace qv::state
