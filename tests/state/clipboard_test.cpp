/*
 * Checks what survives a copy and paste, and how a drop of mixed files is split up. Pasting hands
 * out a fresh value each time and leaves the stored item as it was copied, so one copy can be
 * pasted repeatedly. The drop test writes real project files into folder_, passes them through
 * take_project_file, and then reads three results: the returned paths, the import state and the
 * store's notifications.
 */
#include "state/clipboard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "project/project_file.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using testing::StoreTest;

class Clipboard : public StoreTest {
 protected:
  static model::GoTrack go_to(std::string target) {
    model::GoTrack go;
    go.target = std::move(target);
    return go;
  }
  ClipboardStore& clipboard() { return store_->clipboard_store; }

  // A cue that was played, with a go track on itself, one on another cue,
  // and an audio track being analysed.
  static model::Cue played_cue() {
    model::Cue c = cue("orig");
    // The played mark and both analysing counts describe the original's running state. They are
    // set here so that the paste test can see them cleared.
    c.finished = true;
    c.analyzing = 2;
    model::AudioTrack audio;
    audio.analyzing = 1;
    c.tracks.push_back(track("t-audio", audio));
    c.tracks.push_back(track("t-self", go_to("orig")));
    c.tracks.push_back(track("t-other", go_to("elsewhere")));
    return c;
  }
};

TEST_F(Clipboard, PastingACueTwiceGivesFreshIdsAndRetargetsSelfGoTracks) {
  clipboard().copy_item(played_cue());
  auto first = clipboard().paste_item();
  auto second = clipboard().paste_item();
  ASSERT_TRUE(first && second);
  const auto& a = std::get<model::Cue>(*first);
  const auto& b = std::get<model::Cue>(*second);

  // A set drops duplicates, so its size proves that the ids differ: the original and two pastes
  // make 3.
  std::set<std::string> ids{"orig", a.id, b.id};
  EXPECT_EQ(ids.size(), 3u);
  std::set<std::string> track_ids{"t-audio", "t-self", "t-other"};
  for (const auto* c : {&a, &b}) {
    for (const auto& t : c->tracks) track_ids.insert(t.id);
    EXPECT_FALSE(c->finished);
    EXPECT_EQ(c->analyzing, 0u);
    EXPECT_EQ(c->tracks[0].audio()->analyzing, 0u);
    // A go track aimed at its own cue follows the copy to the new id; without that, the pasted cue
    // would jump to the original. A target outside the cue stays as it is.
    EXPECT_EQ(std::get<model::GoTrack>(c->tracks[1].kind).target, c->id);
    EXPECT_EQ(std::get<model::GoTrack>(c->tracks[2].kind).target, "elsewhere");
  }
  // Three original tracks plus three from each of the two pastes make 9; a single reused id would
  // give fewer.
  EXPECT_EQ(track_ids.size(), 9u);
  EXPECT_EQ(std::get<model::Cue>(*clipboard().item.peek()), played_cue()) << "item kept as copied";
}

TEST_F(Clipboard, PastedTrackGetsANewIdAndKeepsItsGoTarget) {
  clipboard().copy_item(track("t", go_to("orig")));
  auto pasted = clipboard().paste_item();
  const auto& t = std::get<model::Track>(*pasted);
  EXPECT_NE(t.id, "t");
  EXPECT_EQ(t.id.size(), 36u);
  // The same target would be rewritten inside a pasted copy of cue "orig". A track copied alone
  // brings no cue with it, so there is no new id to point to.
  EXPECT_EQ(std::get<model::GoTrack>(t.kind).target, "orig");
}

TEST_F(Clipboard, EnvelopeAndEqPasteUnchangedAndNoneEmptiesTheClipboard) {
  const model::VolumeAutomation points{{{1.0f, -6.0f}}};
  clipboard().copy_item(points);
  EXPECT_EQ(std::get<model::VolumeAutomation>(*clipboard().paste_item()), points);
  clipboard().copy_item(model::Equalizer{.enabled = false, .bands = {}});
  EXPECT_FALSE(std::get<model::Equalizer>(*clipboard().paste_item()).enabled);
  clipboard().copy_item(std::nullopt);
  EXPECT_FALSE(clipboard().paste_item());
}

TEST_F(Clipboard, DropLoadsTheFirstProjectIgnoresTheSecondAndReturnsTheAudio) {
  model::Project first;
  first.cues.push_back(cue("from-first"));
  ASSERT_TRUE(project::save_project(first, folder_ / "One.QVPROJECT"));
  ASSERT_TRUE(project::save_project(model::Project{}, folder_ / "two.qvproject"));
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // drop reads it.
  std::ofstream(folder_ / "broken.qvproject") << "not a project";

  ImportStore import;
  // The order matters. The broken project comes first and costs an error, but does not use up the
  // import, so One.QVPROJECT is taken next despite its upper-case extension. two.qvproject is then
  // left out without a second error, and the audio paths keep their dropped order.
  const std::vector<std::filesystem::path> dropped = {
      folder_ / "broken.qvproject", folder_ / "song.wav", folder_ / "One.QVPROJECT",
      folder_ / "two.qvproject", folder_ / "bed.flac"};
  auto rest = import.take_project_file(dropped, *store_);

  EXPECT_EQ(rest, (std::vector<std::filesystem::path>{folder_ / "song.wav", folder_ / "bed.flac"}));
  ASSERT_TRUE(import.import_project.peek());
  EXPECT_EQ(import.import_project.peek()->path, folder_ / "One.QVPROJECT");
  EXPECT_EQ(import.import_project.peek()->project.cues.at(0).id, "from-first");
  const auto& notes = store_->notifications.peek();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, NotificationLevel::error);
  EXPECT_TRUE(notes[0].message.starts_with("Failed to load project for import: "))
      << notes[0].message;

  import.close();
  EXPECT_FALSE(import.import_project.peek());
  EXPECT_FALSE(import.multitrack_files.peek());
}

}  // namespace
}  // namespace qv::state
