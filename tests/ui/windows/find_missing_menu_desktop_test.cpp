// File > Find Missing Files... chosen on the menu bar of the main window,
// mounted in a real WebKitGTK window under Xvfb as the program mounts it,
// the real GTK file chooser answering: a cancelled dialog changes nothing;
// the first file located relinks it and the others of the moved folder,
// each analysed again; with nothing missing the window says so. After each
// the window still answers.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/track_timing.h"
#include "platform/log.h"
#include "platform/shell/display.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/page_window.h"
#include "project/project_file.h"
#include "runtime/blocking_pool.h"
#include "show/session.h"
#include "state/missing_file_search.h"
#include "ui/core/renderer.h"
#include "ui/widgets/window_on_screen.h"
#include "ui/windows/main/app_menu.h"
#include "ui/windows/main/main_window.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows {
namespace {
// Its own names: the folder's tests share one unity source.
namespace find_missing_menu {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;
namespace fs = std::filesystem;

// The GTK children of a menu or menu bar.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

GtkWidget* item_labelled(GtkWidget* menu, const std::string& label) {
  for (GtkWidget* item : children_of(menu)) {
    if (!GTK_IS_MENU_ITEM(item)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (text != nullptr && label == text) return item;
  }
  return nullptr;
}

// Three tracks of <root>/old place, whose files now lie in <root>/show
// files (one in a folder of its own), in <root>/show.qvproject, opened at
// launch.
class FindMissingFromTheMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    char folder_template[] = "/tmp/qv-menu-missing-XXXXXX";
    root_ = mkdtemp(folder_template);
    fs::create_directories(root_ / "show files" / "sfx");
    model::Project show;
    model::Cue cue;
    cue.id = "cue-1";
    cue.name = "Moved";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      ASSERT_TRUE(
          dsp::testing::make_audio(root_ / "show files" / kNames[i],
                                   "sine=f=" + std::to_string(440 + 110 * i) + ":r=48000:d=1", ""));
      model::Track track;
      track.id = "t" + std::to_string(i);
      model::AudioTrack audio;
      audio.path = (root_ / "old place" / kNames[i]).string();
      track.kind = audio;
      cue.tracks.push_back(std::move(track));
    }
    show.cues.push_back(std::move(cue));
    ASSERT_TRUE(project::save_project(show, root_ / "show.qvproject"));

    store_ = window_tests::quiet_store();
    session_ =
        std::make_shared<show::ShowSession>(store_, display::ui_context().get_executor(),
                                            show::SessionOptions{.hosts = {.use_pulse = false}});
    window_ = std::make_shared<platform::shell::PageWindow>(platform::shell::WindowOptions{
        .title = "Quorvelle", .inner_size = {1240, 800}, .min_size = {1124, 640}, .position = {}});
    gtk_dialogs_.emplace(window_->window().native());
    dialogs_.emplace(*gtk_dialogs_);
    links_->store = store_;
    links_->session = session_;
    links_->window = window_;
    links_->ui = display::ui_context().get_executor();
    links_->dialogs = &*dialogs_;
    links_->pool = &pool_;
    links_->file_dialog = &*dialogs_;
    links_->take_startup_file = [path = root_ / "show.qvproject"]() mutable {
      return std::optional<fs::path>(std::exchange(path, {}));
    };
    // As the program does: the bar on the window, its ids to the handler the
    // main window installs once mounted.
    menu_.emplace(
        "2026.08.26-1828",
        [links = links_](std::string_view id) {
          if (links->menu_item) links->menu_item(id);
        },
        [](platform::shell::EditCommand) {});
    window_->window().set_menu_bar(menu_->widget());
    window_->link()->on_ready([this] {
      scope_.provide(std::make_shared<widgets::WindowOnScreen>());
      root_tree_ = renderer_.mount(window_->link(), main_window(MainWindowProps{links_}), &scope_);
    });
    window_->load();
    ASSERT_TRUE(display::pump_until(
        [&] {
          return log_.contains("main window started") && window_->window().is_visible() &&
                 store_->project_path.peek() == root_ / "show.qvproject";
        },
        30s));
  }

  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(display::pump_until([&] { return store_->analyzing_count.peek() == 0; }, 15s));
    }
    root_tree_.reset();
    if (session_) {
      auto stopping = runtime::spawn(display::ui_context().get_executor(),
                                     [s = session_](std::stop_token) { return s->stop(); });
      EXPECT_TRUE(display::pump_until([&] { return stopping.is_finished(); }, 15s));
    }
    window_.reset();
    display::pump_for(100ms);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // File > Find Missing Files..., as a click on it would choose it.
  void choose_find_missing_files() {
    GtkWidget* file = item_labelled(menu_->widget(), "File");
    ASSERT_NE(file, nullptr);
    GtkWidget* item =
        item_labelled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(file)), "Find Missing Files...");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(gtk_widget_get_sensitive(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }

  GtkWidget* locate_dialog() {
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(display::pump_until([&] { return (chooser = display::file_chooser_dialog()); }));
    if (chooser != nullptr) {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Locate \"intro.wav\"");
    }
    return chooser;
  }

  json eval(const std::string& body) {
    auto r = display::await_task(window_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  // The program lives on: its page still answers and shows `text`.
  bool page_shows(const std::string& text) {
    return eval("return document.body.innerText.includes(" + json(text).dump() + ");") == true;
  }

  // The row's "Audio file not found" marks.
  int file_missing_icons() {
    const json n = eval("return document.querySelectorAll('#cue-1 [style*=\"file-x\"]').length;");
    return n.is_number() ? n.get<int>() : -1;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& track : store_->project.peek().cues.at(0).tracks) {
      out.push_back(track.audio()->path);
    }
    return out;
  }
  bool notified(const std::string& message) const {
    for (const auto& n : store_->notifications.peek()) {
      if (n.message == message) return true;
    }
    return false;
  }

  const std::vector<std::string> kNames = {"intro.wav", "outro.wav", "sfx/bang.wav"};
  fs::path root_;
  log::Capture log_;
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<show::ShowSession> session_;
  std::shared_ptr<platform::shell::PageWindow> window_;
  std::optional<platform::shell::GtkFileDialogs> gtk_dialogs_;
  std::optional<platform::shell::FileDialogTasks> dialogs_;
  runtime::BlockingPool pool_{1};
  std::shared_ptr<MainWindowLinks> links_ = std::make_shared<MainWindowLinks>();
  std::optional<AppMenu> menu_;
  core::Renderer renderer_{display::ui_context().get_executor()};
  core::Scope scope_;
  std::unique_ptr<core::Root> root_tree_;
};

TEST_F(FindMissingFromTheMenu, CancelledThenLocatedThenNothingMissing) {
  const std::vector<std::string> before = paths();

  // Cancelled: nothing changes.
  choose_find_missing_files();
  GtkWidget* chooser = locate_dialog();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(display::pump_until([] { return !state::missing_file_search_running(); }));
  EXPECT_EQ(paths(), before);
  EXPECT_TRUE(store_->notifications.peek().empty());
  EXPECT_TRUE(page_shows("Moved"));
  EXPECT_TRUE(display::pump_until([&] { return file_missing_icons() == 1; }));

  // The first file located: the other two follow from the same folder,
  // and each is analysed again.
  choose_find_missing_files();
  chooser = locate_dialog();
  ASSERT_NE(chooser, nullptr);
  const std::string picked = (root_ / "show files" / "intro.wav").string();
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), picked.c_str());
  ASSERT_TRUE(display::pump_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool has_it = name != nullptr && picked == name;
    g_free(name);
    return has_it;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(display::pump_until([&] { return notified("Relocated 3 audio file(s)"); }, 15s));
  EXPECT_TRUE(display::pump_until([&] { return page_shows("Relocated 3 audio file(s)"); }));
  std::set<std::string> found;
  std::istringstream listing(
      display::run("find '" + (root_ / "show files").string() + "' -type f"));
  for (std::string line; std::getline(listing, line);) found.insert(line);
  const std::vector<std::string> after = paths();
  EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), found);
  ASSERT_TRUE(display::pump_until([&] { return store_->analyzing_count.peek() == 0; }, 15s));
  for (const auto& track : store_->project.peek().cues.at(0).tracks) {
    const auto sum = model::checksum(track.audio()->path);
    ASSERT_TRUE(sum) << track.audio()->path;
    EXPECT_EQ(track.audio()->checksum, *sum) << track.audio()->path;
  }
  // The row no longer marks its files missing: no "file-x" icon.
  EXPECT_TRUE(display::pump_until([&] {
    for (const auto& track : store_->project.peek().cues.at(0).tracks) {
      if (track.audio()->missing) return false;
    }
    return file_missing_icons() == 0;
  }));
  ASSERT_TRUE(display::painted());
  display::screenshot("find_missing_relocated");

  // Nothing missing now: no dialog, the window says so.
  store_->notifications.set({});
  choose_find_missing_files();
  ASSERT_TRUE(display::pump_until([&] { return notified("No missing files"); }));
  EXPECT_EQ(display::file_chooser_dialog(), nullptr);
  EXPECT_TRUE(display::pump_until([&] { return page_shows("No missing files"); }));
  EXPECT_FALSE(state::missing_file_search_running());
  ASSERT_TRUE(display::painted());
  // The page applied the notice (checked above); give its paint time to reach
  // the screen, so the picture shows what the engineer sees.
  display::pump_for(std::chrono::milliseconds(1500));
  display::screenshot("find_missing_nothing_missing");
  EXPECT_EQ(paths(), after);
}

}  // namespace find_missing_menu
}  // namespace
}  // namespace qv::ui::windows
