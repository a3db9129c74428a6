// The main window's parts in a real WebKitGTK window under Xvfb, driven
// with xdotool: the group tabs' row, whose drag-scrolling must not choose a
// tab at the end of a drag of more than 5 px; Find Missing Files with the
// real file dialog; and the menu bar's Open Recent as GTK builds it.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/display.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/page_window.h"
#include "runtime/blocking_pool.h"
#include "state/alert_store.h"
#include "state/cue_list_commands.h"
#include "state/global_store.h"
#include "state/missing_file_search.h"
#include "ui/core/renderer.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui/windows/main/app_menu.h"
#include "ui/windows/main/group_tabs.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

class DesktopServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

class GroupTabsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<DesktopServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      for (int i = 0; i < 12; ++i) {
        p.groups.push_back({"g" + std::to_string(i), "Group " + std::to_string(i + 1),
                            static_cast<std::uint64_t>(i % 8)});
      }
    });
    window_.provide(alerts_);
    w_ = std::make_unique<platform::shell::PageWindow>(
        platform::shell::WindowOptions{.title = "Quorvelle - Group tabs",
                                       .inner_size = {600, 160},
                                       .min_size = {320, 120},
                                       .position = platform::shell::PhysicalPoint{40, 40}});
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
    // A web process starting beside a loaded machine's other tests took
    // over ten seconds to load the page.
    ASSERT_TRUE(display::pump_until([&] { return ready_ && w_->window().is_visible(); }, 60s))
        << (ready_ ? "the page was ready but its window was never shown"
                   : "the page never told it was ready");
    std::string sheets = "[";
    for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
    sheets.back() = ']';
    eval("await Promise.all(" + sheets +
         ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
         "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
         "document.head.appendChild(l); })));");
    widgets::handle_dark_mode_change(*w_->link(), true, model::UiSize::Normal);
    root_ = renderer_.mount(w_->link(), group_tabs(GroupTabsProps{store_}), &window_);
    // The row's drag scrolling is wired when the page reports it mounted, a
    // round trip after the tabs show.
    ASSERT_TRUE(display::pump_until(
        [&] {
          return eval(
                     "return !!document.querySelector("
                     "'#group-tabs-scroll[data-drag-scroll] button');") == true;
        },
        30s))
        << "the tab row's drag scrolling was never wired";
    // Counts the releases the page has seen (see drag).
    eval(
        "window.__releases = 0; window.addEventListener('mouseup', () => window.__releases++, "
        "true); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    EXPECT_TRUE(display::painted());
  }
  void TearDown() override {
    root_.reset();
    w_.reset();
  }

  json eval(const std::string& body) {
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  // The middle of the row's n-th tab, in screen pixels.
  std::pair<int, int> tab_centre(int n) {
    const json r = eval(
        "const r = document.querySelectorAll('#group-tabs-scroll button')[" + std::to_string(n) +
        "].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    auto origin = w_->window().inner_position();
    if (!r.is_array() || !origin) {
      ADD_FAILURE() << "no tab " << n;
      return {0, 0};
    }
    return {origin->x + static_cast<int>(std::lround(r[0].get<double>())),
            origin->y + static_cast<int>(std::lround(r[1].get<double>()))};
  }
  // Presses over tab n, moves `dx` px sideways in 1 px steps and releases,
  // then waits until the page has seen the release: a click it makes, and
  // what that click sends, come before the answer to a script run after it.
  void drag(int n, int dx) {
    const auto [x, y] = tab_centre(n);
    std::string moves =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
    for (int step = 1; step <= dx; ++step) {
      moves += " mousemove " + std::to_string(x + step) + " " + std::to_string(y);
    }
    display::run(moves + " mouseup 1");
    ++releases_;
    EXPECT_TRUE(display::pump_until([&] { return eval("return window.__releases;") == releases_; }))
        << "the page never saw the release";
  }
  double scroll_left() {
    return eval("return document.getElementById('group-tabs-scroll').scrollLeft;").get<double>();
  }

  std::unique_ptr<platform::shell::PageWindow> w_;
  bool ready_ = false;
  int releases_ = 0;
  core::Renderer renderer_{display::ui_context().get_executor()};
  core::Scope window_;
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<state::AlertStore> alerts_ =
      std::make_shared<state::AlertStore>(display::ui_context().get_executor());
  std::unique_ptr<core::Root> root_;
};

TEST_F(GroupTabsPage, ADragOfMoreThanFivePixelsDoesNotChooseTheTab) {
  // The row scrolls only when it overflows; keep the tabs at the left edge.
  eval("document.getElementById('group-tabs-scroll').scrollLeft = 0;");
  drag(1, 6);
  EXPECT_EQ(store_->active_group.peek(), "");
  drag(1, 5);
  EXPECT_EQ(store_->active_group.peek(), "g1");
  // A plain click after a swallowed one chooses again.
  drag(0, 6);
  EXPECT_EQ(store_->active_group.peek(), "g1");
  drag(0, 0);
  EXPECT_EQ(store_->active_group.peek(), "g0");
  display::screenshot("group_tabs");
}

TEST_F(GroupTabsPage, ASecondRunOfTheScriptAddsNoListeners) {
  eval(std::string(group_tabs_scroll_script()));
  eval(
      "const row = document.getElementById('group-tabs-scroll'); row.scrollLeft = 0; "
      "row.dispatchEvent(new WheelEvent('wheel', {deltaY: 30, bubbles: true, cancelable: "
      "true}));");
  const double after_wheel = scroll_left();
  const double room = eval(
                          "const row = document.getElementById('group-tabs-scroll'); "
                          "return row.scrollWidth - row.clientWidth;")
                          .get<double>();
  ASSERT_GE(room, 60) << "the row must overflow for the wheel to scroll it";
  EXPECT_EQ(after_wheel, 30);
}

// Three tracks whose folder moved: the dialog "Locate "intro.wav"" is found
// on the display, Ctrl+L, the new path and Return relink all three, which
// `find` and Python's os.path.isfile confirm on the same tree.
TEST(FindMissingFilesDesktop, TheRealDialogRelinksAMovedFolder) {
  QV_REQUIRE_WINDOW_MANAGER();
  char folder_template[] = "/tmp/qv-missing-XXXXXX";
  const std::filesystem::path root = mkdtemp(folder_template);
  const std::filesystem::path moved = root / "show files";
  std::filesystem::create_directories(moved / "sfx");
  const std::vector<std::string> names = {"intro.wav", "outro.wav", "sfx/bang.wav"};
  for (const auto& name : names) std::ofstream(moved / name) << "RIFF";

  state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
  auto store = state::GlobalStore::create(std::make_shared<DesktopServer>(), std::move(place));
  store->project.update([&](model::Project& p) {
    model::Cue cue;
    cue.id = "cue-1";
    for (std::size_t i = 0; i < names.size(); ++i) {
      model::Track track;
      track.id = "t" + std::to_string(i);
      model::AudioTrack audio;
      audio.path = (root / "old place" / names[i]).string();
      track.kind = audio;
      cue.tracks.push_back(std::move(track));
    }
    p.cues.push_back(std::move(cue));
  });

  platform::shell::GtkFileDialogs gtk;
  platform::shell::FileDialogTasks dialogs(gtk);
  runtime::BlockingPool pool(1);
  state::AnalysisLinks analysis{display::ui_context().get_executor(), pool};
  bool done = false;
  runtime::asio::co_spawn(
      display::ui_context(),
      [&]() -> runtime::Task<void> {
        auto search = state::find_missing_files(state::MissingFileLinks{
            .store = store,
            .pool = pool,
            .dialog = dialogs,
            .relink =
                [&](state::comms::AudioTrackPathInfo info) {
                  state::set_path_for_audio_track(store, analysis, std::move(info));
                },
        });
        co_await std::move(search);
        done = true;
      },
      runtime::asio::detached);

  std::string dialog;
  ASSERT_TRUE(display::pump_until(
      [&] {
        dialog = display::run("xdotool search --name '^Locate \"intro.wav\"$' 2>/dev/null");
        return !dialog.empty();
      },
      10s));
  // The file is picked in the dialog itself and accepted once the dialog
  // has it: keys typed into its location field were lost on a busy machine
  // while the field was still being made.
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(display::pump_until([&] { return (chooser = display::file_chooser_dialog()); }));
  const std::string picked = (moved / "intro.wav").string();
  const auto has_it = [&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool shown = name != nullptr && picked == name;
    g_free(name);
    return shown;
  };
  // Asked again while the dialog does not show it: a selection made while
  // the dialog still loaded its first folder was lost on a busy machine.
  for (int attempt = 0; attempt < 3 && !has_it(); ++attempt) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), picked.c_str());
    display::pump_until(has_it);
  }
  ASSERT_TRUE(has_it());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(display::pump_until([&] { return done; }, 15s));

  std::set<std::string> relinked;
  for (const auto& track : store->project.peek().cues.at(0).tracks) {
    relinked.insert(track.audio()->path);
  }
  bool notified = false;
  for (const auto& n : store->notifications.peek()) {
    notified = notified || n.message == "Relocated 3 audio file(s)";
  }
  EXPECT_TRUE(notified);
  std::set<std::string> found;
  std::istringstream listing(display::run("find '" + moved.string() + "' -type f"));
  for (std::string line; std::getline(listing, line);) found.insert(line);
  EXPECT_EQ(relinked, found);
  std::string check =
      "import os, sys; sys.exit(0 if all(os.path.isfile(p) for p in sys.argv[1:]) "
      "else 1)";
  std::string command = "python3 -c '" + check + "'";
  for (const auto& path : relinked) command += " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  // The relinks start analyses on this test's pool: they must end before
  // the pool and its links go, or a later test would resume them.
  EXPECT_TRUE(display::pump_until([&] { return store->analyzing_count.peek() == 0; }, 15s));
  std::filesystem::remove_all(root);
}

// The GTK children of a menu or menu bar.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// Open Recent on the real GTK menu: greyed out and empty without paths;
// seven paths give the first five in order, each label the whole path with
// its underscores shown (no mnemonics), each item sending recent_N.
TEST(AppMenuDesktop, OpenRecentIsRebuiltFromTheList) {
  QV_REQUIRE_WINDOW_MANAGER();
  std::vector<std::string> chosen;
  AppMenu menu(
      "2026.08.26-1828", [&](std::string_view id) { chosen.emplace_back(id); },
      [](platform::shell::EditCommand) {});
  const auto bar = children_of(menu.widget());
  ASSERT_FALSE(bar.empty());
  GtkWidget* recent_item = nullptr;
  for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(bar[0])))) {
    const char* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : "";
    if (label != nullptr && std::string(label) == "Open Recent") recent_item = item;
  }
  ASSERT_NE(recent_item, nullptr);
  auto entries = [&] {
    std::vector<std::string> labels;
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(recent_item));
    for (GtkWidget* item : children_of(submenu)) {
      EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item)));
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    }
    return labels;
  };
  EXPECT_FALSE(gtk_widget_get_sensitive(recent_item));
  EXPECT_TRUE(entries().empty());

  std::vector<std::filesystem::path> seven;
  std::vector<std::string> first_five;
  for (int i = 0; i < 7; ++i) {
    seven.emplace_back("/shows/my_show_" + std::to_string(i) + ".qvproject");
    if (i < 5) first_five.push_back(seven.back().string());
  }
  menu.update_recent_menu(seven);
  EXPECT_TRUE(gtk_widget_get_sensitive(recent_item));
  EXPECT_EQ(entries(), first_five);
  const auto items = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(recent_item)));
  ASSERT_EQ(items.size(), 5u);
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[4]));
  EXPECT_EQ(chosen, (std::vector<std::string>{"recent_1", "recent_4"}));

  menu.update_recent_menu({});
  EXPECT_FALSE(gtk_widget_get_sensitive(recent_item));
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace qv::ui::windows
