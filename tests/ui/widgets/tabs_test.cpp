// The tab bar on the headless page: the first tab at the start, switching,
// and titles and pages that do not pair up.
#include "ui/widgets/tabs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/text_input.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;

// Mounts the tab bar with small pages, each a div with its own id around one text input, and reads
// the resulting tree. show() mounts, choose() clicks a button and lets the page settle, and
// button_classes() gives state and title together. The input in each page lets a test tell a kept
// page from a rebuilt one.
std::function<core::VNode()> page_of(std::string id) {
  return [id] {
    return core::el("div").attr("id", id).child(text_input(TextInputProps{.value = ""}));
  };
}

class Tabs : public testing::WidgetPage {
 protected:
  void show(std::vector<std::string> titles, std::vector<std::function<core::VNode()>> pages) {
    root_ = mount(tab_bar(TabBarProps{std::move(titles), std::move(pages)}));
  }
  std::vector<std::string> button_classes() const {
    std::vector<std::string> out;
    // Each entry is the class, a colon and the title, so one comparison covers order, text and the
    // active mark: "tab-btn active:Outputs".
    for (core::NodeId b : page->query(".tab-bar button")) {
      out.push_back(page->attribute(b, "class").value_or("") + ":" + page->text_content(b));
    }
    return out;
  }
  void choose(std::size_t tab) {
    // at() throws for a tab that has no button, instead of reading past the list.
    page->fire(page->query(".tab-bar button").at(tab), EventType::click, core::PointerEvent{});
    settle();
  }
  std::string page_area() const { return page->html(one(".tab-pages")); }

  std::unique_ptr<core::Root> root_;
};

TEST_F(Tabs, ANewBarShowsTheFirstPageAndMarksTheFirstButton) {
  show({"Outputs", "General"}, {page_of("outputs"), page_of("general")});
  EXPECT_EQ(attr("div.tab-container", "class"), "tab-container vertical fill stretch-2");
  EXPECT_EQ(attr(".tab-pages", "class"), "tab-pages fill vertical stretch-2 no-gap");
  EXPECT_EQ(button_classes(),
            (std::vector<std::string>{"tab-btn active:Outputs", "tab-btn:General"}));
  EXPECT_TRUE(page->query_one(".tab-pages #outputs").has_value());
  // The inactive page is absent from the tree, not merely hidden.
  EXPECT_FALSE(page->query_one("#general").has_value());
}

TEST_F(Tabs, SwitchingBackRebuildsThePage) {
  show({"Outputs", "General"}, {page_of("outputs"), page_of("general")});
  // The node and its id attribute are both kept, as the comparisons below need the values from
  // before the switch.
  const core::NodeId first = one("#outputs input");
  const std::string first_id = attr("#outputs input", "id");
  choose(0);  // the active tab: nothing changes
  EXPECT_EQ(one("#outputs input"), first);
  choose(1);
  EXPECT_EQ(button_classes(),
            (std::vector<std::string>{"tab-btn:Outputs", "tab-btn active:General"}));
  // Leaving the tab removes its nodes, so coming back has to build new ones.
  EXPECT_FALSE(page->contains(first));
  EXPECT_TRUE(page->query_one(".tab-pages #general").has_value());
  choose(0);
  // A new field (a new text input), with its initial empty text.
  EXPECT_NE(one("#outputs input"), first);
  EXPECT_NE(attr("#outputs input", "id"), first_id);
  EXPECT_EQ(page->property(one("#outputs input"), "value"), core::PropValue(std::string()));
}

TEST_F(Tabs, ATabWithoutAPageLeavesTheAreaEmptyWhileActive) {
  show({"One", "Two", "Three"}, {page_of("one")});
  // Index 2 has a title but lies beyond the single page.
  choose(2);
  EXPECT_EQ(button_classes(),
            (std::vector<std::string>{"tab-btn:One", "tab-btn:Two", "tab-btn active:Three"}));
  // The exact markup shows that the area itself stays and that nothing of page "one" is left in
  // it.
  EXPECT_EQ(page_area(), "<div class=\"tab-pages fill vertical stretch-2 no-gap\"></div>");
}

TEST_F(Tabs, WithNoTitlesTheBarIsEmptyAndTheFirstPageShows) {
  // With no button to click, the first page still counts as the active one.
  show({}, {page_of("one"), page_of("two")});
  EXPECT_EQ(page->html(one(".tab-bar")), "<div class=\"tab-bar\"></div>");
  EXPECT_TRUE(page->query_one(".tab-pages #one").has_value());
  EXPECT_FALSE(page->query_one("#two").has_value());
}

TEST_F(Tabs, TheBarRendersWithItsParentAndTakesTheNewestTitles) {
  show({"Outputs"}, {page_of("outputs")});
  // Rendering into the existing root updates the mounted bar, so a title kept from the first
  // render would show here.
  root_->render(tab_bar(TabBarProps{{"Renamed"}, {page_of("outputs")}}));
  settle();
  EXPECT_EQ(button_classes(), std::vector<std::string>{"tab-btn active:Renamed"});
}

}  // namespace
}  // namespace qv::ui::widgets
