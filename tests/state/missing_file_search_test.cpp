/*
 * Drives the search for missing audio files with a scripted locate dialog and real files in a
 * temporary folder. The search asks for one missing file, relinks what it can from the answer, and
 * starts over with what is still missing until nothing is left or the dialog is closed. Each
 * relink goes through a callback that records it and writes the new path into the store, which is
 * what lets the following pass move on. Other tests hold the dialog open or make it throw, to
 * check the flag that keeps two searches from running together.
 */
#include "state/missing_file_search.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "runtime/notifier.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

namespace fs = std::filesystem;

// Answers the locate dialog from a script; closing it when the script runs out.
class ScriptedDialog : public OpenFileDialog {
 public:
  runtime::Task<std::optional<fs::path>> pick_file(std::string title,
                                                   std::optional<fs::path> start_folder,
                                                   FileFilter filter) override {
    // The arguments are recorded before any wait, so a test can take a new entry in titles as the
    // sign that the dialog is open.
    titles.push_back(std::move(title));
    starts.push_back(std::move(start_folder));
    filters.push_back(std::move(filter));
    // Read once per call: clearing hold while a dialog waits frees nothing, the gate has to be
    // notified as well.
    if (hold) (void)co_await gate.notified();
    if (fail) throw std::runtime_error("the dialog went away");
    // A script that has run out and a nullopt in the script both look like a closed dialog.
    if (answers.empty()) co_return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    co_return answer;
  }

  std::deque<std::optional<fs::path>> answers;
  std::vector<std::string> titles;
  std::vector<std::optional<fs::path>> starts;
  std::vector<FileFilter> filters;
  bool hold = false;
  bool fail = false;
  runtime::Notifier gate;
};

class MissingFileSearch : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Relinks store the path as the real relink does, so the next pass sees it.
    links_.emplace(MissingFileLinks{store_, pool_, dialog_, [this](comms::AudioTrackPathInfo r) {
                                      relinks_.push_back(r);
                                      store_->project.update([&](model::Project& p) {
                                        for (auto& c : p.cues) {
                                          for (auto& t : c.tracks) {
                                            // Both ids must match, as track ids need only differ
                                            // within their cue here.
                                            if (c.id == r.cue_id && t.id == r.track_id) {
                                              t.audio()->path = r.path;
                                            }
                                          }
                                        }
                                      });
                                    }});
  }

  // Creates the file and its parent folders below the test folder and returns the full path, since
  // the search looks for files on disk.
  fs::path touch(const fs::path& relative) {
    const fs::path path = folder_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }
  // One cue "c" with an audio track "t<i>" per stored path.
  void set_tracks(const std::vector<std::string>& paths) {
    model::Cue c = cue("c");
    for (std::size_t i = 0; i < paths.size(); ++i) {
      model::AudioTrack audio;
      audio.path = paths[i];
      c.tracks.push_back(track("t" + std::to_string(i), audio));
    }
    set_cues({c});
  }
  // Looks in cue 0, the one cue that set_tracks makes.
  std::string path_of(std::size_t track) const { return track_at(0, track).audio()->path; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& n : store_->notifications.peek()) out.push_back(n.message);
    return out;
  }
  // Runs the search to its end, so with a held dialog it suits only a search that returns before
  // asking.
  void search() { run(find_missing_files(*links_)); }

  runtime::BlockingPool pool_{2};
  ScriptedDialog dialog_;
  std::vector<comms::AudioTrackPathInfo> relinks_;
  // Declared after the pool and the dialog it uses, so it is destroyed before them.
  std::optional<MissingFileLinks> links_;
};

TEST_F(MissingFileSearch, NothingMissingSaysSoWithoutADialog) {
  // The track with an empty path does not count as missing.
  set_tracks({touch("a.wav").string(), ""});
  search();
  EXPECT_TRUE(dialog_.titles.empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{"No missing files"}));
  EXPECT_EQ(store_->notifications.peek()[0].level, NotificationLevel::info);
  EXPECT_FALSE(missing_file_search_running());
}

TEST_F(MissingFileSearch, RelocatesTheWorkedExampleAndAsksAgainForTheRest) {
  // The picked path and the stored one share the tail Audio/Act1/intro.wav when case is ignored,
  // so /Volumes/Show has moved to Users/op/Backup in the test folder. Applied to the second track,
  // that gives Backup/Audio/Act2/finale.wav, which exists. Had "audio" and "Audio" counted as
  // different, the candidate would have been Backup/audio/Act2/finale.wav.
  const fs::path picked = touch("Users/op/Backup/audio/Act1/intro.wav");
  const fs::path finale = touch("Users/op/Backup/Audio/Act2/finale.wav");
  touch("Users/op/Backup/x.wav");  // not under the moved prefix
  set_tracks({"/Volumes/Show/Audio/Act1/intro.wav", "/Volumes/Show/Audio/Act2/finale.wav",
              "/Volumes/Other/x.wav"});
  // One answer for two dialogs: the second, for x.wav, finds the script empty and ends the search.
  dialog_.answers = {picked};
  search();

  EXPECT_EQ(path_of(0), picked.string());
  EXPECT_EQ(path_of(1), finale.string());
  EXPECT_EQ(path_of(2), "/Volumes/Other/x.wav");
  EXPECT_EQ(dialog_.titles, (std::vector<std::string>{"Locate \"intro.wav\"", "Locate \"x.wav\""}));
  EXPECT_EQ(dialog_.starts[0], std::nullopt);
  // The second dialog opens in the folder of the previous pick.
  EXPECT_EQ(dialog_.starts[1], picked.parent_path());
  EXPECT_EQ(dialog_.filters[0].name, "Audio");
  EXPECT_EQ(dialog_.filters[0].extensions,
            (std::vector<std::string>{"flac", "mp3", "mp2", "wav", "ogg", "aiff", "caf", "mp4",
                                      "m4a", "mkv", "webm", "wma", "asf"}));
  ASSERT_EQ(relinks_.size(), 2u);
  EXPECT_EQ(
      relinks_[0],
      (comms::AudioTrackPathInfo{
          .cue_id = "c", .track_id = "t0", .path = picked.string(), .no_import_defaults = true}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Relocated 2 audio file(s)"}));
}

TEST_F(MissingFileSearch, OnePickRelinksEveryTrackOnThatPath) {
  const fs::path picked = touch("new/Show/a.wav");
  set_tracks({"/old/Show/a.wav", "/old/Show/a.wav"});
  dialog_.answers = {picked};
  search();
  EXPECT_EQ(path_of(0), picked.string());
  EXPECT_EQ(path_of(1), picked.string());
  EXPECT_EQ(dialog_.titles.size(), 1u);
  // The count is of tracks relinked, not of files: two tracks share one file here.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Relocated 2 audio file(s)"}));
}

TEST_F(MissingFileSearch, BackslashPathsFollowAPickedPath) {
  const fs::path picked = touch("Stick/Show/Audio/a.wav");
  const fs::path other = touch("Stick/Show/Audio/b.wav");
  // The shared tail is Show/Audio/a.wav, so "D:" maps to the Stick folder. The second path follows
  // although its drive letter is lower case, and the title shows that names are split at
  // backslashes too.
  set_tracks({"D:\\Show\\Audio\\a.wav", "d:\\Show\\Audio\\b.wav"});
  dialog_.answers = {picked};
  search();
  EXPECT_EQ(dialog_.titles[0], "Locate \"a.wav\"");
  EXPECT_EQ(path_of(1), other.string());
  EXPECT_EQ(messages(), (std::vector<std::string>{"Relocated 2 audio file(s)"}));
}

TEST_F(MissingFileSearch, ADotDotCandidateIsNeverBuilt) {
  const fs::path picked = touch("new/Show/a.wav");
  touch("new/secret.wav");  // where /old/Show/../secret.wav would lead
  // The first pick maps /old to new. The second path starts with /old as well, but its ".." keeps
  // it from being relocated that way, and it gets a dialog of its own.
  set_tracks({"/old/Show/a.wav", "/old/Show/../secret.wav"});
  dialog_.answers = {picked};
  search();
  EXPECT_EQ(path_of(1), "/old/Show/../secret.wav");
  EXPECT_EQ(relinks_.size(), 1u);
  EXPECT_EQ(dialog_.titles.back(), "Locate \"secret.wav\"");
}

TEST_F(MissingFileSearch, ClosingTheSecondDialogReportsTheRelinksSoFar) {
  const fs::path picked = touch("new/Show/a.wav");
  touch("new/Show/b.wav");
  touch("new/Show/c.wav");
  set_tracks({"/old/Show/a.wav", "/old/Show/b.wav", "/old/Show/c.wav", "/elsewhere/d.wav"});
  // The first pick also brings b.wav and c.wav along by mapping /old to new; the closed second
  // dialog is for d.wav and does not undo those three.
  dialog_.answers = {picked, std::nullopt};
  search();
  EXPECT_EQ(dialog_.titles.size(), 2u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Relocated 3 audio file(s)"}));
  EXPECT_FALSE(missing_file_search_running());
}

TEST_F(MissingFileSearch, ANonUtf8ChoiceWarnsAndEndsTheSearch) {
  // The byte 0xFF cannot occur in UTF-8, while a POSIX file name may hold it.
  const fs::path picked = touch("new/\xFF.wav");
  set_tracks({"/old/a.wav"});
  // A spare answer is queued, so a search that asked again would show up as a second title.
  dialog_.answers = {picked, picked};
  search();
  EXPECT_EQ(dialog_.titles.size(), 1u);
  EXPECT_TRUE(relinks_.empty());
  ASSERT_EQ(messages(), (std::vector<std::string>{"Selected path is not valid UTF-8"}));
  EXPECT_EQ(store_->notifications.peek()[0].level, NotificationLevel::warning);
  EXPECT_FALSE(missing_file_search_running());
}

TEST_F(MissingFileSearch, ASecondStartWhileOneRunsDoesNothing) {
  set_tracks({"/old/a.wav"});
  dialog_.hold = true;
  bool first_done = false;
  // Spawned rather than run through search(), which would not return while the dialog is held.
  runtime::asio::co_spawn(ui_, find_missing_files(*links_),
                          [&](std::exception_ptr) { first_done = true; });
  run_until([&] { return dialog_.titles.size() == 1; });
  EXPECT_TRUE(missing_file_search_running());

  // The dialog is still on hold, so a second search that got as far as asking would hang here.
  search();  // returns at once
  EXPECT_EQ(dialog_.titles.size(), 1u);

  dialog_.gate.notify_one();
  run_until([&] { return first_done; });
  EXPECT_FALSE(missing_file_search_running());
}

TEST_F(MissingFileSearch, ASearchThatDiesStillLetsTheNextOneRun) {
  set_tracks({"/old/a.wav"});
  dialog_.fail = true;
  bool failed = false;
  bool done = false;
  runtime::asio::co_spawn(ui_, find_missing_files(*links_), [&](std::exception_ptr e) {
    // The dialog's exception leaves the search and reaches whoever spawned it; the running flag
    // must be cleared on that way out too.
    failed = e != nullptr;
    done = true;
  });
  run_until([&] { return done; });
  EXPECT_TRUE(failed);
  EXPECT_FALSE(missing_file_search_running());

  dialog_.fail = false;
  search();
  // One title from each search: the second one did ask again.
  EXPECT_EQ(dialog_.titles.size(), 2u);
}

TEST_F(MissingFileSearch, ATrackChangedWhileTheDialogIsOpenIsLeftAlone) {
  const fs::path picked = touch("new/a.wav");
  // The edit points to a file that exists, so the pass after the answer finds nothing missing.
  const fs::path edited = touch("edited.wav");
  set_tracks({"/old/a.wav"});
  dialog_.hold = true;
  dialog_.answers = {picked};
  bool done = false;
  runtime::asio::co_spawn(ui_, find_missing_files(*links_),
                          [&](std::exception_ptr) { done = true; });
  run_until([&] { return dialog_.titles.size() == 1; });
  store_->project.update([&](model::Project& p) { p.cues[0].tracks[0].audio()->path = edited; });
  dialog_.hold = false;
  dialog_.gate.notify_one();
  run_until([&] { return done; });
  EXPECT_EQ(path_of(0), edited.string());
  // The answer was for /old/a.wav, which the track no longer holds, so it is dropped instead of
  // overwriting the edit.
  EXPECT_TRUE(relinks_.empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{"No missing files"}));
}

TEST_F(MissingFileSearch, CurrentAudioPathOnlyForAnAudioTrack) {
  model::Cue c = cue("c");
  model::AudioTrack audio;
  audio.path = "rel/a.wav";
  c.tracks = {track("audio", audio), track("go", model::GoTrack{})};
  set_cues({c});
  // The path comes back as stored, still relative. A go track, an unknown track and an unknown cue
  // all give nullopt.
  EXPECT_EQ(current_audio_path(*store_, "c", "audio"), "rel/a.wav");
  EXPECT_EQ(current_audio_path(*store_, "c", "go"), std::nullopt);
  EXPECT_EQ(current_audio_path(*store_, "c", "none"), std::nullopt);
  EXPECT_EQ(current_audio_path(*store_, "x", "audio"), std::nullopt);
}

}  // namespace
}  // namespace qv::state
