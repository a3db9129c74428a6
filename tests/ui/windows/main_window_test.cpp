#include "ui/windows/main/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "project/project_file.h"
#include "runtime/asio.h"
#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "ui/windows/main/cue_drop.h"
#include "ui/windows/main/main_keys.h"
#include "ui/windows/main/window_title.h"

namespace qv::ui::windows {
namespace {

class NoServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

std::shared_ptr<state::GlobalStore> make_store() {
  state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
  return state::GlobalStore::create(std::make_shared<NoServer>(), std::move(place));
}

model::Project with_tags(std::vector<std::pair<std::string, bool>> tags) {
  model::Project p;
  for (auto& [name, active] : tags) p.tags.push_back({.id = name, .name = name, .active = active});
  return p;
}

TEST(MainWindowTitle, StemAndSortedActiveTags) {
  struct Case {
    model::Project project;
    std::filesystem::path path;
    std::string title;
  };
  std::vector<Case> cases;
  cases.push_back({model::Project{}, "", "Quorvelle - Unsaved"});
  cases.push_back({with_tags({{"Speech", true}, {"Band", true}, {"Choir", false}}),
                   "/shows/Gala 2026.qvproject", "Quorvelle - Gala 2026 - Band, Speech"});
  cases.push_back(
      {with_tags({{"Speech", false}}), "/shows/Gala 2026.qvproject", "Quorvelle - Gala 2026"});
  cases.push_back({with_tags({{"b", true}, {"B", true}}), "/x/show.qvproject",
                   "Quorvelle - show - B, b"});  // byte order
  cases.push_back({model::Project{}, std::string("/x/caf\xe9.qvproject"), "Quorvelle - Unsaved"});
  cases.push_back({model::Project{}, "/x/", "Quorvelle - Unsaved"});
  for (const auto& c : cases) EXPECT_EQ(main_window_title(c.project, c.path), c.title) << c.path;
}

TEST(MainWindowLayout, CueTextPanelFollowsTheViewAndVisibility) {
  using V = model::CueTextVisibility;
  model::Cue with_text;
  with_text.text = "<p>Stand by</p>";
  model::Cue without_text;
  struct Case {
    bool pad_view;
    V visibility;
    std::optional<model::Cue> selected;
    bool shown;
  };
  for (const auto& c : std::vector<Case>{{false, V::Show, std::nullopt, true},
                                         {false, V::Hide, with_text, false},
                                         {false, V::Dynamic, with_text, true},
                                         {false, V::Dynamic, without_text, false},
                                         {false, V::Dynamic, std::nullopt, false},
                                         {true, V::Show, with_text, false}}) {
    project::Settings s;
    s.pad_view = c.pad_view;
    s.cue_text_visibility = c.visibility;
    EXPECT_EQ(cue_text_shown(s, c.selected), c.shown)
        << c.pad_view << " " << static_cast<int>(c.visibility);
  }
}

struct KeyFixture : ::testing::Test {
  runtime::asio::io_context io;
  std::shared_ptr<state::GlobalStore> store = make_store();
  state::AlertStore alerts{io.get_executor()};
  state::ImportStore imports;
  std::vector<std::size_t> played;
  MainKeyLinks links{*store, alerts, imports, [this](std::size_t cue) { played.push_back(cue); }};

  void SetUp() override {
    model::Project p;
    for (int i = 0; i < 3; ++i) {
      model::Cue cue;
      cue.id = "c" + std::to_string(i);
      cue.group = i == 2 ? "g2" : "";
      p.cues.push_back(cue);
    }
    store->project.set(p);
  }
  void key(const char* code) {
    handle_main_window_message({{"type", "keydown"}, {"code", code}, {"ctrl", false}}, links);
  }
};

TEST_F(KeyFixture, SpaceEndsTheMultiSelectionAndPlaysTheSelectedCue) {
  store->selected_cue.set(1);
  store->multi_selected.set({0, 1});
  key("Space");
  EXPECT_TRUE(store->multi_selected.peek().empty());
  EXPECT_EQ(played, (std::vector<std::size_t>{1}));
}

TEST_F(KeyFixture, SpaceOutsideTheShownGroupOnlyClearsTheMultiSelection) {
  store->selected_cue.set(0);
  store->active_group.set("g2");
  store->multi_selected.set({2});
  key("Space");
  EXPECT_TRUE(store->multi_selected.peek().empty());
  EXPECT_TRUE(played.empty());
}

TEST_F(KeyFixture, SpaceInThePadViewDoesNothing) {
  store->settings.update([](project::Settings& s) { s.pad_view = true; });
  store->multi_selected.set({0, 1});
  key("Space");
  EXPECT_EQ(store->multi_selected.peek().size(), 2u);
  EXPECT_TRUE(played.empty());
}

TEST_F(KeyFixture, AnOpenDialogOrMultitrackDialogTakesTheKeyFirst) {
  alerts.show(
      {.title = "Delete cue", .yes = "Delete"},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
  key("Space");
  EXPECT_TRUE(played.empty());
  alerts.hide();
  imports.multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
  key("Space");
  EXPECT_TRUE(played.empty());
  key("Escape");
  EXPECT_FALSE(imports.multitrack_files.peek().has_value());
  key("Space");
  EXPECT_EQ(played.size(), 1u);
}

TEST_F(KeyFixture, OddMessagesAreIgnoredAndTheCueTextScrollEndsThePendingScroll) {
  store->pending_scroll_into_view_after_cue_text.set(true);
  for (const auto& m :
       {nlohmann::json(3), nlohmann::json{{"type", "keydown"}, {"code", 7}},
        nlohmann::json{{"type", "keyup"}, {"code", "Space"}}, nlohmann::json{{"code", "Space"}}}) {
    handle_main_window_message(m, links);
  }
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(store->pending_scroll_into_view_after_cue_text.peek());
  handle_main_window_message({{"type", "cueTextDidScroll"}}, links);
  EXPECT_FALSE(store->pending_scroll_into_view_after_cue_text.peek());
}

struct DropFixture : ::testing::Test {
  std::shared_ptr<state::GlobalStore> store = make_store();
  state::ImportStore imports;
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("qv-drop-" + std::to_string(getpid()));

  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* name : {"a", "b"}) {
      model::Project source;
      model::Cue cue;
      cue.id = name;
      cue.name = name;
      source.cues.push_back(cue);
      ASSERT_TRUE(project::save_project(source, dir / (std::string(name) + ".qvproject")));
    }
    std::ofstream(dir / "bad.qvproject") << "not a project";
    for (const char* name : {"one.wav", "two.WAV"}) std::ofstream(dir / name) << "RIFF";
  }
  std::string at(const char* name) const { return (dir / name).string(); }
  std::vector<std::string> cue_names() const {
    std::vector<std::string> names;
    for (const auto& cue : store->project.peek().cues) names.push_back(cue.name);
    return names;
  }
};

TEST_F(DropFixture, OneProjectAndTwoAudioFilesGiveTwoCuesAndAnImportSource) {
  drop_files_on_cue_list(*store, imports, {at("one.wav"), at("a.qvproject"), at("two.WAV")});
  EXPECT_EQ(cue_names(), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(imports.import_project.peek().has_value());
  EXPECT_EQ(imports.import_project.peek()->path, dir / "a.qvproject");
}

TEST_F(DropFixture, OfTwoProjectsOnlyTheFirstLoadsAndNeitherBecomesACue) {
  drop_files_on_cue_list(*store, imports, {at("a.qvproject"), at("b.QVPROJECT")});
  EXPECT_TRUE(cue_names().empty());
  ASSERT_TRUE(imports.import_project.peek().has_value());
  ASSERT_EQ(imports.import_project.peek()->project.cues.size(), 1u);
  EXPECT_EQ(imports.import_project.peek()->project.cues[0].name, "a");
}

TEST_F(DropFixture, AnUnreadableProjectIsNotifiedAndTheOtherFilesStillBecomeCues) {
  drop_files_on_cue_list(*store, imports, {at("bad.qvproject"), at("one.wav"), at("two.WAV")});
  EXPECT_EQ(cue_names(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(imports.import_project.peek().has_value());
  const auto& notes = store->notifications.peek();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, state::NotificationLevel::error);
  EXPECT_TRUE(notes[0].message.starts_with("Failed to load project for import: "))
      << notes[0].message;
}

}  // namespace
}  // namespace qv::ui::windows
