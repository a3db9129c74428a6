/*
 * Checks how file paths become cues and tracks in the project, and which relink messages go out
 * for them. The calls under test write to the store's project and send AudioTrackPathInfo messages
 * on its channel. The tests then read the cues back through peek() and drain the channel with
 * relinks(). Because messages stay queued until drained, a count taken late in a test covers every
 * call since the last drain.
 */
#include "state/cues_from_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "store_fixture.h"

namespace qv::state {
namespace {

class CuesFromFiles : public testing::StoreTest {
 protected:
  // Empties the channel and keeps the path messages; messages of other kinds are taken out and
  // dropped on the way.
  std::vector<comms::AudioTrackPathInfo> relinks() {
    std::vector<comms::AudioTrackPathInfo> out;
    while (auto m = store_->comms_rx->try_recv()) {
      if (auto* info = std::get_if<comms::AudioTrackPathInfo>(&*m)) out.push_back(*info);
    }
    return out;
  }
  std::vector<std::string> cue_names() const {
    std::vector<std::string> names;
    for (const auto& c : store_->project.peek().cues) names.push_back(c.name);
    return names;
  }
};

TEST_F(CuesFromFiles, OneCuePerFileAfterTheActiveGroup) {
  set_cues({cue("g1", "G"), cue("other"), cue("g2", "G"), cue("last")});
  store_->active_group.set("G");
  // Seven paths give five cues. "/show/" has no file name and "\xFF" is not valid UTF-8, so
  // neither makes a cue. A name loses just its last extension ("d.e.flac" gives "d.e"), and the
  // leading dot of ".intro" does not count as one.
  const std::vector<std::filesystem::path> paths{"/show/a.wav", "/show/b.txt",    "/show/c.mp3",
                                                 "/show/",      "/show/\xFF.wav", "/show/d.e.flac",
                                                 "/show/.intro"};
  add_cue_per_file(*store_, paths);

  EXPECT_EQ(cue_names(), (std::vector<std::string>{"g1", "other", "g2", "a", "b", "c", "d.e",
                                                   ".intro", "last"}));
  const auto& cues = store_->project.peek().cues;
  // The new cues follow g2, the last member of G, so they take indices 3 to 7 and push "last" to
  // 8.
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(cues[i].group, "G") << cues[i].name;
  EXPECT_EQ(cues[3].tracks.size(), 1u);
  EXPECT_TRUE(cues[4].tracks.empty()) << "b.txt is no audio file";
  EXPECT_EQ(cues[5].tracks.size(), 1u);
  EXPECT_TRUE(cues[7].tracks.empty());

  const auto sent = relinks();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/show/a.wav");
  EXPECT_EQ(sent[0].cue_id, cues[3].id);
  EXPECT_FALSE(sent[0].no_import_defaults) << "the import settings apply";
  EXPECT_EQ(sent[2].path, "/show/d.e.flac");
}

TEST_F(CuesFromFiles, OneCueHoldingAllFiles) {
  add_cue_with_files(*store_, {});
  EXPECT_TRUE(store_->project.peek().cues.empty());

  const std::vector<std::filesystem::path> paths{"/s/x.wav", "/s/y.flac", "/s/z.mp3"};
  add_cue_with_files(*store_, paths);
  ASSERT_EQ(store_->project.peek().cues.size(), 1u);
  const model::Cue& c = store_->project.peek().cues[0];
  EXPECT_EQ(c.name, "New cue");
  EXPECT_EQ(track_ids().size(), 3u);
  std::vector<std::string> names;
  for (const auto& t : c.tracks) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(CuesFromFiles, MultitrackNamesAndRouting) {
  const std::vector<MultitrackEntry> entries{{"/s/kick.wav", "out-a", "Drums"},
                                             {"/s/bass.wav", "out-b", "Bass"}};
  struct Case {
    std::string name;
    std::string expected;
  };
  // A name of nothing but blanks falls back to the default, while a real name keeps its outer
  // spaces.
  const Case cases[] = {{"  ", "New cue"}, {"", "New cue"}, {" Band ", " Band "}};
  for (const Case& c : cases) {
    set_cues({});
    add_multitrack_cue(*store_, entries, c.name, 0.5);
    ASSERT_EQ(store_->project.peek().cues.size(), 1u);
    EXPECT_EQ(store_->project.peek().cues[0].name, c.expected) << "'" << c.name << "'";
  }
  add_multitrack_cue(*store_, {}, "Nothing", 1.0);
  EXPECT_EQ(store_->project.peek().cues.size(), 1u);

  const auto& tracks = store_->project.peek().cues[0].tracks;
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1].audio()->output, "out-b");
  EXPECT_EQ(tracks[1].audio()->outputname, "Bass");
  EXPECT_EQ(tracks[1].audio()->volume, 0.5);
  const auto sent = relinks();
  // Three rounds of two entries, not drained in between, make six messages; the call without
  // entries adds none.
  ASSERT_EQ(sent.size(), 6u);
  for (const auto& r : sent) EXPECT_TRUE(r.no_import_defaults) << r.path;

  // Index 1 is past the single cue and adds nothing; index 0 brings its two tracks to four.
  add_multitrack_tracks(*store_, 1, entries, 1.0);
  add_multitrack_tracks(*store_, 0, entries, 1.0);
  EXPECT_EQ(store_->project.peek().cues[0].tracks.size(), 4u);
}

TEST_F(CuesFromFiles, MultitrackVolumeFromDecibels) {
  // The formula would give 0.001 at -60 dB, but from there down the volume is exactly 0. At -59.9
  // the formula holds again.
  EXPECT_EQ(multitrack_volume(-60.0), 0.0);
  EXPECT_EQ(multitrack_volume(-90.0), 0.0);
  EXPECT_DOUBLE_EQ(multitrack_volume(0.0), 1.0);
  EXPECT_NEAR(multitrack_volume(-6.0), 0.501187, 1e-6);
  EXPECT_NEAR(multitrack_volume(-59.9), std::pow(10.0, -59.9 / 20.0), 1e-12);
}

}  // namespace
}  // namespace qv::state
