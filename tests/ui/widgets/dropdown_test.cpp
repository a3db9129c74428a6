// The dropdown's placement, its list in the window's host and the host's
// life, on the headless page with scripted answers.
#include "ui/widgets/dropdown.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ui/widgets/context_menu.h"
#include "ui/widgets/measure.h"
#include "ui/widgets/popup_button.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageError;
using core::Rect;
using nlohmann::json;

// A window root with the host, the list and one dropdown.
struct TestWindowProps {
  std::vector<DropdownOption> options;
  std::string value;
  bool show_dropdown = true;
  // Shared with the fixture. The onchange handler appends to it, so a test can still read the
  // choices after the dropdown that reported them is gone.
  std::shared_ptr<std::vector<DropdownOption>> chosen;
  // An outer slot made by the fixture and an inner pointer written during render, because the host
  // first exists once the component runs. A test reads the host through the slot.
  std::shared_ptr<std::shared_ptr<DropdownHost>> host;
  bool operator==(const TestWindowProps&) const = default;
};

core::VNode render_test_window(const TestWindowProps& p) {
  *p.host = use_dropdown_host();
  // The list is a child of the window and not of the dropdown, so leaving the dropdown out of a
  // later render does not by itself take the list away.
  auto out = core::el("div").child(global_dropdown({}));
  if (p.show_dropdown) {
    // The handler captures the shared pointer by copy. `p` is a reference to the props of this
    // render, while a click arrives later.
    out.append(dropdown(DropdownProps{
        .options = p.options,
        .value = p.value,
        .onchange = [chosen = p.chosen](std::string value,
                                        std::string label) { chosen->emplace_back(value, label); },
    }));
  }
  return out;
}
const core::FunctionComponent<TestWindowProps> test_window{"test_window", render_test_window};

const std::vector<DropdownOption> kCurves = {
    {"lin", "Linear"}, {"exp", "Exponential"}, {"log", "Logarithmic"}};

class Dropdown : public testing::WidgetPage {
 protected:
  // Hands out the same `chosen` and `host_out` pointers on every call, so renders with new options
  // or without the dropdown keep reporting to the same places.
  TestWindowProps props(std::vector<DropdownOption> options, std::string value, bool show = true) {
    return {std::move(options), std::move(value), show, chosen, host_out};
  }
  // The first call mounts, later ones render into the same root. The host and an open list
  // therefore live on across changed props, which the tests about copies and removed openers
  // depend on.
  void show(TestWindowProps p) {
    if (!root_) {
      root_ = mount(test_window(std::move(p)));
    } else {
      root_->render(test_window(std::move(p)));
      settle();
    }
  }
  void click(std::string_view selector) {
    page->fire(one(selector), EventType::click, core::PointerEvent{});
    settle();
  }
  // Clicks the button with the widget at `widget` and the window's answer.
  void open(Rect widget, json window = json::array({1280, 800})) {
    // The rectangle and the window's size must be in place before the click, since click() settles
    // at once and the placement asks for both on the way.
    page->set_rect(one(".dropdown-container"), widget);
    page->queue_eval_answer(window);
    click(".dropdown-container button");
  }
  // Valid only after a window that calls use_dropdown_host() has rendered. Until then the inner
  // pointer is null, so a test that mounts a bare dropdown must look at the page instead.
  DropdownHost& host() { return **host_out; }
  // Class strings in the order of the list. An entry without a class yields an empty string, so it
  // shows up in a comparison and does not drop out.
  std::vector<std::string> entry_classes() const {
    std::vector<std::string> out;
    for (core::NodeId n : page->query(".dropdown-global div.dropdown-link")) {
      out.push_back(page->attribute(n, "class").value_or(""));
    }
    return out;
  }

  std::shared_ptr<std::vector<DropdownOption>> chosen =
      std::make_shared<std::vector<DropdownOption>>();
  std::shared_ptr<std::shared_ptr<DropdownHost>> host_out =
      std::make_shared<std::shared_ptr<DropdownHost>>();
  // Declared last and so destroyed first: the components go while `chosen`, `host_out` and the
  // base class's page are still there.
  std::unique_ptr<core::Root> root_;
};

// Works through the arithmetic without a page. In the first case the width is raised from 100 to
// 160, left is 1280 - 160 - 8 = 1112 because 1200 lies beyond that, and the anchor is 100 + 30 + 4
// = 134.
TEST(DropdownPlacement, RoomsWidthsAndAnchors) {
  struct Case {
    Rect widget;
    double width, height;
    // The anchor counts from the window's top when the list opens down and from its bottom when it
    // opens up. For the widget at y 700 in a window 800 high that is 800 - 700 + 4 = 104.
    DropdownPlacement expected;
  };
  // Rooms leave out 12 px, the gap of 4 and the edge of 8. For y 700 and height 30, below is 800 -
  // 730 - 12 = 58 and above is 700 - 12 = 688. The height is then held between 80 and 320.
  const Case cases[] = {
      // Near the right edge: at least 160 wide, 8 from the edge.
      {{1200, 100, 100, 30},
       1280,
       800,
       {.left = 1112, .anchor = 134, .min_width = 160, .max_height = 320}},
      // Below 58, above 688: up, bottom 4 above the widget.
      {{10, 700, 200, 30},
       1280,
       800,
       {.left = 10, .anchor = 104, .min_width = 200, .max_height = 320, .open_up = true}},
      // Equal rooms under 320 open down.
      {{10, 212, 100, 30},
       1280,
       454,
       {.left = 10, .anchor = 246, .min_width = 160, .max_height = 200}},
      // Room below of 320 opens down whatever is above.
      {{10, 1000, 100, 30},
       1280,
       1362,
       {.left = 10, .anchor = 1034, .min_width = 160, .max_height = 320}},
      // Below 38, above 8: down at 80, past the window's bottom.
      {{-5, 20, 100, 30}, 1280, 100, {.left = 8, .anchor = 54, .min_width = 160, .max_height = 80}},
      // Fractions stay.
      {{0.5, 10.25, 170.5, 20},
       1280,
       800,
       {.left = 8, .anchor = 34.25, .min_width = 170.5, .max_height = 320}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_dropdown(c.widget, c.width, c.height), c.expected)
        << c.widget.x << "," << c.widget.y;
  }
  // Both top and bottom are written, the unused one as auto. Whole numbers carry no decimal point,
  // while 34.25 and 170.5 keep their fractions.
  EXPECT_EQ(dropdown_list_style(cases[0].expected),
            "left: 1112px; top: 134px; bottom: auto; min-width: 160px; max-height: 320px;");
  EXPECT_EQ(dropdown_list_style(cases[1].expected),
            "left: 10px; top: auto; bottom: 104px; min-width: 200px; max-height: 320px;");
  EXPECT_EQ(dropdown_list_style(cases[5].expected),
            "left: 8px; top: 34.25px; bottom: auto; min-width: 170.5px; max-height: 320px;");
}

// The value "b" occurs twice on purpose. The button must settle for one label and takes the first,
// whereas the list marks entries by value and so marks both.
TEST_F(Dropdown, ButtonShowsTheFirstMatchingLabelWithTheArrow) {
  show(props({{"a", "One"}, {"b", "Two"}, {"b", "Second two"}}, "b"));
  // The class ends in a space, where the fill variant adds its word. The comparison is exact, so
  // the space counts.
  EXPECT_EQ(attr("div.dropdown-container", "class"), "dropdown-container dropdown no-min-width ");
  EXPECT_EQ(page->text_content(one(".dropdown-container button")), "Two");
  EXPECT_TRUE(page->query_one(".dropdown-container button img.padding-right").has_value());
  EXPECT_EQ(dropdown_container_class(true), "dropdown-container dropdown no-min-width fill");

  // Both entries with the value are current.
  open({100, 100, 120, 30});
  EXPECT_EQ(entry_classes(),
            (std::vector<std::string>{"dropdown-link", "dropdown-link dropdown-current",
                                      "dropdown-link dropdown-current"}));
  EXPECT_EQ(page->text_content(one(".dropdown-global")), "OneTwoSecond two");
  EXPECT_TRUE(page->query_one(".dropdown-link .label.nowrap-elipsis").has_value());
}

// An unknown value is no error: the button stays, with an empty label, and the list still offers
// its three entries so that a known value can be chosen.
TEST_F(Dropdown, AValueMatchingNoneShowsAnEmptyLabelAndNoCurrentEntry) {
  show(props(kCurves, "cubic"));
  EXPECT_EQ(page->text_content(one(".dropdown-container button")), "");
  open({100, 100, 120, 30});
  EXPECT_EQ(entry_classes(), (std::vector<std::string>(3, "dropdown-link")));
}

TEST_F(Dropdown, OpensWithTheMeasuredPlaceAndTheWindowsSize) {
  show(props(kCurves, "exp"));
  // The list component is mounted from the start but puts nothing into the page until a record is
  // set in the host.
  EXPECT_FALSE(page->query_one(".dropdown-overlay").has_value());
  // Near the right and bottom edges at once. Left becomes 1280 - 160 - 8 = 1112, and the 58 px
  // below lose to the 688 above, so the list hangs from bottom 800 - 700 + 4 = 104.
  open({1200, 700, 100, 30});
  EXPECT_EQ(attr(".dropdown-overlay", "class"), "dropdown-overlay dropdown-global-overlay");
  EXPECT_EQ(attr(".dropdown-global", "class"), "dropdown-content dropdown-global");
  EXPECT_EQ(attr(".dropdown-global", "style"),
            "left: 1112px; top: auto; bottom: 104px; min-width: 160px; max-height: 320px;");
  EXPECT_EQ(page->scripts().back().text, kWindowSizeScript);
}

// The answers are null, too short, of a wrong element type and not an array. Each must lead to the
// same default size, and so does a script that fails outright.
TEST_F(Dropdown, AnUnreadableWindowSizeGives1280By800) {
  show(props(kCurves, "exp"));
  for (const json& bad :
       {json(nullptr), json::array({1280}), json::array({"1280", 800}), json::object({{"w", 1}})}) {
    // The widget lies outside the default window so that both defaults show in the result: left
    // 1280 - 160 - 8 = 1112 and bottom 800 - 900 + 4 = -96.
    open({2000, 900, 100, 30}, bad);
    EXPECT_EQ(attr(".dropdown-global", "style"),
              "left: 1112px; top: auto; bottom: -96px; min-width: 160px; max-height: 320px;")
        << bad;
    // Closes the list before the next answer is tried. With it open, the button's click would
    // close it and measure nothing.
    click(".dropdown-overlay");
  }
  page->set_rect(one(".dropdown-container"), Rect{10, 10, 100, 30});
  // open() can only queue a JSON answer, so the failing script needs these steps written out. Top
  // is 10 + 30 + 4 = 44.
  page->queue_eval_answer(std::unexpected(PageError::script_failed));
  click(".dropdown-container button");
  EXPECT_EQ(attr(".dropdown-global", "style"),
            "left: 10px; top: 44px; bottom: auto; min-width: 160px; max-height: 320px;");
}

TEST_F(Dropdown, AFailedOrNonFiniteRectOpensNothing) {
  show(props(kCurves, "exp"));
  page->set_rect(one(".dropdown-container"), std::unexpected(PageError::no_element));
  click(".dropdown-container button");
  EXPECT_FALSE(host().open.peek().has_value());
  // One field that is not a number is enough to refuse the place. NaN compares false with
  // everything, so limits made of comparisons could not be relied on to catch it.
  open({std::numeric_limits<double>::quiet_NaN(), 0, 100, 30});
  EXPECT_FALSE(host().open.peek().has_value());
  EXPECT_FALSE(page->query_one(".dropdown-overlay").has_value());
}

TEST_F(Dropdown, ChoosingClosesThenReportsACopyAlsoForTheCurrentEntry) {
  show(props(kCurves, "exp"));
  open({10, 10, 100, 30});
  // The node ids are taken before the dropdown gets other options. That the click on entries[1]
  // still works shows that the open list was left standing.
  const auto entries = page->query(".dropdown-link");
  ASSERT_EQ(entries.size(), 3u);
  // The list keeps the copies it opened with.
  show(props({{"x", "Other"}}, "x"));
  EXPECT_EQ(page->query(".dropdown-link").size(), 3u);
  page->fire(entries[1], EventType::click, core::PointerEvent{});
  settle();
  // The report comes from the list's copies: "exp" is chosen although the dropdown itself now
  // offers just "x".
  EXPECT_EQ(*chosen, (std::vector<DropdownOption>{{"exp", "Exponential"}}));
  EXPECT_FALSE(page->query_one(".dropdown-global").has_value());

  show(props(kCurves, "exp"));
  open({10, 10, 100, 30});
  // Choosing the value already set is reported as well, so an owner must accept a change that
  // changes nothing.
  click(".dropdown-link.dropdown-current");
  EXPECT_EQ(chosen->size(), 2u);
  EXPECT_EQ(chosen->back(), (DropdownOption{"exp", "Exponential"}));
}

TEST_F(Dropdown, OverlayClickAndASecondButtonClickClose) {
  show(props(kCurves, "exp"));
  open({10, 10, 100, 30});
  click(".dropdown-overlay");
  EXPECT_FALSE(page->query_one(".dropdown-global").has_value());
  open({10, 10, 100, 30});
  // Counted after the list has opened. An equal count after the second click shows that closing
  // did not ask for the window's size again.
  const std::size_t scripts = page->scripts().size();
  click(".dropdown-container button");  // closes, measures nothing
  EXPECT_FALSE(host().open.peek().has_value());
  EXPECT_EQ(page->scripts().size(), scripts);
  EXPECT_TRUE(chosen->empty());
}

TEST_F(Dropdown, EscapeClosesOnceThenReachesTheWindow) {
  show(props(kCurves, "exp"));
  open({10, 10, 100, 30});
  EXPECT_TRUE(close_open_dropdown(&host()));
  // Called before settle(): the host's record is cleared at once, so a second Escape in a row is
  // already the window's, even if the page has not been redrawn yet.
  EXPECT_FALSE(close_open_dropdown(&host()));
  EXPECT_FALSE(close_open_dropdown(nullptr));
  settle();
  EXPECT_FALSE(page->query_one(".dropdown-global").has_value());
  EXPECT_TRUE(chosen->empty());
}

TEST_F(Dropdown, WithoutAHostClicksDoNothing) {
  // Mounted without the test window, so nothing has called use_dropdown_host(). The label still
  // works, as it needs the options alone.
  root_ = mount(dropdown(DropdownProps{.options = kCurves, .value = "log"}));
  EXPECT_EQ(page->text_content(one(".dropdown-container button")), "Logarithmic");
  // Gives a usable rectangle, so that the missing list cannot be put down to a failed measurement.
  page->set_rect(one(".dropdown-container"), Rect{10, 10, 100, 30});
  click(".dropdown-container button");
  EXPECT_TRUE(page->scripts().empty());
  EXPECT_FALSE(page->query_one(".dropdown-overlay").has_value());
}

TEST_F(Dropdown, AnOpenerRemovedWhilePlacementWaitsOpensNothing) {
  show(props(kCurves, "exp"));
  page->set_rect(one(".dropdown-container"), Rect{10, 10, 100, 30});
  // Must come before the click, whose settle() would otherwise finish the placement. The opener is
  // then removed between its question and the answer.
  page->hold_answers();
  click(".dropdown-container button");
  show(props(kCurves, "exp", false));
  page->release_answers();
  settle();
  EXPECT_FALSE(host().open.peek().has_value());
  EXPECT_FALSE(page->query_one(".dropdown-overlay").has_value());
}

TEST_F(Dropdown, TheListClosesWhenItsOpenerIsRemoved) {
  show(props(kCurves, "exp"));
  open({10, 10, 100, 30});
  // Kept from before the removal, so that a click still on its way to the vanished entry can be
  // played. It must not reach onchange.
  const core::NodeId entry = one(".dropdown-link");
  show(props(kCurves, "exp", false));
  EXPECT_FALSE(host().open.peek().has_value());
  EXPECT_FALSE(page->query_one(".dropdown-global").has_value());
  page->fire(entry, EventType::click, core::PointerEvent{});
  settle();
  EXPECT_TRUE(chosen->empty());
}

TEST_F(Dropdown, ARemovedWidgetLeavesAnotherWidgetsListOpen) {
  show(props(kCurves, "exp"));
  // A record of some other widget of the window.
  host().open.set(OpenDropdown{.options = kCurves, .value = "lin", .owner = 0});
  show(props(kCurves, "exp", false));
  // Removal clears the record only for its own opener. Owner 0 is not this dropdown, so the other
  // list stays, unlike in the test before.
  EXPECT_TRUE(host().open.peek().has_value());
}

// A window with a popup panel and a context menu beside the dropdown: the
// window's Escape closes what lies on top, one a time, and only then is
// the window's own.
struct PopupWindowProps {
  // Copies of the signal share one state: the test opens the panel through its own handle and sees
  // there when the window has closed it.
  core::OwnedSignal<bool> panel_open;
  core::OwnedSignal<std::optional<MenuPoint>> menu_at;
  std::shared_ptr<std::shared_ptr<DropdownHost>> host;
  // Takes the panel out of the page while `panel_open` remains true, which is the case of a popup
  // removed without being closed.
  bool show_panel = true;
  bool operator==(const PopupWindowProps&) const = default;
};

core::VNode render_popup_window(const PopupWindowProps& p) {
  *p.host = use_dropdown_host();
  auto out =
      core::el("div")
          .child(global_dropdown({}))
          .child(dropdown(DropdownProps{
              .options = kCurves, .value = "lin", .onchange = [](std::string, std::string) {}}));
  if (p.show_panel) {
    out.append(popup_button(PopupButtonProps{.open = p.panel_open, .text = "Tags", .children = [] {
                                               return core::el("input").attr("class", "tag-field");
                                             }}));
  }
  out.append(context_menu(ContextMenuProps{.position = p.menu_at, .children = [] {
                                             return context_menu_item(
                                                 {.text = "Copy", .onclick = {}});
                                           }}));
  return out;
}
const core::FunctionComponent<PopupWindowProps> popup_window{"popup_window", render_popup_window};

TEST_F(Dropdown, EscapeClosesTheListThenThePopupOpenedLastThenReachesTheWindow) {
  core::OwnedSignal<bool> panel_open{false};
  core::OwnedSignal<std::optional<MenuPoint>> menu_at{std::nullopt};
  PopupWindowProps window_props{panel_open, menu_at, host_out};
  root_ = mount(popup_window(window_props));
  EXPECT_FALSE(close_open_popup(&host()));

  // The panel opens and settles before the menu does, which fixes their order. The Escapes below
  // must undo it from the end: list, menu, panel.
  panel_open.set(true);
  settle();
  menu_at.set(MenuPoint{40, 50});
  settle();
  open({10, 10, 100, 30});
  ASSERT_TRUE(host().open.peek().has_value());

  EXPECT_TRUE(close_open_popup(&host()));  // the list
  settle();
  EXPECT_FALSE(host().open.peek().has_value());
  // One call closes one thing: the list is gone and the menu below it is untouched.
  EXPECT_TRUE(menu_at.peek().has_value());
  EXPECT_TRUE(close_open_popup(&host()));  // the menu, opened after the panel
  settle();
  EXPECT_FALSE(menu_at.peek().has_value());
  EXPECT_TRUE(panel_open.peek());
  EXPECT_TRUE(close_open_popup(&host()));
  settle();
  EXPECT_FALSE(panel_open.peek());
  EXPECT_FALSE(page->query_one(".popup-button-content").has_value());
  EXPECT_FALSE(close_open_popup(&host()));

  // Closed some other way, or removed while open: Escape is the window's.
  panel_open.set(true);
  settle();
  // The overlay's click closes the panel without Escape. The next close_open_popup() must find no
  // leftover entry for it, or that Escape would be lost to the window.
  page->fire(one(".popup-button-overlay"), EventType::click, core::PointerEvent{});
  settle();
  EXPECT_FALSE(close_open_popup(&host()));
  panel_open.set(true);
  settle();
  // The signal still says open here, so the answer false below has to come from the widget's
  // removal.
  window_props.show_panel = false;
  root_->render(popup_window(window_props));
  settle();
  EXPECT_FALSE(close_open_popup(&host()));
}

}  // namespace
}  // namespace qv::ui::widgets
