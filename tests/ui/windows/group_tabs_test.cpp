// The group tabs on the headless page, with the window's dialog model
// answered as the user would.
#include "ui/windows/main/group_tabs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/alert_store.h"
#include "state/global_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"

namespace qv::ui::windows {
namespace {

// Mounts the group tabs over a real store, acts on them with clicks and dialog answers, and checks
// both the page and the store. mount() fills the project before it renders, and click() and
// answer() settle before they return, so checks can follow directly. The dialogs go through the
// alert store, which SetUp() provides in the scope `window` that the tabs are mounted with. The
// server here has an empty serve(), so the store has something to hold without any network work.
class TabsServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

class GroupTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading gives default settings and saving drops them, so the tests neither read nor change
    // settings on disk.
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store = state::GlobalStore::create(std::make_shared<TabsServer>(), std::move(place));
    window.provide(alerts);
  }
  void settle() {
    // Several rounds, because one handler may post the next. The renderer is not flushed here, so
    // a changed store reaches the page through work posted to `io`.
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Groups get the ids g0, g1 and so on in the order of their names. The four cues are added
  // whatever the groups are, so with no names given the id g0 on the last two matches no group.
  void mount(std::vector<std::string> group_names) {
    store->project.update([&](model::Project& p) {
      for (std::size_t i = 0; i < group_names.size(); ++i) {
        // Colours step by three and wrap at eight: 0, 3, 6, then 9 % 8 = 1. Neighbouring tabs thus
        // differ, and a colour cannot be mistaken for the tab's index.
        p.groups.push_back(model::Group{
            .id = "g" + std::to_string(i), .name = group_names[i], .color = (i * 3) % 8});
      }
      for (std::size_t i = 0; i < 4; ++i) {
        model::Cue cue;
        cue.id = "c" + std::to_string(i);
        cue.group = i < 2 ? "" : "g0";
        p.cues.push_back(cue);
      }
    });
    root = renderer.mount(page, group_tabs(GroupTabsProps{store}), &window);
    settle();
  }
  std::vector<core::NodeId> tabs() const { return page->query(".group-tabs button"); }
  // The fallback text keeps a missing class attribute apart from an empty one.
  std::string cls(core::NodeId n) const { return page->attribute(n, "class").value_or("<none>"); }
  void click(core::NodeId n) {
    page->fire(n, core::EventType::click, core::PointerEvent{});
    settle();
  }
  // Answers the open dialog with `text` in its box.
  void answer(state::AlertResult result, std::string text) {
    // The text goes in before the result is emitted, so that it is already there when the waiting
    // code resumes.
    alerts->view.update([&](state::AlertView& v) { v.input = std::move(text); });
    alerts->emit(result);
    settle();
  }

  // There is no TearDown() here, so the order matters: `root` is declared last and goes first,
  // while the scope, the page, the renderer and `io` still exist.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  core::Scope window;
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::AlertStore> alerts =
      std::make_shared<state::AlertStore>(io.get_executor());
  std::unique_ptr<core::Root> root;
};

TEST_F(GroupTabs, WithoutGroupsAllIsActiveBesidePlus) {
  mount({});
  auto buttons = tabs();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(cls(buttons[0]), "tab-btn active");
  EXPECT_EQ(page->text_content(buttons[0]), "All");
  EXPECT_EQ(cls(buttons[1]), "tab-btn add-group");
  EXPECT_EQ(page->text_content(buttons[1]), "+");
  EXPECT_TRUE(page->query_one(".tab-bar.group-tabs #group-tabs-scroll.group-tabs-scroll"));
}

TEST_F(GroupTabs, OneTabPerGroupInOrderAndAClickActivatesIt) {
  mount({"Act 1", "<b>x</b>"});
  // "All" and "+" lie outside the scrolling row, so this query gives the group tabs alone, whereas
  // tabs() gives every button.
  auto in_row = page->query("#group-tabs-scroll button");
  ASSERT_EQ(in_row.size(), 2u);
  // Classes are compared as exact strings; an inactive tab keeps the space after "tab-btn".
  EXPECT_EQ(cls(in_row[0]), "tab-btn ");
  EXPECT_EQ(page->text_content(in_row[0]), "Act 1");
  EXPECT_TRUE(page->query_one("#group-tabs-scroll button .group-badge.group-color-0"));
  EXPECT_TRUE(page->query_one("#group-tabs-scroll button .group-badge.group-color-3"));
  // A name is text, never markup.
  EXPECT_EQ(page->text_content(in_row[1]), "<b>x</b>");
  EXPECT_TRUE(page->query("b").empty());
  EXPECT_TRUE(page->query_one("#group-tabs-scroll button .label.nowrap-elipsis"));

  click(in_row[0]);
  EXPECT_EQ(store->active_group.peek(), "g0");
  // Queried again rather than read through `in_row`, so the check holds even if the render
  // replaced the button.
  EXPECT_EQ(cls(page->query("#group-tabs-scroll button")[0]), "tab-btn active");
  EXPECT_EQ(cls(tabs()[0]), "tab-btn ");
  // The group's first cue is selected.
  EXPECT_EQ(store->selected_cue.peek(), 2u);
  click(tabs()[0]);
  EXPECT_EQ(store->active_group.peek(), "");
}

TEST_F(GroupTabs, PlusProposesAFreeNameAndAddsTheTrimmedOneAsActive) {
  struct Case {
    std::vector<std::string> groups;
    std::string proposed;
  };
  mount({});
  // The first case has a gap: two groups exist, yet the free "Group 2" is proposed and not a
  // number taken from the count. In the second, "group 1" differs in case and so does not take the
  // name "Group 1".
  for (const Case& c : {Case{{"Group 1", "Group 3"}, "Group 2"}, Case{{"group 1"}, "Group 1"}}) {
    store->project.update([&](model::Project& p) {
      p.groups.clear();
      for (const auto& name : c.groups) p.groups.push_back({"id " + name, name, 0});
    });
    settle();
    click(*page->query_one(".add-group"));
    const state::AlertView& view = alerts->view.peek();
    EXPECT_EQ(view.title, "New Group");
    EXPECT_EQ(view.yes, "Add");
    EXPECT_TRUE(view.cancel);
    EXPECT_EQ(view.input, c.proposed);
    // The box still holds a usable name, so it is the Cancel that keeps the group from being
    // added.
    answer(state::AlertResult::Cancel, c.proposed);
    EXPECT_EQ(store->project.peek().groups.size(), c.groups.size());
  }

  click(*page->query_one(".add-group"));
  answer(state::AlertResult::Yes, "   ");
  // One group is left over from the last case of the loop, so a count of 1 means that the blank
  // name added nothing.
  EXPECT_EQ(store->project.peek().groups.size(), 1u);

  click(*page->query_one(".add-group"));
  answer(state::AlertResult::Yes, "  Encore \t");
  const auto& groups = store->project.peek().groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.back().name, "Encore");
  // The new group's id is not known in advance, so it is read back from the project.
  EXPECT_EQ(store->active_group.peek(), groups.back().id);
  auto in_row = page->query("#group-tabs-scroll button");
  ASSERT_EQ(in_row.size(), 2u);
  EXPECT_EQ(cls(in_row[1]), "tab-btn active");
}

TEST_F(GroupTabs, TheGroupMenuSelectsAllRenamesAndDeletes) {
  mount({"Act 1", "Act 2"});
  // Right-clicks a group tab and returns the menu's items, so that a caller can change the project
  // before choosing one.
  auto open_menu = [&](std::size_t tab) {
    auto in_row = page->query("#group-tabs-scroll button");
    core::PointerEvent at;
    at.client_x = 40;
    at.client_y = 12;
    page->fire(in_row.at(tab), core::EventType::contextmenu, at);
    settle();
    auto items = page->query(".context-menu-item");
    std::vector<std::string> labels;
    for (auto i : items) labels.push_back(page->text_content(i));
    EXPECT_EQ(labels, (std::vector<std::string>{"Select All", "Rename", "Delete"}));
    return items;
  };
  // The ASSERT leaves this lambda only, not the test; the checks after the call still run.
  auto choose = [&](std::size_t tab, std::size_t item) {
    auto items = open_menu(tab);
    ASSERT_EQ(items.size(), 3u);
    click(items[item]);
    EXPECT_TRUE(page->query(".context-menu-item").empty()) << "the menu closes";
  };

  // Select All with All shown keeps All.
  choose(0, 0);
  EXPECT_EQ(store->active_group.peek(), "");
  // These are positions in the cue list: the third and fourth cues are the ones in g0.
  EXPECT_EQ(store->multi_selected.peek(), (std::vector<std::size_t>{2, 3}));

  // Rename: the current name, trimmed; a blank answer changes nothing.
  choose(0, 1);
  EXPECT_EQ(alerts->view.peek().title, "Rename Group");
  EXPECT_EQ(alerts->view.peek().yes, "Rename");
  EXPECT_EQ(alerts->view.peek().input, "Act 1");
  answer(state::AlertResult::Yes, " \t ");
  EXPECT_EQ(store->project.peek().groups[0].name, "Act 1");
  choose(0, 1);
  answer(state::AlertResult::Yes, "  Overture ");
  EXPECT_EQ(store->project.peek().groups[0].name, "Overture");
  EXPECT_EQ(page->text_content(page->query("#group-tabs-scroll button")[0]), "Overture");

  // A group gone meanwhile: an empty box, and no change.
  auto items = open_menu(1);
  // The menu was opened for g1, which is removed before the item is clicked, so the rename has to
  // cope with an id that no longer exists.
  store->project.update([](model::Project& p) { p.groups.pop_back(); });
  settle();
  click(items[1]);
  EXPECT_EQ(alerts->view.peek().input, "");
  // The answer is not blank, so the unchanged list below is due to the missing group and not to
  // the rule on blank names.
  answer(state::AlertResult::Yes, "Ghost");
  ASSERT_EQ(store->project.peek().groups.size(), 1u);
  EXPECT_EQ(store->project.peek().groups[0].name, "Overture");

  // Delete the active group: the danger question, then All is shown.
  click(page->query("#group-tabs-scroll button")[0]);
  EXPECT_EQ(store->active_group.peek(), "g0");
  choose(0, 2);
  const state::AlertView& view = alerts->view.peek();
  EXPECT_EQ(view.title, "Delete Group");
  EXPECT_EQ(view.content,
            "Are you sure you want to delete this group? Its cues will be ungrouped.");
  EXPECT_EQ(view.yes, "Delete");
  EXPECT_EQ(view.yes_variant, state::AlertButtonVariant::Danger);
  EXPECT_TRUE(view.cancel);
  EXPECT_EQ(view.no, std::nullopt);
  answer(state::AlertResult::Yes, "");
  EXPECT_TRUE(store->project.peek().groups.empty());
  EXPECT_EQ(store->active_group.peek(), "");
  EXPECT_EQ(cls(tabs()[0]), "tab-btn active");
  // The third cue belonged to g0, so this shows that deleting a group also updates its cues.
  EXPECT_EQ(store->project.peek().cues[2].group, "");
}

TEST_F(GroupTabs, TheRowScriptRunsOnceAMountAndMarksItsElement) {
  mount({"Act 1"});
  // Counts the scripts the page has recorded whose text equals the row script.
  auto runs = [&] {
    std::size_t n = 0;
    for (const auto& s : page->scripts()) n += s.text == group_tabs_scroll_script();
    return n;
  };
  EXPECT_EQ(runs(), 1u);
  store->project.update([](model::Project& p) { p.groups.push_back({"g9", "Act 2", 1}); });
  settle();
  // Two tabs prove that the row did render again, so the unchanged count below means something.
  EXPECT_EQ(page->query("#group-tabs-scroll button").size(), 2u);
  EXPECT_EQ(runs(), 1u);
  // Looks at the script's text only, not at what it does when run.
  EXPECT_NE(group_tabs_scroll_script().find("row.dataset.dragScroll"), std::string::npos);
}

}  // namespace
}  // namespace qv::ui::windows
