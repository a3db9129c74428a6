/*
 * Runs the open, new and save commands to their end on a store from the StoreTest fixture, then
 * compares the store, the recorded playback calls, the recorded dialogs and the disk with what
 * each command promises. Tests about state that a command must clear or keep first fill it through
 * open_show. write_project makes a real file with a real tone, so opening it also sets off
 * background analysis, and those tests go on with run_until until the analysis count is back at
 * zero. A dialog's answer has to be queued before the command that asks; with none queued the
 * picker counts as cancelled.
 */
#include "state/project_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/log.h"
#include "project/project_file.h"
#include "state/page_scripts.h"
#include "state/selection.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

using testing::StoreTest;

// Keeps the text of a script instead of running it, in the order of arrival, so a test can compare
// what the page was told with an exact list.
class RecordingPage final : public PageScripts {
 public:
  void eval(std::string script) override { scripts.push_back(std::move(script)); }
  std::vector<std::string> scripts;
};

class ProjectCommands : public StoreTest {
 protected:
  // The open show before a command: one cue, a saved path, a group, a
  // multi-selection, a clipboard item and a selected cue.
  void open_show(const std::filesystem::path& path) {
    set_cues({cue("current")});
    store_->project_path.set(path);
    store_->active_group.set("g");
    store_->multi_selected.set({0});
    // Row 3 lies past the single cue. It also differs from 0, so a test that reads 0 afterwards
    // knows that the command moved the selection.
    store_->selected_cue.set(3);
    store_->clipboard_store.copy_item(cue("copied"));
  }

  // A project file with two audio tracks: a short tone that was never
  // analysed, and a file that does not exist.
  std::filesystem::path write_project(const std::string& name) {
    const auto tone = folder_ / "tone.wav";
    // The shell runs this line, hence the quotes around the path. -nostdin keeps ffmpeg off the
    // test's input and -y overwrites without a question that would hang the test. 0.2 s at 48000
    // Hz is 9600 frames, quick to analyse.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i "
        "'sine=frequency=1000:sample_rate=48000:duration=0.2' '" +
        tone.string() + "'";
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a path cannot do.
    EXPECT_EQ(std::system(command.c_str()), 0);
    model::Project p;
    model::Cue c = cue("loaded");
    model::AudioTrack a;
    a.path = tone.string();
    c.tracks.push_back(track("t1", a));
    a.path = (folder_ / "gone.wav").string();
    c.tracks.push_back(track("t2", a));
    p.cues.push_back(std::move(c));
    const auto path = folder_ / name;
    EXPECT_TRUE(project::save_project(p, path));
    return path;
  }

  // Compares the level and keeps the stored order, so a test can demand an exact list, which also
  // catches a message sent twice.
  std::vector<std::string> messages(NotificationLevel level) const {
    std::vector<std::string> out;
    for (const auto& n : store_->notifications.peek()) {
      if (n.level == level) out.push_back(n.message);
    }
    return out;
  }
};

TEST_F(ProjectCommands, OpeningABadFileKeepsTheShowAndNotifiesTheReason) {
  const auto bad = folder_ / "bad.qvproject";
  // The XML breaks off inside two open elements, so the load fails on the syntax. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the command
  // reads it.
  std::ofstream(bad) << "<project><cues>";
  open_show(folder_ / "current.qvproject");
  // auto makes this a copy, so it still holds the old project if the command changes the one in
  // the store.
  const auto before = store_->project.peek();

  // The capture has to exist before the command runs, or the record of the failed load would not
  // be in it.
  log::Capture log;
  run(open_project_path(links(), bad));

  // A load that fails must cost the user nothing: the project and its path stay, and the stop-all
  // count of 0 shows that running cues were not cut off either.
  EXPECT_EQ(store_->project.peek(), before);
  EXPECT_EQ(store_->project_path.peek(), folder_ / "current.qvproject");
  EXPECT_EQ(playback_.stop_alls().size(), 0u);
  const auto errors = messages(NotificationLevel::error);
  ASSERT_EQ(errors.size(), 1u);
  // The rest of the message is the loader's reason, so just the fixed start is compared.
  EXPECT_TRUE(errors[0].starts_with("Failed to open project: ")) << errors[0];
  const auto records = log.records();
  EXPECT_TRUE(std::ranges::any_of(records, [](const log::Record& r) {
    return r.message.starts_with("open_project: failed to load project: ");
  }));
}

TEST_F(ProjectCommands, OpeningAGoodFileStopsAllClearsTheDocumentStateAndRelinks) {
  const auto path = write_project("show.qvproject");
  open_show({});
  // The file to be opened already stands second. The check below thus shows that opening moves an
  // entry to the front and does not list it twice: {other, show} becomes {show, other}.
  store_->settings.update([&](project::Settings& s) {
    s.recent_projects = {folder_ / "other.qvproject", path};
  });
  // The page is in place before the command runs because the scroll script is sent during it. The
  // local pointer keeps the page alive for the checks.
  auto page = std::make_shared<RecordingPage>();
  store_->main_window = page;

  // What killed bounces left beside the audio: a day old, and newer.
  const auto day_old = folder_ / ".tone.wav.qvbounce-00000000000000aa";
  const auto recent = folder_ / ".tone.wav.qvbounce-00000000000000bb";
  for (const auto& left : {day_old, recent}) std::ofstream(left) << "partial";
  // Both leftovers were written a moment ago. Setting this one back 25 hours puts it past a day
  // with an hour to spare, while its neighbour keeps its fresh time and has to survive.
  std::filesystem::last_write_time(
      day_old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));

  run(open_project_path(links(), path));

  EXPECT_EQ(playback_.stop_alls().size(), 1u);
  EXPECT_EQ(cue_ids(), std::vector<std::string>{"loaded"});
  EXPECT_EQ(store_->project_path.peek(), path);
  EXPECT_EQ(store_->settings.peek().recent_projects,
            (std::vector<std::filesystem::path>{path, folder_ / "other.qvproject"}));
  // The new order of recent projects must also be handed on for saving, not just changed in the
  // store.
  EXPECT_FALSE(saved_settings_.empty());
  EXPECT_FALSE(store_->clipboard_store.item.peek());
  EXPECT_TRUE(store_->multi_selected.peek().empty());
  EXPECT_EQ(store_->active_group.peek(), "");
  EXPECT_EQ(store_->selected_cue.peek(), 0u) << "the new show's first cue, not row 3 of the last";
  EXPECT_EQ(page->scripts, std::vector<std::string>{scroll_row_script(0)})
      << "and the list shows it";
  // Each audio track's file is checked again: the tone gets measured, the
  // missing file's analysis ends quietly.
  run_until([&] {
    // Both conditions are needed: a count of 0 alone could also mean that no analysis has begun
    // yet.
    return store_->analyzing_count.peek() == 0 && track_at(0, 0).audio()->sourceinfo.has_value();
  });
  EXPECT_TRUE(track_at(0, 0).audio()->waveform);
  // The wait above ended with the count at 0 although this file could not be read, so a failed
  // analysis gives its count back too.
  EXPECT_FALSE(track_at(0, 1).audio()->sourceinfo);
  // The removal has a wait of its own, since it may come later than the analyses. The other
  // leftover is looked at after this, because its survival says little before the old one has
  // gone.
  run_until([&] { return !std::filesystem::exists(day_old); });
  EXPECT_TRUE(std::filesystem::exists(recent));
}

// A checksum text that did not read is 0: the open show still keeps the
// level, trims and automation set for the file and only learns its checksum.
TEST_F(ProjectCommands, OpeningAShowWhoseChecksumDidNotReadKeepsWhatWasSetForTheFile) {
  const auto path = write_project("show.qvproject");
  std::string text;
  {
    auto loaded = project::load_project(path);
    ASSERT_TRUE(loaded);
    // A reference into the loaded project, so the values set below end up in the XML made from it.
    model::AudioTrack& tone = *loaded->project.cues[0].tracks[0].audio();
    tone.volume = 0.7;
    tone.start = model::Duration(0, 50'000'000);
    tone.envelope.points = {{0.1f, -3.0f}};
    tone.sourceinfo = model::AudioSourceInfo{};
    // An audible 1 kHz tone does not measure -99. Finding this value after the analysis proves
    // that the stored measurement was kept and not replaced by a new one.
    tone.sourceinfo->loudness = -99.0;
    text = project::project_to_xml(loaded->project);
  }
  const std::string written = R"(checksum="00000000")";
  // find returns the first match, which belongs to the tone as the first track. If the text were
  // not there, replace would get npos and throw, so the test cannot go on with an unedited file.
  text.replace(text.find(written), written.size(), R"(checksum="xyz")");
  std::ofstream(path) << text;
  open_show({});

  run(open_project_path(links(), path));
  // Waits for the waveform and not for sourceinfo: the file already brings a sourceinfo, so that
  // condition would hold before the analysis is done.
  run_until(
      [&] { return store_->analyzing_count.peek() == 0 && track_at(0, 0).audio()->waveform; });
  const model::AudioTrack& tone = *track_at(0, 0).audio();
  EXPECT_EQ(tone.volume, 0.7);
  EXPECT_EQ(tone.start, model::Duration(0, 50'000'000));
  EXPECT_EQ(tone.envelope.points.size(), 1u);
  EXPECT_EQ(tone.sourceinfo->loudness, -99.0);
  // The one field that may change: the text "xyz" read as 0, and the analysis fills in the real
  // checksum.
  EXPECT_NE(tone.checksum, 0u);
}

// Begins with a filled show, so the empty values below are the command's work. The path ends
// empty, and a save without a path is the case that asks for a file.
TEST_F(ProjectCommands, NewProjectStartsEmptyWithTheDefaultOutput) {
  open_show(folder_ / "current.qvproject");
  run(new_project(links()));
  const model::Project& p = store_->project.peek();
  EXPECT_EQ(p.settings.name, "New Project");
  EXPECT_TRUE(p.cues.empty());
  ASSERT_EQ(p.outputs.size(), 1u);
  EXPECT_EQ(p.outputs[0].name, "Default Output");
  EXPECT_EQ(playback_.stop_alls().size(), 1u);
  EXPECT_TRUE(store_->project_path.peek().empty());
  EXPECT_EQ(store_->active_group.peek(), "");
  EXPECT_EQ(store_->selected_cue.peek(), 0u);
  EXPECT_FALSE(get_selected_cue(*store_)) << "nothing selected in an empty show";
  EXPECT_FALSE(store_->clipboard_store.paste_item());
}

// Saves twice. The first save has no path, takes the dialog's answer as the project path and
// writes there; the second finds that path and writes without asking, which the unchanged count of
// dialogs shows.
TEST_F(ProjectCommands, SaveWithoutAPathAsksAndASuccessfulSaveNotifiesOnce) {
  const auto chosen = folder_ / "mine.qvproject";
  dialogs_.answers = {chosen};
  set_cues({cue("kept")});

  EXPECT_TRUE(run(save_project(links())));

  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].kind, "save");
  EXPECT_EQ(dialogs_.calls[0].proposed_name, "project.qvproject");
  EXPECT_EQ(dialogs_.calls[0].start_folder, std::nullopt) << "an unsaved project has no folder";
  // Comparing with a list of one also rules out a second message for the same save.
  EXPECT_EQ(messages(NotificationLevel::info), std::vector<std::string>{"Project saved"});
  EXPECT_EQ(store_->settings.peek().recent_projects.at(0), chosen);
  EXPECT_EQ(store_->project_path.peek(), chosen);
  // Reads the file back from disk, because the notification alone would not prove that the cue was
  // written.
  auto reread = project::load_project(chosen);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->project.cues.at(0).id, "kept");

  // With a path, no dialog.
  EXPECT_TRUE(run(save_project(links())));
  EXPECT_EQ(dialogs_.calls.size(), 1u);
}

// No answer is queued, so the picker closes without a choice. The old path names a file that was
// never created; that it still does not exist shows that a cancelled save does not fall back to
// writing there.
TEST_F(ProjectCommands, CancelledSaveAsKeepsThePathAndWritesNothing) {
  const auto path = folder_ / "current.qvproject";
  store_->project_path.set(path);
  EXPECT_FALSE(run(save_project_as(links())));
  EXPECT_EQ(store_->project_path.peek(), path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(store_->notifications.peek().empty());
}

TEST_F(ProjectCommands, FailedWriteKeepsTheChosenPathAndNotifiesTheReason) {
  // A file where the folder should be: the write fails even for root.
  std::ofstream(folder_ / "not-a-folder") << "x";
  const auto path = folder_ / "not-a-folder" / "show.qvproject";
  dialogs_.answers = {path};

  EXPECT_FALSE(run(save_project(links())));

  // The choice outlives the failed write, so the project keeps its path. The list of recent
  // projects, checked below, takes no entry for a file that was not written.
  EXPECT_EQ(store_->project_path.peek(), path);
  EXPECT_TRUE(messages(NotificationLevel::info).empty());
  const auto errors = messages(NotificationLevel::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to save project: ")) << errors[0];
  EXPECT_TRUE(store_->settings.peek().recent_projects.empty());
}

// The pickers start in the project file's folder. A project never saved
// gives them no start folder, recent projects notwithstanding; the open
// picker also gets none once the path no longer resolves, while the save
// picker still gets the folder named by the path.
TEST_F(ProjectCommands, PickersStartInTheProjectsFolderOrNone) {
  const auto path = write_project("show.qvproject");
  std::filesystem::create_directories(folder_ / "gone");
  const auto in_gone = folder_ / "gone" / "show.qvproject";
  std::ofstream(in_gone) << "x";
  // Both files are recent projects. Cases that expect no start folder thereby show that this list
  // is not used as a substitute.
  store_->settings.update([&](project::Settings& s) { s.recent_projects = {path, in_gone}; });
  // canonical resolves symbolic links, such as a temporary folder reached through one. The open
  // picker gets this resolved form, the save picker the folder as the path spells it; without
  // links the two are equal.
  const std::filesystem::path real = std::filesystem::canonical(folder_);
  using Start = std::optional<std::filesystem::path>;
  // The before step runs just ahead of its case, and open and save hold the start folders expected
  // of the two pickers.
  struct Case {
    std::string name;
    std::filesystem::path project_path;
    std::function<void()> before;
    Start open, save;
  };
  // The order counts. "file deleted" removes the file that the first case needs and nothing puts
  // it back, and "folder removed" does the same to its folder. A bare "show.qvproject" has an
  // empty parent path, so it gives neither picker a folder.
  const Case cases[] = {
      {"saved project", path, {}, real, folder_},
      {"a folder as the path", folder_, {}, real, folder_},
      {"file deleted", path, [&] { std::filesystem::remove(path); }, std::nullopt, folder_},
      {"folder removed", in_gone, [&] { std::filesystem::remove_all(folder_ / "gone"); },
       std::nullopt, folder_ / "gone"},
      {"never saved", {}, {}, std::nullopt, std::nullopt},
      {"bare file name", "show.qvproject", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Calling an empty std::function throws, and cases without a before step hold an empty one.
    if (c.before) c.before();
    store_->project_path.set(c.project_path);
    dialogs_.calls.clear();
    run(open_project(links()));
    run(prompt_for_project_path(links()));
    // The calls were cleared for this case, so entry 0 is the open picker and entry 1 the save
    // picker, in the order of the two runs above.
    ASSERT_EQ(dialogs_.calls.size(), 2u) << c.name;
    EXPECT_EQ(dialogs_.calls[0].start_folder, c.open) << c.name;
    EXPECT_EQ(dialogs_.calls[1].start_folder, c.save) << c.name;
    EXPECT_EQ(store_->project_path.peek(), c.project_path)
        << c.name << ": closed pickers change nothing";
  }
  EXPECT_EQ(playback_.stop_alls().size(), 0u) << "closed pickers open nothing";
}

}  // namespace
}  // namespace qv::state
