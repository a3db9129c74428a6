// The main window's top bar and status bar on the headless page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/asio.h"
#include "state/global_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/icons.h"
#include "ui/windows/main/status_bar.h"
#include "ui/windows/main/top_bar.h"

namespace qv::ui::windows {
namespace {

class QuietServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

class Bars : public ::testing::Test {
 protected:
  void SetUp() override {
    state::SettingsPlace place{[] { return project::Settings{}; },
                               [this](const project::Settings&) { ++saves; }};
    store = state::GlobalStore::create(std::make_shared<QuietServer>(), std::move(place));
  }
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  std::unique_ptr<core::Root> mount(core::VNode node) {
    auto root = renderer.mount(page, std::move(node), &window);
    settle();
    return root;
  }
  std::vector<core::NodeId> buttons() const { return page->query("button"); }
  std::string hint(core::NodeId button) const {
    return page->attribute(button, "title").value_or("<none>");
  }

  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  core::Scope window;
  std::shared_ptr<state::GlobalStore> store;
  int saves = 0;
};

TEST_F(Bars, TopBarHoldsItsControlsInThreeGroupsInOrder) {
  auto links = std::make_shared<const TopBarLinks>(
      TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
  auto root = mount(top_bar(TopBarProps{links}));
  ASSERT_TRUE(page->query_one("div.grid-3.top-bar").has_value());
  const std::vector<std::vector<std::string>> groups = {
      {"Add empty cue", "Add new cue per file", "Add files to new cue", "Add multitrack cue"},
      {"Play selected cue", "Stop selected cue", "Stop all cues", "Reset played",
       "Toggle single/multi play", "Toggle select next after play", "Toggle cue text visibility"},
      {"Toggle dark mode", "Show clock", "Show cue text", "Toggle pad view", "Output volume",
       "Settings"}};
  const char* classes[] = {".horizontal.start", ".horizontal.center", ".horizontal.end"};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto in_group = page->query(std::string(".top-bar ") + classes[g] + " button");
    ASSERT_EQ(in_group.size(), groups[g].size()) << classes[g];
    for (std::size_t i = 0; i < in_group.size(); ++i) EXPECT_EQ(hint(in_group[i]), groups[g][i]);
  }
}

TEST_F(Bars, TopBarTogglesSaveAtOnceAndTheIconsFollow) {
  auto links = std::make_shared<const TopBarLinks>(
      TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
  auto root = mount(top_bar(TopBarProps{links}));
  auto button_at = [&](const std::string& wanted) {
    for (auto b : buttons()) {
      if (hint(b) == wanted) return b;
    }
    ADD_FAILURE() << wanted;
    return core::NodeId{0};
  };
  auto shows = [&](const std::string& wanted, std::string_view icon) {
    return page->html(button_at(wanted)).find(icon) != std::string::npos;
  };
  using V = model::CueTextVisibility;
  store->settings.update([](project::Settings& s) { s.cue_text_visibility = V::Show; });
  settle();
  for (V next : {V::Hide, V::Dynamic, V::Show}) {
    page->fire(button_at("Toggle cue text visibility"), core::EventType::click,
               core::PointerEvent{});
    settle();
    EXPECT_EQ(store->settings.peek().cue_text_visibility, next);
  }
  EXPECT_EQ(saves, 3);

  const bool pad_view = store->settings.peek().pad_view;
  page->fire(button_at("Toggle pad view"), core::EventType::click, core::PointerEvent{});
  settle();
  EXPECT_NE(store->settings.peek().pad_view, pad_view);
  EXPECT_TRUE(shows("Toggle pad view",
                    store->settings.peek().pad_view ? widgets::icons::LIST : widgets::icons::PADS));
  EXPECT_EQ(saves, 4);

  const bool dark = store->settings.peek().dark_mode;
  page->fire(button_at("Toggle dark mode"), core::EventType::click, core::PointerEvent{});
  settle();
  EXPECT_NE(store->settings.peek().dark_mode, dark);
  EXPECT_TRUE(shows("Toggle dark mode", store->settings.peek().dark_mode
                                            ? widgets::icons::DARK_MODE
                                            : widgets::icons::LIGHT_MODE));

  const std::size_t before = store->project.peek().cues.size();
  page->fire(button_at("Add empty cue"), core::EventType::click, core::PointerEvent{});
  settle();
  ASSERT_EQ(store->project.peek().cues.size(), before + 1);
  EXPECT_EQ(store->project.peek().cues.back().name, "New cue");
}

model::Cue cue_with(std::vector<model::AudioTrack> audio) {
  model::Cue cue;
  for (auto& a : audio) {
    model::Track track;
    track.kind = a;
    cue.tracks.push_back(std::move(track));
  }
  return cue;
}

model::AudioTrack audio_track(bool missing, model::OutputStatus status) {
  model::AudioTrack a;
  a.missing = missing;
  a.output_status = status;
  return a;
}

TEST(StatusBarProblems, OutputUnavailableWinsAndFlagsAreOred) {
  using S = model::OutputStatus;
  struct Case {
    std::vector<model::Cue> cues;
    TrackProblems found;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{cue_with({audio_track(false, S::OnBackup)})}, {false, false, true}},
      {{cue_with({audio_track(false, S::OnBackup)}),
        cue_with({audio_track(false, S::Unavailable)})},
       {false, true, true}},
      {{cue_with({audio_track(true, S::Available), audio_track(false, S::Available)})},
       {true, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(track_problems(c.cues), c.found);
}

TEST(StatusBarDiscovery, ClassAndHintByStatus) {
  EXPECT_EQ(discovery_class(2), "broadcast-failed");
  EXPECT_EQ(discovery_class(0), "broadcast-off");
  EXPECT_EQ(discovery_class(1), "");
  EXPECT_EQ(discovery_hint(2), "Discovery broadcast failed, click to restart");
  EXPECT_EQ(discovery_hint(0), "Discovery broadcast off");
  EXPECT_EQ(discovery_hint(1), "Discovery broadcast running, click to restart");
}

TEST_F(Bars, StatusBarShowsCountsIconsAndAddresses) {
  runtime::BlockingPool pool{1};
  auto links = std::make_shared<const StatusBarLinks>(
      StatusBarLinks{.store = store,
                     .pool = &pool,
                     .list_addresses = [] { return std::string("192.0.2.10"); },
                     .notices = nullptr});
  model::Project project = store->project.peek();
  project.cues = {cue_with({audio_track(false, model::OutputStatus::OnBackup)})};
  store->project.set(project);
  store->analyzing_count.set(0);
  auto root = mount(status_bar(StatusBarProps{links}));
  for (int i = 0; i < 50 && page->text_content(*page->query_one(".ip-list")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    settle();
  }
  EXPECT_EQ(page->text_content(*page->query_one(".ip-list")), "192.0.2.10");
  EXPECT_EQ(page->text_content(*page->query_one(".bottom-bar .horizontal.center")), "1 cues");
  // Backup only: one warning icon, the unavailable-output picture.
  auto icons = page->query(".error-icons-row .icon-error");
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(page->attribute(icons[0], "class").value_or(""), "icon-error warning ");
  EXPECT_NE(page->html(icons[0]).find(widgets::icons::VOLUME_MISSING), std::string::npos);

  project.cues = {model::Cue{}};
  store->project.set(project);
  settle();
  EXPECT_FALSE(page->query_one(".error-icons-row").has_value());
  EXPECT_NE(page->text_content(*page->query_one(".bottom-bar .horizontal.start"))
                .find("Analyzing files: 0"),
            std::string::npos);

  auto server = page->query(".bottom-bar .horizontal.end button");
  ASSERT_EQ(server.size(), 2u);
  EXPECT_EQ(hint(server[0]), "Discovery broadcast off");
  EXPECT_EQ(hint(server[1]), "Click to restart web server");
  page->fire(server[0], core::EventType::click, core::PointerEvent{});
  EXPECT_TRUE(store->discovery->restart.load());

  // A port the server could not take is named until the next restart.
  store->server_failure.set("remote server disabled: port 80 unavailable (Permission denied)");
  settle();
  server = page->query(".bottom-bar .horizontal.end button");
  EXPECT_EQ(hint(server[1]),
            "remote server disabled: port 80 unavailable (Permission denied). Click to restart web "
            "server");
  page->fire(server[1], core::EventType::click, core::PointerEvent{});
  settle();
  EXPECT_EQ(store->server_failure.peek(), "");
  server = page->query(".bottom-bar .horizontal.end button");
  EXPECT_EQ(hint(server[1]), "Click to restart web server");
}

}  // namespace
}  // namespace qv::ui::windows
