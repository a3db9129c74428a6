/*
 * Checks the application menu from its model down to the effects of its commands. The model tests
 * flatten the menus built from a version string into plain rows and compare them with tables. The
 * handler tests send item ids through handle_app_menu_item, first to a Recorder that logs command
 * names, then to the commands of main_menu_commands, wired to a store, alerts and a fake window
 * backend. Import runs as a coroutine on an io_context that the test drives by hand, so its
 * results are read after io.run() has returned.
 */
#include "ui/windows/main/app_menu.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/project_file.h"
#include "state/global_store.h"
#include "ui/windows/fake_windows.h"
#include "ui/windows/main/main_window.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows {
namespace {

using platform::shell::EditCommand;
using platform::shell::Shift;
using platform::shell::Shortcut;

// label, id, key, shift, enabled; "-" is a separator.
struct Row {
  std::string label;
  std::string id;
  // Zero means that the item has no shortcut.
  char key = 0;
  bool shift = false;
  bool enabled = true;
};

// An entry without a shortcut becomes key 0 and shift false, the defaults of Row. An expected row
// that stops after the id, such as the one for "file_import", therefore also claims that the item
// has no shortcut and is enabled.
std::vector<Row> rows_of(const MenuSpec& menu) {
  std::vector<Row> rows;
  for (const auto& e : menu.entries) {
    if (e.kind == MenuEntryKind::separator) {
      // The entry's own label and id are not read here, so a table can state where a separator
      // stands but nothing about what it carries.
      rows.push_back({"-", ""});
      continue;
    }
    rows.push_back({e.label, e.id, e.shortcut ? e.shortcut->key : char(0),
                    e.shortcut && e.shortcut->shift == Shift::yes, e.enabled});
  }
  return rows;
}

void expect_rows(const MenuSpec& menu, const std::vector<Row>& want) {
  auto got = rows_of(menu);
  // Guards the indexing of got below. It ends this helper, not the calling test, which goes on to
  // its next menu.
  ASSERT_EQ(got.size(), want.size()) << menu.title;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].label) << menu.title << " " << i;
    EXPECT_EQ(got[i].id, want[i].id) << want[i].label;
    EXPECT_EQ(got[i].key, want[i].key) << want[i].label;
    EXPECT_EQ(got[i].shift, want[i].shift) << want[i].label;
    EXPECT_EQ(got[i].enabled, want[i].enabled) << want[i].label;
  }
}

TEST(AppMenuModel, FourMenusWithQuitEndingFile) {
  auto menus = app_menu_model("2026.08.26-1828");
  // Fatal, because menus[0] to menus[3] are indexed below.
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(menus[0].title, "File");
  expect_rows(menus[0], {
                            {"New Project", "file_new", 'n'},
                            {"Open...", "file_open", 'o'},
                            {"Open Recent", "", 0, false, false},
                            {"-", ""},
                            {"Save", "file_save", 's'},
                            {"Save As...", "file_save_as", 's', true},
                            {"-", ""},
                            {"Import Cues from Project...", "file_import"},
                            {"Batch Edit Cues...", "file_batch_edit"},
                            {"Find Missing Files...", "file_find_missing"},
                            {"-", ""},
                            {"Quit Quorvelle", "app_quit", 'q'},
                        });
  // Row has no kind, so the table above cannot tell the recent submenu from an ordinary disabled
  // item. Index 2 is "Open Recent".
  EXPECT_EQ(menus[0].entries[2].kind, MenuEntryKind::recent_submenu);
  EXPECT_EQ(menus[1].title, "Edit");
  expect_rows(menus[1], {
                            {"Undo", "", 'z'},
                            {"Redo", "", 'z', true},
                            {"-", ""},
                            {"Cut", "", 'x'},
                            {"Copy", "", 'c'},
                            {"Paste", "", 'v'},
                            {"Select All", "", 'a'},
                        });
  // The Edit items have empty ids and are told apart by their edit command. The rows do not show
  // it, so the commands are collected here in menu order, without the separator.
  std::vector<EditCommand> edits;
  for (const auto& e : menus[1].entries) {
    if (e.kind == MenuEntryKind::edit) edits.push_back(e.edit);
  }
  EXPECT_EQ(edits, (std::vector<EditCommand>{EditCommand::undo, EditCommand::redo, EditCommand::cut,
                                             EditCommand::copy, EditCommand::paste,
                                             EditCommand::select_all}));
  EXPECT_EQ(menus[2].title, "View");
  expect_rows(menus[2], {{"Toggle Dark Mode", "view_dark_mode", 'm'}});
  EXPECT_EQ(menus[3].title, "Help");
  expect_rows(menus[3], {
                            {"Open Logs Folder", "help_open_logs"},
                            {"Check for Updates...", "help_check_updates"},
                            {"-", ""},
                            {"Version 2026.08.26-1828", "", 0, false, false},
                        });
}

TEST(AppMenuRecent, IdsParseWithAnOptionalPlusAndNothingElse) {
  EXPECT_EQ(parse_recent_id("recent_0"), 0u);
  EXPECT_EQ(parse_recent_id("recent_+1"), 1u);
  EXPECT_EQ(parse_recent_id("recent_4"), 4u);
  // This is 2^64 - 1, the largest 64-bit index. The value one higher is among the bad ids below:
  // it must be refused, not wrapped round to 0.
  EXPECT_EQ(parse_recent_id("recent_18446744073709551615"), 18446744073709551615u);
  // Covers a missing number, a lone sign, a minus, letters before or after digits, overflow, a
  // doubled sign, a space, a wrong capital and ids with another prefix or none.
  for (const char* bad :
       {"recent_", "recent_+", "recent_-1", "recent_x", "recent_1x", "recent_18446744073709551616",
        "recent_++1", "recent_ 1", "Recent_1", "file_new", ""}) {
    EXPECT_FALSE(parse_recent_id(bad).has_value()) << bad;
  }
}

TEST(AppMenuRecent, LabelsAreTheFirstFiveFullPathsShownAsText) {
  // Seven paths exceed the limit of five, so the last two must be dropped. The underscores in the
  // names have to come through unchanged.
  std::vector<std::filesystem::path> seven;
  for (int i = 0; i < 7; ++i)
    seven.emplace_back("/shows/my_show_" + std::to_string(i) + ".qvproject");
  auto labels = recent_menu_labels(seven);
  ASSERT_EQ(labels.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(labels[i], seven[i].string());
  EXPECT_TRUE(recent_menu_labels({}).empty());

  // The byte e9 followed by a dot is not valid UTF-8. The label must still be valid text and keep
  // the readable start of the path; what takes the place of the bad byte is left open.
  auto odd = recent_menu_labels({std::filesystem::path(std::string("/x/caf\xe9.qvproject"))});
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_TRUE(g_utf8_validate(odd[0].c_str(), -1, nullptr)) << odd[0];
  EXPECT_TRUE(odd[0].starts_with("/x/caf")) << odd[0];
}

// Which command ran, and with what.
struct Recorder {
  std::vector<std::string> calls;
  // The returned closures hold a pointer to this Recorder, so it must stay alive and in place for
  // as long as they may be called.
  AppMenuCommands commands() {
    AppMenuCommands c;
    auto rec = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
    c.new_project = rec("new");
    // One command serves two kinds of id. "file_open" passes no path and is logged as "open";
    // "recent_0" passes the first recent path and is logged as "open /a.qvproject".
    c.open_project = [this](std::optional<std::filesystem::path> path) {
      calls.push_back(path ? "open " + path->string() : "open");
    };
    c.save = rec("save");
    c.save_as = rec("save_as");
    c.import_cues = rec("import");
    c.batch_edit = rec("batch_edit");
    c.find_missing_files = rec("find_missing");
    c.toggle_dark_mode = rec("dark_mode");
    c.open_logs_folder = rec("logs");
    c.check_for_updates = rec("updates");
    c.quit = rec("quit");
    return c;
  }
};

TEST(AppMenuHandler, EachIdRunsItsCommandAndOddIdsNothing) {
  // Five entries make "recent_4" the last valid id and "recent_5" the first one past the end.
  std::vector<std::filesystem::path> recent{"/a.qvproject", "/b.qvproject", "/c.qvproject",
                                            "/d.qvproject", "/e.qvproject"};
  // Maps an item id to the call it must log; an empty string means that no command may run.
  std::map<std::string, std::string> cases{
      {"file_new", "new"},
      {"file_open", "open"},
      {"recent_0", "open /a.qvproject"},
      {"recent_+1", "open /b.qvproject"},
      {"recent_4", "open /e.qvproject"},
      {"file_save", "save"},
      {"file_save_as", "save_as"},
      {"file_find_missing", "find_missing"},
      {"view_dark_mode", "dark_mode"},
      {"help_open_logs", "logs"},
      {"app_quit", "quit"},
      {"recent_5", ""},
      {"recent_-1", ""},
      {"recent_", ""},
      {"file_import", "import"},
      {"file_batch_edit", "batch_edit"},
      {"help_check_updates", "updates"},
      {"nonsense", ""},
      {"", ""},
  };
  for (const auto& [id, want] : cases) {
    // A fresh Recorder for each id keeps the calls of one case out of the next.
    Recorder r;
    handle_app_menu_item(id, recent, r.commands());
    if (want.empty()) {
      EXPECT_TRUE(r.calls.empty()) << id;
    } else {
      // Comparing with a one-element vector also proves that the command ran just once.
      EXPECT_EQ(r.calls, std::vector<std::string>{want}) << id;
    }
  }
  Recorder r;
  // The id parses to 1, but this list holds one path. The index must be checked against the list
  // that was passed in, not against the limit of five.
  handle_app_menu_item("recent_1", {"/only.qvproject"}, r.commands());
  EXPECT_TRUE(r.calls.empty());
  handle_app_menu_item("file_new", recent, AppMenuCommands{});  // no command: nothing
}

// Lets a GlobalStore be created without a remote server behind it: serve returns at once.
class NoMenuServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

TEST(AppMenuHandler, DarkModeTogglesAndSavesTheSettings) {
  // Declared before links, so the counter outlives this test's hold on the store whose save
  // callback refers to it.
  int saves = 0;
  state::SettingsPlace place{[] { return project::Settings{}; },
                             [&saves](const project::Settings&) { ++saves; }};
  auto links = std::make_shared<MainWindowLinks>();
  links->store = state::GlobalStore::create(std::make_shared<NoMenuServer>(), std::move(place));
  // Read from the store, so the test does not depend on the default of the setting.
  bool before = links->store->settings.peek().dark_mode;
  // The nulls take the places of the alerts, the import store and the window context. This test
  // runs just the dark mode and quit commands on them.
  auto commands = main_menu_commands(links, nullptr, nullptr, nullptr);
  handle_app_menu_item("view_dark_mode", {}, commands);
  EXPECT_EQ(links->store->settings.peek().dark_mode, !before);
  handle_app_menu_item("view_dark_mode", {}, commands);
  EXPECT_EQ(links->store->settings.peek().dark_mode, before);
  // One save per toggle, and none from creating the store.
  EXPECT_EQ(saves, 2);
  handle_app_menu_item("app_quit", {}, commands);  // no window: nothing to close
}

TEST(AppMenuHandler, BatchEditOnAProjectWithoutCuesOnlySaysSo) {
  auto links = std::make_shared<MainWindowLinks>();
  links->store = state::GlobalStore::create(
      std::make_shared<NoMenuServer>(),
      state::SettingsPlace{[] { return project::Settings{}; }, [](const project::Settings&) {}});
  // A default project has no cues, which is the case under test.
  links->store->project.set(model::Project{});
  // This context is not run in the test, so the alert has to be up by the time the handler
  // returns.
  runtime::asio::io_context io;
  auto alerts = std::make_shared<state::AlertStore>(io.get_executor());
  auto commands = main_menu_commands(links, alerts, nullptr, nullptr);
  handle_app_menu_item("file_batch_edit", {}, commands);
  const state::AlertView& view = alerts->view.peek();
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.title, "Batch Edit Cues");
  EXPECT_EQ(view.content, "The project has no cues to edit.");
  EXPECT_EQ(view.yes, "OK");
  // Neither a second answer nor a cancel: the alert is a notice with a single button.
  EXPECT_FALSE(view.no.has_value());
  EXPECT_FALSE(view.cancel);
}

// Answers the project picker from a script and keeps where it started.
class ScriptedPicker final : public state::ProjectFileDialogs {
 public:
  runtime::Task<std::optional<std::filesystem::path>> pick_project(
      std::optional<std::filesystem::path> start_folder) override {
    starts.push_back(std::move(start_folder));
    // The member is copied, so the same answer is given again until the test changes it.
    co_return answer;
  }
  runtime::Task<std::optional<std::filesystem::path>> pick_save_path(
      std::optional<std::filesystem::path>, std::string) override {
    // No path, the same result as a cancelled dialog.
    co_return std::nullopt;
  }
  std::optional<std::filesystem::path> answer;
  // Gets one element per call, so its size also tells how often the picker was asked.
  std::vector<std::optional<std::filesystem::path>> starts;
};

// The main window's menu commands on a fake window backend, the project
// picker answering from its script.
struct ImportMenu {
  // An empty project_path stands for a project that has not been saved yet. The links are filled
  // in before main_menu_commands is called with them.
  explicit ImportMenu(const std::filesystem::path& project_path = {}) {
    links->store = window_tests::quiet_store();
    links->store->project_path.set(project_path);
    links->ui = io.get_executor();
    links->dialogs = &picker;
    host = std::make_shared<WindowHost>(links->store, io.get_executor(), backend, WindowContents{});
    host->main_desktop = main;
    commands = main_menu_commands(links, alerts, imports,
                                  std::make_shared<WindowContext>(WindowContext{host, main}));
  }
  // links->dialogs points at this object's own picker; a copy would share links and go on asking
  // the picker of the first object.
  ImportMenu(const ImportMenu&) = delete;
  ImportMenu& operator=(const ImportMenu&) = delete;

  // Must stay above alerts, whose initializer takes the executor of io. The tests also unpack
  // these members by position with structured bindings, so a new or moved member means changing
  // those lists too.
  runtime::asio::io_context io;
  ScriptedPicker picker;
  std::shared_ptr<MainWindowLinks> links = std::make_shared<MainWindowLinks>();
  window_tests::FakeBackend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<window_tests::FakeWindow> main = window_tests::window_at({1240, 800});
  std::shared_ptr<state::ImportStore> imports = std::make_shared<state::ImportStore>();
  std::shared_ptr<state::AlertStore> alerts =
      std::make_shared<state::AlertStore>(io.get_executor());
  AppMenuCommands commands;
};

// Makes `dir` afresh, holding for each name of `projects` the project
// "<name>.qvproject" with the one cue "<name>-1".
void make_project_folder(const std::filesystem::path& dir,
                         std::initializer_list<const char*> projects) {
  // Removes what an earlier run may have left, so the folder holds just the named projects.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* name : projects) {
    model::Project p;
    p.cues.emplace_back();
    p.cues.back().id = std::string(name) + "-1";
    // A failed assertion leaves this function alone, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(project::save_project(p, dir / (std::string(name) + ".qvproject")));
  }
}

// File > Import Cues from Project: the picker starts in the project's folder
// (none while it is unsaved); a cancel changes nothing; a loaded file
// becomes the import source and opens the import window; a file that does
// not load is notified and changes nothing else.
TEST(AppMenuHandler, ImportAsksForAProjectAndOpensTheImportWindowOnIt) {
  // The process id keeps test processes that run side by side out of each other's folder.
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-menu-import-" + std::to_string(getpid()));
  ASSERT_NO_FATAL_FAILURE(make_project_folder(dir, {"gala"}));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import reads it.
  std::ofstream(dir / "bad.qvproject") << "not a project";

  struct Case {
    std::filesystem::path project_path;
    std::optional<std::filesystem::path> answer;  // none: cancelled
    std::optional<std::filesystem::path> start;
    bool imported;
    std::string notice;  // its start
  };
  // The file show.qvproject is not created: just its parent folder matters, as the place where the
  // picker starts.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt, false, ""},
      {dir / "show.qvproject", std::nullopt, dir, false, ""},
      {dir / "show.qvproject", dir / "gala.qvproject", dir, true, ""},
      {"", dir / "bad.qvproject", std::nullopt, false, "Failed to load project for import: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project_path.string() + " picks " + (c.answer ? c.answer->string() : "nothing"));
    ImportMenu menu(c.project_path);
    auto& [io, picker, links, backend, host, main, imports, alerts, commands] = menu;
    picker.answer = c.answer;

    handle_app_menu_item("file_import", {}, commands);
    // Runs the import until no work is left, so the checks below see its final state.
    io.run();

    EXPECT_EQ(picker.starts, std::vector<std::optional<std::filesystem::path>>{c.start});
    EXPECT_EQ(imports->import_project.peek().has_value(), c.imported);
    // Fatal, because made[0] is read below.
    ASSERT_EQ(backend.made.size(), c.imported ? 1u : 0u);
    if (c.imported) {
      EXPECT_EQ(imports->import_project.peek()->path, dir / "gala.qvproject");
      EXPECT_EQ(imports->import_project.peek()->project.cues.at(0).id, "gala-1");
      EXPECT_EQ(backend.made[0].window.options.title,
                "Quorvelle - Import cues from gala.qvproject");
      // The window must hold the same store object, not an equal one, so that a later change of
      // the import source reaches it.
      EXPECT_EQ(backend.made[0].window.props.imports, imports);
    }
    const auto& notes = links->store->notifications.peek();
    ASSERT_EQ(notes.size(), c.notice.empty() ? 0u : 1u);
    if (!c.notice.empty()) {
      EXPECT_EQ(notes[0].level, state::NotificationLevel::error);
      EXPECT_TRUE(notes[0].message.starts_with(c.notice)) << notes[0].message;
    }
    // Importing reads another project's file but must not change which project is open.
    EXPECT_EQ(links->store->project_path.peek(), c.project_path);
    EXPECT_FALSE(alerts->view.peek().visible);
  }
  std::filesystem::remove_all(dir);
}

// Picking another project while the import window is open (or minimised)
// makes it the source: the open window's form and title follow it, and the
// window comes forward unless it is minimised.
TEST(AppMenuHandler, ImportWhileTheImportWindowIsOpenTakesTheNewProject) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("qv-menu-reimport-" + std::to_string(getpid()));
  ASSERT_NO_FATAL_FAILURE(make_project_folder(dir, {"gala", "tour"}));
  for (bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "minimised" : "shown");
    ImportMenu menu;
    auto& [io, picker, links, backend, host, main, imports, alerts, commands] = menu;

    picker.answer = dir / "gala.qvproject";
    handle_app_menu_item("file_import", {}, commands);
    io.run();
    ASSERT_EQ(backend.made.size(), 1u);
    auto window = backend.made[0].created;
    // Set on the window that the first import made, before the second import decides whether to
    // bring it forward.
    window->minimised = minimised;

    picker.answer = dir / "tour.qvproject";
    handle_app_menu_item("file_import", {}, commands);
    // The first run() ended for lack of work and left the context stopped. Without restart() the
    // next run() would return at once and the second import would not proceed.
    io.restart();
    io.run();
    EXPECT_EQ(backend.made.size(), 1u) << "one import window at a time";
    ASSERT_TRUE(imports->import_project.peek());
    EXPECT_EQ(imports->import_project.peek()->project.cues.at(0).id, "tour-1");
    EXPECT_EQ(window->title, "Quorvelle - Import cues from tour.qvproject");
    // A shown window is focused once over both imports, so the first opening must not add to the
    // count.
    EXPECT_EQ(window->focused, minimised ? 0 : 1);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::ui::windows
