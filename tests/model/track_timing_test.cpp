/*
 * Checks how the tracks of a cue turn into start times and lengths, along with marker ids, track
 * insertion, frame conversion and shuffling. Small builders make tracks and cues in memory, and
 * FakePlayback answers the questions about tags and playing cues, so neither audio files nor a
 * player is involved. track_start and calculate_length are given that playback, while
 * unresolved_marker_tracks sees the cue alone; the two views of a marker can therefore differ
 * where tags decide.
 */
#include "model/track_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "model/quiet_row_playback.h"
#include "printers.h"

namespace qv::model {
namespace {

Duration sec(double s) {
  return *Duration::from_seconds_f64(s);
}

// Answers tag conditions from a map and reports one cue as playing.
class FakePlayback : public testing::QuietRowPlayback {
 public:
  // std::less<> lets find take a string_view without building a string. A tag missing from the map
  // satisfies neither a required true nor a required false.
  std::map<std::string, bool, std::less<>> tags;
  std::string playing_cue;
  Duration playing_length;

  bool cue_is_playing(std::string_view id) const override { return id == playing_cue; }
  Duration cue_get_length_playing(std::string_view id) const override {
    return id == playing_cue ? playing_length : Duration();
  }
  bool project_tag_satisfies(std::string_view id, bool required) const override {
    const auto it = tags.find(id);
    return it != tags.end() && it->second == required;
  }
};

Track track_of(std::string id, Trigger trigger, Duration delay, TrackKind kind) {
  Track track;
  track.id = std::move(id);
  track.trigger = trigger;
  track.delay = delay;
  track.kind = std::move(kind);
  return track;
}

// An analysed audio track playing `length` from trim start `trim`
// (a 1 kHz file, so frames are milliseconds).
Track audio(std::string id, Trigger trigger, Duration delay, Duration length, Duration trim = {}) {
  AudioTrack a;
  a.start = trim;
  AudioSourceInfo info;
  info.samplerate = 1000;
  // Frames count from the start of the file, so the trimmed part is included: 0.5 s of trim and
  // 1.5 s of length give 2000 frames. Parts of a millisecond are cut off, so times passed in
  // should be whole milliseconds.
  const Duration file_end = trim + length;
  info.frames = file_end.seconds() * 1000 + file_end.subsec_nanos() / 1'000'000;
  a.sourceinfo = info;
  return track_of(std::move(id), trigger, delay, a);
}

// A control track whose grandMA command lasts `length`.
Track timed(std::string id, Trigger trigger, Duration delay, Duration length) {
  return track_of(std::move(id), trigger, delay,
                  ControlTrack{"", GrandMa{GrandMaCustomDuration{"a", "b", length}}});
}

Track at_marker(std::string id, std::uint32_t marker, Duration delay) {
  Track t = track_of(std::move(id), Trigger::AtMarker, delay, GoTrack{});
  t.marker = marker;
  return t;
}

Cue cue_of(std::vector<Track> tracks) {
  Cue cue;
  cue.id = "cue";
  cue.tracks = std::move(tracks);
  return cue;
}

// A plays from 1 to 11 s, B starts 2 s after that end at 13 s, and C starts 0.5 s after B's start
// at 13.5 s. The cue lasts until its latest end, B's 18 s, not until C's 14.5 s.
TEST(TrackTiming, TracksChainOnThePreviousTrack) {
  const Cue cue = cue_of({audio("A", Trigger::ImmediateWithDelay, sec(1), sec(10)),
                          timed("B", Trigger::AfterPreviousWithDelay, sec(2), sec(5)),
                          timed("C", Trigger::WithPreviousWithDelay, sec(0.5), sec(1))});
  const FakePlayback playback;
  EXPECT_EQ(track_start(cue, "A", playback), sec(1));
  EXPECT_EQ(track_start(cue, "B", playback), sec(13));
  EXPECT_EQ(track_start(cue, "C", playback), sec(13.5));
  EXPECT_EQ(calculate_length(cue, playback), sec(18));
  EXPECT_EQ(track_start(cue, "nope", playback), std::nullopt);
  EXPECT_TRUE(unresolved_marker_tracks(cue).empty());
}

// With no track before it, both triggers are left with the delay alone.
TEST(TrackTiming, FirstTrackChainsOnAZeroStartOfZeroLength) {
  const FakePlayback playback;
  for (Trigger trigger : {Trigger::WithPreviousWithDelay, Trigger::AfterPreviousWithDelay}) {
    const Cue cue = cue_of({timed("A", trigger, sec(3), sec(1))});
    EXPECT_EQ(track_start(cue, "A", playback), sec(3));
  }
}

TEST(TrackTiming, LaterTracksThatEndEarlierDoNotShortenTheCue) {
  const Cue cue = cue_of({timed("A", Trigger::ImmediateWithDelay, {}, sec(10)),
                          timed("B", Trigger::ImmediateWithDelay, sec(1), sec(2))});
  EXPECT_EQ(calculate_length(cue, FakePlayback{}), sec(10));
  EXPECT_EQ(calculate_length(cue_of({}), FakePlayback{}), Duration());
}

// start_of_d is empty where the marker lies outside the played part, so that D has nothing to
// start from.
struct MarkerCase {
  Duration position;
  bool analysed;
  std::optional<Duration> start_of_d;
};

void PrintTo(const MarkerCase& c, std::ostream* os) {
  *os << "marker at " << c.position.as_seconds_f64() << " s" << (c.analysed ? "" : ", unanalysed");
}

class MarkerWindow : public ::testing::TestWithParam<MarkerCase> {};

// Track A starts at 2 s, trimmed from 10 s, playing 20 s when analysed; D
// starts 1 s after marker 5.
TEST_P(MarkerWindow, RegistersMarkersInsideThePlayedPart) {
  Track a = audio("A", Trigger::ImmediateWithDelay, sec(2), sec(20), sec(10));
  if (!GetParam().analysed) a.audio()->sourceinfo.reset();
  a.audio()->markers = {{5, GetParam().position}};
  const Cue cue = cue_of({a, at_marker("D", 5, sec(1))});
  const FakePlayback playback;
  EXPECT_EQ(track_start(cue, "D", playback), GetParam().start_of_d);
  const bool unresolved = !GetParam().start_of_d.has_value();
  EXPECT_EQ(unresolved_marker_tracks(cue),
            unresolved ? std::vector<std::string>{"D"} : std::vector<std::string>{});
}

// D starts at 2 + (position - 10) + 1 s, so a marker at 15 s gives 8 s. Both ends of the played
// part, 10 and 30 s, belong to it, and 1 ns past the end is outside. Without analysis the end is
// unknown and 500 s gives 493 s, while the start still holds and 9 s fails.
INSTANTIATE_TEST_SUITE_P(
    Positions, MarkerWindow,
    ::testing::Values(MarkerCase{sec(15), true, sec(8)}, MarkerCase{sec(10), true, sec(3)},
                      MarkerCase{sec(30), true, sec(23)}, MarkerCase{sec(9), true, std::nullopt},
                      MarkerCase{sec(31), true, std::nullopt},
                      MarkerCase{sec(30.000000001), true, std::nullopt},
                      MarkerCase{sec(31), false, sec(24)}, MarkerCase{sec(500), false, sec(493)},
                      MarkerCase{sec(9), false, std::nullopt}));

// B waits for A's start plus a length of zero plus its own delay: 2 + 0 + 1 = 3 s.
TEST(TrackTiming, UnanalysedAudioHasNoLengthForTheNextTrack) {
  Track a = audio("A", Trigger::ImmediateWithDelay, sec(2), sec(20), sec(10));
  a.audio()->sourceinfo.reset();
  const Cue cue = cue_of({a, timed("B", Trigger::AfterPreviousWithDelay, sec(1), sec(1))});
  EXPECT_EQ(get_length(a), Duration());
  EXPECT_EQ(track_start(cue, "B", FakePlayback{}), sec(3));
}

TEST(TrackTiming, UnresolvedMarkersAreLeftOutOfBothWalks) {
  Track marked = audio("M", Trigger::ImmediateWithDelay, {}, sec(10));
  marked.audio()->markers = {{5, sec(4)}};
  Track gated = marked;
  gated.tags = {{"off-tag", true}};

  struct Case {
    const char* what;
    Cue cue;
    bool unresolved_in_tag_free_walk;
  };
  // A marker counts once the walk has passed its track, so a later track's marker is still unknown
  // when D is reached. unresolved_marker_tracks takes no playback and cannot test tags, so it
  // accepts the gated track's marker that track_start refuses.
  const std::vector<Case> cases = {
      {"marker of a later track", cue_of({at_marker("D", 5, sec(1)), marked}), true},
      {"deleted marker", cue_of({marked, at_marker("D", 99, sec(1))}), true},
      {"marker of a track whose tags fail", cue_of({gated, at_marker("D", 5, sec(1))}), false},
  };
  FakePlayback playback;
  playback.tags["off-tag"] = false;
  for (const Case& c : cases) {
    EXPECT_EQ(track_start(c.cue, "D", playback), std::nullopt) << c.what;
    const auto unresolved = unresolved_marker_tracks(c.cue);
    EXPECT_EQ(std::count(unresolved.begin(), unresolved.end(), "D"),
              c.unresolved_in_tag_free_walk ? 1 : 0)
        << c.what;
  }
  // The deleted-marker track adds nothing to the length; M ends at 10 s.
  EXPECT_EQ(calculate_length(cases[1].cue, playback), sec(10));
}

// D does not become a link in the chain, so E follows A's end: 1 + 10 = 11 s.
TEST(TrackTiming, TrackAfterAnUnresolvedOneChainsOnTheTrackBeforeIt) {
  const Cue cue =
      cue_of({timed("A", Trigger::ImmediateWithDelay, sec(1), sec(10)), at_marker("D", 99, sec(0)),
              timed("E", Trigger::AfterPreviousWithDelay, {}, sec(2))});
  EXPECT_EQ(track_start(cue, "E", FakePlayback{}), sec(11));
  EXPECT_EQ(unresolved_marker_tracks(cue), std::vector<std::string>{"D"});
}

TEST(TrackTiming, TracksWhoseTagConditionsFailAreSkipped) {
  Track b = timed("B", Trigger::AfterPreviousWithDelay, {}, sec(100));
  // The first condition holds, but missing-tag is not in the map and so fails even a required
  // false; one failed condition is enough to skip the track. C then follows A at 10 s, and B's 100
  // s do not count.
  b.tags = {{"live", true}, {"missing-tag", false}};
  const Cue cue = cue_of({timed("A", Trigger::ImmediateWithDelay, {}, sec(10)), b,
                          timed("C", Trigger::AfterPreviousWithDelay, {}, sec(1))});
  FakePlayback playback;
  playback.tags["live"] = true;
  EXPECT_EQ(track_start(cue, "B", playback), std::nullopt);
  EXPECT_EQ(track_start(cue, "C", playback), sec(10));
  EXPECT_EQ(calculate_length(cue, playback), sec(11));
}

TEST(TrackTiming, RowLengthIsThePlayingLengthWhilePlaying) {
  Cue cue = cue_of({timed("A", Trigger::ImmediateWithDelay, {}, sec(10))});
  FakePlayback playback;
  EXPECT_EQ(row_display_length(cue, playback), sec(10));
  playback.playing_cue = "cue";
  playback.playing_length = sec(42);
  EXPECT_EQ(row_display_length(cue, playback), sec(42));
}

// A start at the maximum plus a length and a further delay would overflow; the sums must stay at
// the maximum instead of wrapping to a small time.
TEST(TrackTiming, DelaysNearTheRangeEndSaturate) {
  const Cue cue = cue_of({timed("A", Trigger::ImmediateWithDelay, Duration::max(), sec(10)),
                          timed("B", Trigger::AfterPreviousWithDelay, Duration::max(), {})});
  EXPECT_EQ(track_start(cue, "B", FakePlayback{}), Duration::max());
  EXPECT_EQ(calculate_length(cue, FakePlayback{}), Duration::max());
}

TEST(TrackLength, FollowsTheTrackKind) {
  Track trimmed = audio("A", Trigger::ImmediateWithDelay, {}, sec(1.5), sec(0.5));
  EXPECT_EQ(trimmed.audio()->sourceinfo->frames, 2000u);
  // 96000 frames at 48 kHz are still 2 s, so after the 0.5 s trim the length stays 1.5 s.
  trimmed.audio()->sourceinfo->frames = 96'000;
  trimmed.audio()->sourceinfo->samplerate = 48'000;
  EXPECT_EQ(get_length(trimmed), sec(1.5));
  // An end before the start gives zero, not a wrapped length; the later end of 1.75 s gives 1.75 -
  // 0.5 = 1.25 s.
  trimmed.audio()->end = sec(0.25);
  EXPECT_EQ(get_length(trimmed), Duration());
  trimmed.audio()->end = sec(1.75);
  EXPECT_EQ(get_length(trimmed), sec(1.25));
  // The end is cleared so that the length depends on the file again; a sample rate of 0 must then
  // give zero, not a division by it.
  trimmed.audio()->end = {};
  trimmed.audio()->sourceinfo->samplerate = 0;
  EXPECT_EQ(get_length(trimmed), Duration());

  EXPECT_EQ(get_length(timed("C", Trigger::ImmediateWithDelay, {}, sec(4))), sec(4));
  const Track custom = track_of("C", Trigger::ImmediateWithDelay, {},
                                ControlTrack{"", GrandMa{GrandMaCustom{"Go"}}});
  EXPECT_EQ(get_length(custom), Duration());
  EXPECT_EQ(get_length(track_of("C", Trigger::ImmediateWithDelay, {}, ControlTrack{})), Duration());
  EXPECT_EQ(get_length(track_of("G", Trigger::ImmediateWithDelay, {}, GoTrack{})), Duration());
}

TEST(Markers, NextIdFollowsTheLargestAndInsertRenumbers) {
  Track a = audio("A", Trigger::ImmediateWithDelay, {}, sec(1));
  a.audio()->markers = {{3, sec(0.1)}};
  Track b = audio("B", Trigger::ImmediateWithDelay, {}, sec(1));
  b.audio()->markers = {{7, sec(0.2)}};
  Cue cue = cue_of({a, timed("C", Trigger::ImmediateWithDelay, {}, {}), b});
  EXPECT_EQ(next_marker_id(cue_of({})), 1u);
  EXPECT_EQ(next_marker_id(cue), 8u);

  Track pasted = audio("P", Trigger::ImmediateWithDelay, {}, sec(1));
  // New ids follow the list order, neither the old ids nor the positions, and start after the
  // cue's largest: 3, 1, 7 become 8, 9, 10. Kept as they were, 3 and 7 would clash with the
  // markers of A and B.
  pasted.audio()->markers = {{3, sec(0.3)}, {1, sec(0.1)}, {7, sec(0.2)}};
  insert_track(cue, 1, pasted);
  ASSERT_EQ(cue.tracks.size(), 4u);
  EXPECT_EQ(cue.tracks[1].id, "P");
  EXPECT_EQ(cue.tracks[2].id, "C");
  const auto& markers = cue.tracks[1].audio()->markers;
  EXPECT_EQ((std::vector<std::uint32_t>{markers[0].id, markers[1].id, markers[2].id}),
            (std::vector<std::uint32_t>{8, 9, 10}));
  EXPECT_EQ(markers[0].position, sec(0.3));
  EXPECT_EQ(next_marker_id(cue), 11u);

  insert_track(cue, 99, timed("Z", Trigger::ImmediateWithDelay, {}, {}));
  EXPECT_EQ(cue.tracks.back().id, "Z");
}

TEST(Markers, NextIdStaysAtTheLargestInsteadOfWrapping) {
  Track a = audio("A", Trigger::ImmediateWithDelay, {}, sec(1));
  a.audio()->markers = {{std::numeric_limits<std::uint32_t>::max(), sec(0.1)}};
  EXPECT_EQ(next_marker_id(cue_of({a})), std::numeric_limits<std::uint32_t>::max());
}

// 2/3 s rounds up in its last digit. A rate of 0 gives zero whatever the frame count, and the
// largest count at 1 Hz ends at Duration::max().
TEST(FramesToDuration, RoundsToTheNearestNanosecond) {
  EXPECT_EQ(frames_to_duration(44'100, 44'100), sec(1));
  EXPECT_EQ(frames_to_duration(1, 3), Duration(0, 333'333'333));
  EXPECT_EQ(frames_to_duration(2, 3), Duration(0, 666'666'667));
  EXPECT_EQ(frames_to_duration(123, 0), Duration());
  EXPECT_EQ(frames_to_duration(std::numeric_limits<std::uint64_t>::max(), 0), Duration());
  EXPECT_EQ(frames_to_duration(std::numeric_limits<std::uint64_t>::max(), 1), Duration::max());
}

std::vector<Track> three_tracks() {
  return {timed("a", Trigger::ImmediateWithDelay, {}, {}),
          timed("b", Trigger::ImmediateWithDelay, {}, {}),
          timed("c", Trigger::ImmediateWithDelay, {}, {})};
}

std::string order_of(const std::vector<Track>& tracks) {
  std::string order;
  for (const Track& t : tracks) order += t.id;
  return order;
}

TEST(Shuffle, EveryOrderOfThreeTracksIsAboutEquallyLikely) {
  constexpr int kRuns = 6000;
  // The fixed seed feeds the same random numbers to the 6000 shuffles on each run, so the result
  // does not vary by chance.
  std::mt19937_64 generator(20261213);
  std::map<std::string, int> counts;
  for (int i = 0; i < kRuns; ++i) {
    std::vector<Track> tracks = three_tracks();
    shuffle_tracks(tracks, generator);
    ++counts[order_of(tracks)];
  }
  // An order that never came up would be absent from counts and add nothing to the sum, so all six
  // must be present first. With 1000 expected for each, a count of 1050 adds 50 * 50 / 1000 = 2.5.
  ASSERT_EQ(counts.size(), 6u);
  const double expected = kRuns / 6.0;
  double chi_square = 0.0;
  for (const auto& [order, count] : counts) {
    chi_square += (count - expected) * (count - expected) / expected;
  }
  // 5 degrees of freedom: 20.5 is the 0.1 % tail, so this only catches bias.
  EXPECT_LT(chi_square, 25.0);
}

// This overload picks its own seed, so the check must hold for any. The chance that 200 fair
// shuffles miss one of the six orders is about 6 * (5/6)^200, below 1e-15.
TEST(Shuffle, OsSeededShuffleKeepsEveryTrack) {
  std::set<std::string> seen_orders;
  for (int i = 0; i < 200; ++i) {
    std::vector<Track> tracks = three_tracks();
    shuffle_tracks(tracks);
    std::string order = order_of(tracks);
    std::string sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "abc");
    seen_orders.insert(order);
  }
  EXPECT_EQ(seen_orders.size(), 6u);
  std::vector<Track> none;
  shuffle_tracks(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qv::model
