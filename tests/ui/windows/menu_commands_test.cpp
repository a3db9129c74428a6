// Every id of the menu bar once through the handler the main window installs
// on its links: the real commands over a real store, a show session on the
// Virtual host, a project opened from disk with one missing audio file, and
// file dialogs that answer, are cancelled or fail. Built with the sanitizers,
// a command that frees its links twice or leaks them fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/track_timing.h"
#include "platform/log.h"
#include "platform/shell/file_dialogs.h"
#include "project/project_file.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "show/session.h"
#include "state/global_store.h"
#include "state/missing_file_search.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/fake_windows.h"
#include "ui/windows/main/main_window.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows {
namespace {
// Its own names: the folder's tests share one unity source.
namespace menu_table {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::shell::Paths;

enum class Dialog { answers, cancels, fails };

const char* shown(Dialog d) {
  switch (d) {
    case Dialog::answers:
      return "answers";
    case Dialog::cancels:
      return "cancels";
    case Dialog::fails:
      return "fails";
  }
  return "";
}

// Every open and save dialog of a row answers `pick`, is cancelled, or
// fails the way a dialog the platform cannot show does: it throws.
class RowDialogs final : public platform::shell::FileDialogs {
 public:
  void open(platform::shell::OpenRequest request, std::function<void(Paths)> done) override {
    titles.push_back(request.title);
    if (mode == Dialog::fails) throw std::runtime_error("no file dialog");
    done(mode == Dialog::answers ? Paths{pick} : Paths{});
  }
  void save(platform::shell::SaveRequest request,
            std::function<void(std::optional<fs::path>)> done) override {
    titles.push_back(request.title);
    if (mode == Dialog::fails) throw std::runtime_error("no file dialog");
    done(mode == Dialog::answers ? std::optional<fs::path>(pick) : std::nullopt);
  }

  Dialog mode = Dialog::cancels;
  fs::path pick;
  std::vector<std::string> titles;
};

// A settings file in memory that counts its saves.
struct SettingsFile {
  project::Settings saved;
  int saves = 0;
};

// The main window mounted on a headless page over the project
// <dir>/show.qvproject, opened at launch: cue "here" plays <dir>/here.wav,
// cue "away" held <dir>/old/gone.wav, which now lies in <dir>/moved (or
// already points there when nothing is missing). <dir>/other.qvproject is
// a second project with the one cue "other-1"; the recent list holds it.
class MenuWindow {
 public:
  explicit MenuWindow(bool missing) {
    static std::atomic<int> made{0};
    dir = fs::path(::testing::TempDir()) /
          ("qv-menu-table-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    fs::remove_all(dir);
    fs::create_directories(dir / "moved");
    EXPECT_TRUE(dsp::testing::make_audio(dir / "here.wav", "sine=f=440:r=48000:d=1", ""));
    EXPECT_TRUE(dsp::testing::make_audio(dir / "moved" / "gone.wav", "sine=f=660:r=48000:d=1", ""));
    model::Project show;
    show.cues.push_back(audio_cue("here", (dir / "here.wav").string()));
    show.cues.push_back(
        audio_cue("away", (dir / (missing ? "old" : "moved") / "gone.wav").string()));
    EXPECT_TRUE(project::save_project(show, dir / "show.qvproject"));
    model::Project other;
    other.cues.emplace_back();
    other.cues.back().id = "other-1";
    EXPECT_TRUE(project::save_project(other, dir / "other.qvproject"));

    settings->saved.recent_projects = {dir / "other.qvproject"};
    store = state::GlobalStore::create(
        std::make_shared<window_tests::NoRemoteServer>(),
        state::SettingsPlace{[file = settings] { return file->saved; },
                             [file = settings](const project::Settings& s) {
                               file->saved = s;
                               ++file->saves;
                             }});
    session = std::make_shared<show::ShowSession>(
        store, io.get_executor(), show::SessionOptions{.hosts = {.use_pulse = false}});
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
    links->store = store;
    links->session = session;
    links->ui = io.get_executor();
    links->pool = &pool;
    links->dialogs = &tasks;
    links->file_dialog = &tasks;
    links->windows = host;
    links->take_startup_file = [path = dir / "show.qvproject"]() mutable {
      return std::optional<fs::path>(std::exchange(path, {}));
    };
    links->open_logs_folder = [this] { ++logs_opened; };
    links->check_for_updates = [this](std::shared_ptr<state::AlertStore>, bool manual) {
      update_checks.push_back(manual);
    };
    root = renderer.mount(page, main_window(MainWindowProps{links}));
    EXPECT_TRUE(settle_until([&] {
      return log.contains("main window started") &&
             store->project_path.peek() == dir / "show.qvproject";
    }));
    EXPECT_TRUE(settle_until([&] { return store->analyzing_count.peek() == 0; }));
  }
  ~MenuWindow() {
    // Analyses started by a relink run on this pool; they end first.
    EXPECT_TRUE(settle_until([&] { return store->analyzing_count.peek() == 0; }));
    root.reset();
    auto stopping =
        runtime::spawn(io.get_executor(), [this](std::stop_token) { return session->stop(); });
    EXPECT_TRUE(settle_until([&] { return stopping.is_finished(); }));
    fs::remove_all(dir);
  }
  MenuWindow(const MenuWindow&) = delete;
  MenuWindow& operator=(const MenuWindow&) = delete;

  static model::Cue audio_cue(const std::string& id, const std::string& path) {
    model::Cue cue;
    cue.id = id;
    cue.name = id;
    model::Track track;
    track.id = id + "-track";
    model::AudioTrack audio;
    audio.path = path;
    track.kind = audio;
    cue.tracks.push_back(std::move(track));
    return cue;
  }

  bool settle_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
      held = done();
    }
    return held;
  }
  // Opening or starting another project asks first whether to save the
  // show: "No", once (the dialog stays on the page until the answer is
  // handled).
  void decline_saving() {
    if (declined > 0) return;
    for (core::NodeId button : page->query(".alert-card button")) {
      if (page->text_content(button) != "No") continue;
      page->fire(button, core::EventType::click, core::PointerEvent{});
      ++declined;
      return;
    }
  }
  // Runs what is ready until nothing is.
  void drain() {
    io.restart();
    while (io.poll() > 0) io.restart();
  }

  std::string away_path() const {
    const model::Cue& cue = store->project.peek().cues.at(1);
    return cue.tracks.at(0).audio()->path;
  }
  bool notified(const std::string& message) const {
    for (const auto& n : store->notifications.peek()) {
      if (n.message == message) return true;
    }
    return false;
  }

  fs::path dir;
  log::Capture log;
  runtime::asio::io_context io;
  runtime::BlockingPool pool{1};
  RowDialogs dialogs;
  platform::shell::FileDialogTasks tasks{dialogs};
  std::shared_ptr<SettingsFile> settings = std::make_shared<SettingsFile>();
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<show::ShowSession> session;
  window_tests::FakeBackend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<MainWindowLinks> links = std::make_shared<MainWindowLinks>();
  int logs_opened = 0;
  int declined = 0;
  std::vector<bool> update_checks;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::unique_ptr<core::Root> root;
};

struct Row {
  std::string id;
  Dialog dialog = Dialog::cancels;
  bool missing = true;
  // What the command's end shows (none: it runs without waiting on
  // anything); then what it changed.
  std::function<bool(MenuWindow&)> until;
  std::function<void(MenuWindow&)> check;
};

bool asked(MenuWindow& w) {
  return !w.dialogs.titles.empty();
}

// The state of a window where the command changed nothing.
void unchanged(MenuWindow& w) {
  EXPECT_EQ(w.store->project_path.peek(), w.dir / "show.qvproject");
  ASSERT_EQ(w.store->project.peek().cues.size(), 2u);
  EXPECT_EQ(w.store->project.peek().cues[0].id, "here");
  EXPECT_EQ(w.away_path(), (w.dir / "old" / "gone.wav").string());
  EXPECT_TRUE(w.backend.made.empty());
  EXPECT_FALSE(fs::exists(w.dir / "copy.qvproject"));
}

TEST(MenuCommandsTable, EveryItemOnceThroughTheMainWindowsHandler) {
  const std::vector<Row> rows = {
      {"file_new", Dialog::cancels, true,
       [](MenuWindow& w) { return w.store->project_path.peek().empty(); },
       [](MenuWindow& w) {
         EXPECT_EQ(w.declined, 1);
         EXPECT_TRUE(w.store->project.peek().cues.empty());
         EXPECT_TRUE(w.dialogs.titles.empty());
       }},
      {"file_open", Dialog::answers, true,
       [](MenuWindow& w) { return w.store->project_path.peek() == w.dir / "other.qvproject"; },
       [](MenuWindow& w) {
         EXPECT_EQ(w.declined, 1);
         EXPECT_EQ(w.dialogs.titles, std::vector<std::string>{"Open project"});
         ASSERT_EQ(w.store->project.peek().cues.size(), 1u);
         EXPECT_EQ(w.store->project.peek().cues[0].id, "other-1");
       }},
      {"file_open", Dialog::cancels, true, asked, unchanged},
      {"file_open", Dialog::fails, true, asked, unchanged},
      // The launch put the show first in the recent list, before "other".
      {"recent_0", Dialog::cancels, true, [](MenuWindow& w) { return w.declined == 1; },
       [](MenuWindow& w) {
         unchanged(w);
         EXPECT_TRUE(w.dialogs.titles.empty());
       }},
      {"recent_1", Dialog::cancels, true,
       [](MenuWindow& w) { return w.store->project_path.peek() == w.dir / "other.qvproject"; },
       [](MenuWindow& w) {
         EXPECT_EQ(w.declined, 1);
         EXPECT_EQ(w.store->project.peek().cues.at(0).id, "other-1");
         EXPECT_TRUE(w.dialogs.titles.empty());
       }},
      {"recent_2", Dialog::answers, true, nullptr, unchanged},
      {"recent_3", Dialog::answers, true, nullptr, unchanged},
      {"recent_4", Dialog::answers, true, nullptr, unchanged},
      {"file_save", Dialog::cancels, true,
       [](MenuWindow& w) { return w.notified("Project saved"); },
       [](MenuWindow& w) {
         auto saved = project::load_project(w.dir / "show.qvproject");
         ASSERT_TRUE(saved);
         EXPECT_EQ(saved->project.cues.at(0).name, "renamed before saving");
         EXPECT_TRUE(w.dialogs.titles.empty());
       }},
      {"file_save_as", Dialog::answers, true,
       [](MenuWindow& w) { return w.notified("Project saved"); },
       [](MenuWindow& w) {
         EXPECT_EQ(w.dialogs.titles, std::vector<std::string>{"Save project"});
         EXPECT_EQ(w.store->project_path.peek(), w.dir / "copy.qvproject");
         auto copy = project::load_project(w.dir / "copy.qvproject");
         ASSERT_TRUE(copy);
         EXPECT_EQ(copy->project.cues.size(), 2u);
         EXPECT_EQ(w.settings->saved.recent_projects.at(0), w.dir / "copy.qvproject");
       }},
      {"file_save_as", Dialog::cancels, true, asked, unchanged},
      {"file_save_as", Dialog::fails, true, asked, unchanged},
      {"file_import", Dialog::answers, true, [](MenuWindow& w) { return !w.backend.made.empty(); },
       [](MenuWindow& w) {
         ASSERT_EQ(w.backend.made.size(), 1u);
         const NewWindow& made = w.backend.made[0].window;
         EXPECT_EQ(made.options.title, "Quorvelle - Import cues from other.qvproject");
         ASSERT_TRUE(made.props.imports && made.props.imports->import_project.peek());
         EXPECT_EQ(made.props.imports->import_project.peek()->path, w.dir / "other.qvproject");
         EXPECT_EQ(w.store->project_path.peek(), w.dir / "show.qvproject");
       }},
      {"file_import", Dialog::cancels, true, asked, unchanged},
      {"file_import", Dialog::fails, true, asked, unchanged},
      {"file_batch_edit", Dialog::cancels, true,
       [](MenuWindow& w) { return !w.backend.made.empty(); },
       [](MenuWindow& w) {
         ASSERT_EQ(w.backend.made.size(), 1u);
         EXPECT_EQ(w.backend.made[0].window.options.title, "Quorvelle - Batch Edit Cues");
       }},
      // The relink stores the path and analyses the file it names.
      {"file_find_missing", Dialog::answers, true,
       [](MenuWindow& w) { return w.notified("Relocated 1 audio file(s)"); },
       [](MenuWindow& w) {
         EXPECT_EQ(w.dialogs.titles, std::vector<std::string>{"Locate \"gone.wav\""});
         const fs::path moved = w.dir / "moved" / "gone.wav";
         EXPECT_EQ(w.away_path(), moved.string());
         EXPECT_TRUE(w.settle_until([&] { return w.store->analyzing_count.peek() == 0; }));
         const auto sum = model::checksum(moved);
         ASSERT_TRUE(sum);
         EXPECT_EQ(w.store->project.peek().cues.at(1).tracks.at(0).audio()->checksum, *sum);
       }},
      {"file_find_missing", Dialog::cancels, true, asked,
       [](MenuWindow& w) {
         unchanged(w);
         EXPECT_TRUE(w.store->notifications.peek().empty());
       }},
      {"file_find_missing", Dialog::fails, true, asked,
       [](MenuWindow& w) {
         unchanged(w);
         EXPECT_TRUE(w.store->notifications.peek().empty());
       }},
      {"file_find_missing", Dialog::answers, false,
       [](MenuWindow& w) { return w.notified("No missing files"); },
       [](MenuWindow& w) { EXPECT_TRUE(w.dialogs.titles.empty()); }},
      {"view_dark_mode", Dialog::cancels, true, nullptr,
       [](MenuWindow& w) {
         EXPECT_TRUE(w.store->settings.peek().dark_mode);
         EXPECT_TRUE(w.settings->saved.dark_mode);
       }},
      {"help_open_logs", Dialog::cancels, true, nullptr,
       [](MenuWindow& w) { EXPECT_EQ(w.logs_opened, 1); }},
      // The silent check at start-up, then the one asked for.
      {"help_check_updates", Dialog::cancels, true, nullptr,
       [](MenuWindow& w) {
         EXPECT_EQ(w.update_checks, (std::vector<bool>{false, true}));
       }},
      // No native window here to close: the window test asks the question.
      {"app_quit", Dialog::cancels, true, nullptr, unchanged},
      {"no_such_item", Dialog::answers, true, nullptr, unchanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id + ", the dialog " + shown(row.dialog) +
                 (row.missing ? "" : ", nothing missing"));
    MenuWindow w(row.missing);
    w.dialogs.mode = row.dialog;
    w.dialogs.pick = row.id == "file_save_as"        ? w.dir / "copy.qvproject"
                     : row.id == "file_find_missing" ? w.dir / "moved" / "gone.wav"
                                                     : w.dir / "other.qvproject";
    if (row.id == "file_save") {
      w.store->project.update([](model::Project& p) { p.cues[0].name = "renamed before saving"; });
    }
    const int saves_before = w.settings->saves;
    w.store->notifications.set({});
    ASSERT_TRUE(w.links->menu_item);
    w.links->menu_item(row.id);
    if (row.until) {
      EXPECT_TRUE(w.settle_until([&] {
        w.decline_saving();
        return row.until(w);
      }));
    }
    w.drain();
    row.check(w);
    EXPECT_FALSE(state::missing_file_search_running());
    if (row.id == "view_dark_mode") {
      EXPECT_EQ(w.settings->saves, saves_before + 1);
    }
  }
}

}  // namespace menu_table
}  // namespace
}  // namespace qv::ui::windows
