/*
 * Checks how cues from another project enter the store: where they land, how they are numbered and
 * what happens to the selection. An import writes the cues to the store's project and queues a
 * relink for each audio track, which relinks() then drains. Sources that fail to load must leave
 * an error notification and an untouched project.
 */
#include "state/import_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "store_fixture.h"

namespace qv::state {
namespace {

class ImportStore : public testing::StoreTest {
 protected:
  // Takes messages until the queue is empty, keeping the relinks in the order sent and dropping
  // other messages.
  std::vector<comms::AudioTrackPathInfo> relinks() {
    std::vector<comms::AudioTrackPathInfo> out;
    while (auto m = store_->comms_rx->try_recv()) {
      if (auto* info = std::get_if<comms::AudioTrackPathInfo>(&*m)) out.push_back(*info);
    }
    return out;
  }
};

TEST_F(ImportStore, ImportsAfterTheActiveGroupQueuesRelinksAndClearsOnlyTheMultiSelection) {
  set_cues({cue("g1", "G"), cue("other"), cue("last")});
  store_->active_group.set("G");
  store_->project.update([](model::Project& p) { p.highest_cue_number = 7; });
  store_->selected_cue.set(2);
  store_->multi_selected.set({1, 2});

  model::Project source;
  model::Cue a = cue("a");
  a.tracks = {track("t1"), track("t2")};
  model::Cue b = cue("b");
  b.tracks = {track("t3", model::GoTrack{}), track("t4")};
  source.cues = {a, b};
  for (auto* c : {&source.cues[0], &source.cues[1]}) {
    for (auto& t : c->tracks) {
      if (auto* audio = t.audio()) audio->path = "audio/" + t.id + ".wav";
    }
  }

  // The source has two cues, so pick 5 matches nothing, and picks 1 then 0 still land in source
  // order: a, then b. They follow g1 at index 0, which moves "last" from 2 to 4.
  import_cues(*store_,
              {.source = source, .source_path = "/Shows/Gala/show.qvproject", .picks = {1, 0, 5}});

  EXPECT_TRUE(store_->multi_selected.peek().empty());
  // The selection is an index and is not shifted: 2 was "last" and is now "b".
  EXPECT_EQ(store_->selected_cue.peek(), 2u);
  const auto& cues = store_->project.peek().cues;
  ASSERT_EQ(cues.size(), 5u);
  EXPECT_EQ(cues[1].name, "a");
  EXPECT_EQ(cues[2].name, "b");
  EXPECT_EQ(cues[4].id, "last");
  EXPECT_EQ(cues[1].number, 8u);
  EXPECT_EQ(cues[2].number, 9u);
  EXPECT_EQ(cues[2].group, "G");

  const auto sent = relinks();
  ASSERT_EQ(sent.size(), 3u);
  // Cue and track indexes; {2, 0} is absent because t3 is a go track without an audio path.
  const std::vector<std::pair<std::size_t, std::size_t>> order{{1, 0}, {1, 1}, {2, 1}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto [c, t] = order[i];
    EXPECT_EQ(sent[i], (comms::AudioTrackPathInfo{.cue_id = cues[c].id,
                                                  .track_id = cues[c].tracks[t].id,
                                                  .path = cues[c].tracks[t].audio()->path,
                                                  .no_import_defaults = true}))
        << i;
  }
  // The relative path is resolved against the folder of source_path.
  EXPECT_EQ(sent[0].path, "/Shows/Gala/audio/t1.wav");
}

TEST_F(ImportStore, ASourceThatFailsToLoadIsReportedAndChangesNothing) {
  set_cues({cue("keep")});
  const model::Project before = store_->project.peek();
  const std::filesystem::path broken = folder_ / "broken.qvproject";
  std::ofstream(broken) << "<project><cues>";

  EXPECT_EQ(load_import_source(*store_, broken), std::nullopt);
  EXPECT_EQ(load_import_source(*store_, folder_ / "absent.qvproject"), std::nullopt);
  EXPECT_EQ(store_->project.peek(), before);
  const auto& notes = store_->notifications.peek();
  ASSERT_EQ(notes.size(), 2u);
  for (const auto& n : notes) {
    EXPECT_EQ(n.level, NotificationLevel::error);
    EXPECT_TRUE(n.message.starts_with("Failed to open project: ")) << n.message;
    EXPECT_GT(n.message.size(), std::string("Failed to open project: ").size());
  }
}

}  // namespace
}  // namespace qv::state
