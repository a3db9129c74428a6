// Menus, file dialogs and system notifications on a real display and
// session bus; the dialogs' store side with the scripted fake.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/fake_notification_server.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/menu_bar.h"
#include "platform/shell/notifications.h"
#include "platform/shell/window.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::await_task;
using testing::pump_for;
using testing::pump_until;
using testing::run;

// Exercises menus, file dialogs and notifications, mostly against a real display or session bus.
// Results come back through callbacks while the GLib loop runs, so the tests store them in a local
// variable and pump until it is filled. Input comes from xdotool keys or from a response sent
// straight to the dialog. The layer that builds dialog requests is tested apart from GTK, with
// scripted answers and a record of what was asked.
TEST(FileDialogPatterns, IgnoreCase) {
  // Glob matching is case-sensitive, so each letter becomes a set of both cases. A digit has only
  // one form and stays bare, as the 3 of mp3 does.
  EXPECT_EQ(case_insensitive_pattern("wav"), "*.[wW][aA][vV]");
  EXPECT_EQ(case_insensitive_pattern("mp3"), "*.[mM][pP]3");
  // A bare "[" would open a set, so it is wrapped in one of its own and matches literally.
  EXPECT_EQ(case_insensitive_pattern("a[b"), "*.[aA][[][bB]");
}

TEST(FileDialogTasks, AskTheDialogsAndGiveTheirAnswers) {
  ScriptedFileDialogs dialogs;
  FileDialogTasks tasks(dialogs);
  dialogs.answer_open({"/shows/gala.qvproject"});
  // The outer optional belongs to the wait and the inner one to the pick, where empty means that
  // no project was chosen.
  auto project = await_task(tasks.pick_project(std::filesystem::path("/shows")));
  ASSERT_TRUE(project);
  EXPECT_EQ(*project, std::filesystem::path("/shows/gala.qvproject"));
  ASSERT_EQ(dialogs.open_requests.size(), 1u);
  EXPECT_EQ(dialogs.open_requests[0].start_folder, std::filesystem::path("/shows"));
  EXPECT_EQ(dialogs.open_requests[0].filter->name, "Project");
  EXPECT_EQ(dialogs.open_requests[0].filter->extensions, std::vector<std::string>{"qvproject"});
  EXPECT_FALSE(dialogs.open_requests[0].multiple);
  EXPECT_EQ(dialogs.open_requests[0].title, "Open project");

  // The scripted answer was used up by the first pick. With none left, this request ends as a
  // cancelled dialog does.
  auto cancelled = await_task(tasks.pick_project(std::nullopt));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);

  dialogs.answer_save(std::filesystem::path("/shows/new.qvproject"));
  auto saved = await_task(tasks.pick_save_path(std::nullopt, "project.qvproject"));
  EXPECT_EQ(**saved, std::filesystem::path("/shows/new.qvproject"));
  // Save requests are recorded apart from open ones, so this is index 0 although two opens came
  // before it.
  EXPECT_EQ(dialogs.save_requests[0].proposed_name, "project.qvproject");
  EXPECT_EQ(dialogs.save_requests[0].title, "Save project");

  dialogs.answer_open({"/a.wav", "/b.flac"});
  auto files = await_task(tasks.pick_files("Add audio files", std::filesystem::path("/music"),
                                           state::audio_file_filter()));
  EXPECT_EQ(*files, (Paths{"/a.wav", "/b.flac"}));
  // back() is the third open request, after the two project picks. Unlike those, it allows several
  // files.
  EXPECT_TRUE(dialogs.open_requests.back().multiple);
  EXPECT_EQ(dialogs.open_requests.back().title, "Add audio files");
}

TEST(MenuBar, ShortcutsWorkFromAnyWindowAndDisabledItemsDoNothing) {
  QV_REQUIRE_WINDOW_MANAGER();
  std::vector<std::string> chosen;
  std::vector<EditCommand> edits;
  // Ordinary items report their id to the first callback. Edit items have no id and report an
  // EditCommand to the second.
  MenuBar bar([&](std::string_view id) { chosen.emplace_back(id); },
              [&](EditCommand c) { edits.push_back(c); });
  Menu& file = bar.add_menu("File");
  file.add_item("New Project", "file_new", Shortcut{'n'});
  file.add_item("Save As...", "file_save_as", Shortcut{'s', Shift::yes});
  Menu& recent = file.add_submenu("Open Recent");
  recent.set_enabled(false);
  file.add_separator();
  file.add_item("Version 2026.12.14-0100", "version", Shortcut{'d'}, ItemState::disabled);
  Menu& edit = bar.add_menu("Edit");
  edit.add_edit_item("Select All", EditCommand::select_all, Shortcut{'a'});
  recent.add_item("/shows/a.qvproject", "recent_0");
  // Clearing drops the old entry, so the refilled list can use the id "recent_0" again.
  recent.clear();
  recent.add_item("/shows/b.qvproject", "recent_0");
  recent.set_enabled(true);

  Window main_window({.title = "Quorvelle - Main",
                      .inner_size = {500, 300},
                      .min_size = {},
                      .position = PhysicalPoint{20, 20}});
  // Only this window carries the bar. The other one is made active before any key is sent, so the
  // shortcuts have to work from a window without a menu.
  main_window.set_menu_bar(bar.widget());
  main_window.show();
  Window other({.title = "Quorvelle - Clock",
                .inner_size = {300, 200},
                .min_size = {},
                .position = PhysicalPoint{600, 100}});
  other.present();
  // xdotool sends keys to whichever window has the focus, so they must wait until this one is
  // active.
  ASSERT_TRUE(pump_until([&] { return other.is_active(); }));

  run("xdotool key ctrl+n");
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"file_new"});
  // Ctrl+D belongs to the disabled item and goes first. If it did fire, "version" would take the
  // place in chosen where file_save_as is expected.
  run("xdotool key ctrl+d ctrl+shift+s ctrl+a");
  ASSERT_TRUE(pump_until([&] { return chosen.size() == 2 && edits.size() == 1; }));
  EXPECT_EQ(chosen[1], "file_save_as");
  EXPECT_EQ(edits[0], EditCommand::select_all);
  // Leaves time for a late or doubled activation to arrive before the count is checked again.
  pump_for(200ms);
  EXPECT_EQ(chosen.size(), 2u);
  EXPECT_STREQ(editing_command_name(EditCommand::select_all), "SelectAll");
}

TEST(GtkFileDialogs, EscapeGivesNoFilesWhileTheLoopKeepsRunning) {
  QV_REQUIRE_WINDOW_MANAGER();
  GtkFileDialogs dialogs;
  int ticks = 0;
  // The timer advances only while the main loop runs. About 75 ticks fit into the 1500 ms below,
  // so asking for more than 20 leaves room for a slow machine while still catching a dialog that
  // blocks the loop.
  guint timer = g_timeout_add(
      20, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n), G_SOURCE_CONTINUE; },
      &ticks);
  // A folder of its own, so the picture shows what the filter lets through.
  char folder_template[] = "/tmp/qv-dialog-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template must be a writable array and not a
  // string literal.
  const std::filesystem::path folder = mkdtemp(folder_template);
  // The upper-case name shows whether the filter ignores case, and notes.txt is there to be
  // filtered out.
  for (const char* name : {"TAKE.WAV", "a.flac", "notes.txt"}) std::ofstream(folder / name);
  std::optional<Paths> answer;
  dialogs.open({.title = "Add audio files",
                .start_folder = folder,
                .filter = state::audio_file_filter(),
                .multiple = true},
               [&](Paths p) { answer = std::move(p); });
  pump_for(1500ms);
  int ticks_while_open = ticks;
  testing::screenshot("open_dialog");
  // The window manager sees the request's title, not the program's name.
  EXPECT_NE(run("xdotool search --name '^Add audio files$' 2>/dev/null"), "");
  run("xdotool key Escape");
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  // Escape still calls back, with an empty list. The optional around it tells that answer from no
  // answer at all.
  EXPECT_TRUE(answer->empty());
  EXPECT_GT(ticks_while_open, 20);
  g_source_remove(timer);
  std::filesystem::remove_all(folder);
}

// HOME pointed elsewhere for one test's life.
class HomeAt {
 public:
  explicit HomeAt(const std::filesystem::path& home) {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  // A HOME that was not set before is removed again rather than left as an empty string.
  ~HomeAt() { old_ ? setenv("HOME", old_->c_str(), 1) : unsetenv("HOME"); }
  HomeAt(const HomeAt&) = delete;
  HomeAt& operator=(const HomeAt&) = delete;

 private:
  std::optional<std::string> old_;
};

// Given no folder, or one that has gone, a dialog opens where the program's
// last dialog was answered, else in the home folder, else at the root: never
// in the working directory, where GTK would open it.
TEST(GtkFileDialogs, WithoutAUsableFolderTheyOpenInTheLastUsedElseHomeElseRoot) {
  QV_REQUIRE_DISPLAY();
  char folder_template[] = "/tmp/qv-dialog-XXXXXX";
  const std::filesystem::path root = mkdtemp(folder_template);
  const auto home = root / "home", shows = root / "shows", other = root / "other";
  for (const auto& f : {home, shows, other}) std::filesystem::create_directories(f);
  HomeAt home_at(home);
  // One object serves all the cases, because the last used folder has to carry over from one
  // dialog to the next.
  GtkFileDialogs dialogs;
  enum Kind { open, save };
  struct Case {
    std::string name;
    Kind kind;
    std::optional<std::filesystem::path> start;
    std::filesystem::path opens_in;
    bool accept;  // a save accepts its proposed name there
    std::function<void()> after;
  };
  // The order matters, as each row relies on what the earlier ones left behind. The accepted save
  // makes shows the last folder for the next two rows. The row that opens in other is cancelled,
  // so other is not remembered, and once shows is deleted the next dialog falls back to home. HOME
  // then points at a folder that doesn't exist, which leaves only the root for the last row.
  const Case cases[] = {
      {"nothing answered yet", open, std::nullopt, home, false, {}},
      {"a start folder that has gone", save, root / "gone", home, false, {}},
      {"the start folder given", save, shows, shows, true, {}},
      {"open after a save", open, std::nullopt, shows, false, {}},
      {"save after a save", save, std::nullopt, shows, false, {}},
      {"a given folder wins", open, other, other, false,
       [&] { std::filesystem::remove_all(shows); }},
      {"the last folder has gone", open, std::nullopt, home, false,
       [&] { setenv("HOME", (root / "no-home").c_str(), 1); }},
      {"no home folder either", save, std::nullopt, "/", false, {}},
  };
  for (const Case& c : cases) {
    // The outer optional says whether the callback has run, the inner one whether a path was
    // chosen. A cancelled dialog therefore counts as answered.
    std::optional<std::optional<std::filesystem::path>> answer;
    if (c.kind == open) {
      dialogs.open({.title = "Open project", .start_folder = c.start, .filter = std::nullopt},
                   [&](Paths p) { answer = p.empty() ? std::nullopt : std::optional(p.front()); });
    } else {
      dialogs.save({.title = "Save project",
                    .start_folder = c.start,
                    .proposed_name = "show.qvproject",
                    .filter = std::nullopt},
                   [&](std::optional<std::filesystem::path> p) { answer = std::move(p); });
    }
    GtkWidget* chooser = nullptr;
    std::string shown;
    // The chooser may appear before it has settled on its folder, so both are polled together. The
    // last folder seen is kept for the failure message.
    const bool there = pump_until([&] {
      chooser = testing::file_chooser_dialog();
      if (chooser == nullptr) return false;
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      shown = folder != nullptr ? folder : "";
      g_free(folder);
      return shown == c.opens_in.string();
    });
    EXPECT_TRUE(there) << c.name << ": waited for the dialog in " << c.opens_in << ", it shows \""
                       << shown << "\"";
    // With no dialog there is nothing to answer. Leaving the loop, rather than the test, still
    // lets the temporary folders be removed.
    if (chooser == nullptr) break;
    gtk_dialog_response(GTK_DIALOG(chooser), c.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); })) << c.name << ": no answer";
    if (c.accept) {
      EXPECT_EQ(*answer, c.opens_in / "show.qvproject") << c.name;
    }
    // Runs only after the answer has arrived, so a folder is not taken away under an open dialog.
    if (c.after) c.after();
  }
  std::filesystem::remove_all(root);
}

using ::qv::testing::FakeNotificationServer;

// Gives the reason a test can't run, or nothing when it can. Only the environment variable is
// looked at; no connection is tried.
std::optional<std::string> session_bus_unavailable() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return "no session bus (run under dbus-run-session)";
  }
  return std::nullopt;
}

TEST(Notifications, WithoutAServerTheErrorTextComesBack) {
  QV_REQUIRE(session_bus_unavailable());
  DbusNotifications notifications;
  // The outer optional is filled when the callback runs. The inner one holds the error text and is
  // empty on success.
  std::optional<std::optional<std::string>> result;
  notifications.notify("hello", [&](std::optional<std::string> e) { result = std::move(e); });
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  ASSERT_TRUE(result->has_value());
  EXPECT_NE((*result)->find("org.freedesktop.Notifications"), std::string::npos) << **result;
}

TEST(Notifications, TheServerGetsTheTitleAndTheEscapedBody) {
  QV_REQUIRE(session_bus_unavailable());
  FakeNotificationServer server;
  // The notification must wait for the server to be ready, or it could meet a bus without one,
  // which is the case the test above covers.
  ASSERT_TRUE(pump_until([&] { return server.ready(); })) << "python3-dbus server did not start";
  DbusNotifications notifications;
  std::optional<std::optional<std::string>> result;
  notifications.notify("Saved <b>Gala</b> & \"more\"",
                       [&](std::optional<std::string> e) { result = std::move(e); });
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::nullopt);
  std::ifstream in(server.out);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto call = nlohmann::json::parse(line);
  EXPECT_EQ(call["app_name"], "Quorvelle");
  // notify was given only the body, so the application name and the summary are filled in by
  // DbusNotifications.
  EXPECT_EQ(call["summary"], "Quorvelle");
  // Notification servers may read the body as markup. Escaping the angle brackets, the ampersand
  // and the quotes makes the text show as it was typed, with each character escaped just once.
  EXPECT_EQ(call["body"], "Saved &lt;b&gt;Gala&lt;/b&gt; &amp; &quot;more&quot;");
}

}  // namespace
}  // namespace qv::platform::shell
