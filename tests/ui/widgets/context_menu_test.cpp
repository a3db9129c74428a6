// The context menu on the headless page: its markup, the static flags of
// its handlers, and its one measurement per opening.
#include "ui/widgets/context_menu.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/widgets/measure.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageError;
using core::PointerEvent;
using core::Rect;
using nlohmann::json;

// Page and client coordinates carry the same numbers, so a point reads alike from either pair; the
// owner's handler below takes the client pair.
core::EventDetail at(double x, double y) {
  return PointerEvent{.page_x = x,
                      .page_y = y,
                      .client_x = x,
                      .client_y = y,
                      .modifiers = {},
                      .grip = {},
                      .grip_index = {}};
}

class ContextMenu : public testing::WidgetPage {
 protected:
  // The menu is a child of the owner, so whatever bubbles out of it lands on the owner's handlers.
  // That makes owner_clicks a probe for clicks that were not stopped, and position a probe for
  // right-clicks, since one that gets through overwrites it.
  void SetUp() override {
    auto owner = core::el("div")
                     .attr("id", "owner")
                     .on(EventType::click, [this](const core::PageEvent&) { ++owner_clicks; })
                     .on(EventType::contextmenu,
                         [this](const core::PageEvent& e) {
                           // std::get throws for any other detail type, so a contextmenu event
                           // must be fired with a point from at().
                           const auto& p = std::get<PointerEvent>(e.detail);
                           position.set(MenuPoint{p.client_x, p.client_y});
                         },
                         {.prevent_default = true})
                     .child(context_menu(ContextMenuProps{
                         .position = position,
                         .children =
                             [this] {
                               return testing::nodes(
                                   context_menu_item(
                                       {.text = "Copy",
                                        .onclick = [this](const core::PageEvent&) { ++copies; }}),
                                   context_menu_item({.text = "Paste", .onclick = {}}));
                             },
                     }));
    root_ = mount(std::move(owner));
  }

  // Opens at (x, y) for a popup w x h in a window W x H; returns the style
  // drawn before the measurement came back.
  std::string open(double x, double y, Rect popup, json window) {
    // Holding the answers lets the first settle draw the popup while its measurement is still
    // pending. The rectangle can be set only after that, because one() needs the popup to exist,
    // and both replies must be in place before the release.
    page->hold_answers();
    page->fire(one("#owner"), EventType::contextmenu, at(x, y));
    settle();
    const std::string before = style();
    page->set_rect(one(".context-menu-popup"), popup);
    page->queue_eval_answer(std::move(window));
    page->release_answers();
    settle();
    return before;
  }
  std::string style() const { return attr(".context-menu-popup", "style"); }
  bool is_open() const { return page->query_one(".context-menu-popup").has_value(); }
  core::FireResult fire(std::string_view selector, EventType type,
                        core::EventDetail detail = at(1, 1)) {
    auto result = page->fire(one(selector), type, std::move(detail));
    settle();
    return result;
  }

  core::OwnedSignal<std::optional<MenuPoint>> position{std::nullopt};
  int owner_clicks = 0;
  int copies = 0;
  // Declared last and so destroyed first, while position and the counters that its handlers reach
  // through this are still alive.
  std::unique_ptr<core::Root> root_;
};

TEST(ContextMenuPlace, StyleAndShift) {
  // The shift is subtracted from the point: 10 - 30 gives -20 and 20 - 0.25 gives 19.75.
  EXPECT_EQ(context_menu_style({100, 12.5}, {0, 0}), "left: 100px; top: 12.5px;");
  EXPECT_EQ(context_menu_style({10, 20}, {30, 0.25}), "left: -20px; top: 19.75px;");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    MenuPoint at;
    double w, h, width, height;
    MenuPoint expected;
  };
  // Each axis shifts by point + size - window when that is positive, and by zero otherwise. In the
  // first case 760 + 120 - 800 = 80 while 100 + 60 stays under 600; in the fourth 50 + 900 - 800 =
  // 150. An operand that is not a number gives zero, not a broken style.
  const Case cases[] = {
      {{760, 100}, 120, 60, 800, 600, {80, 0}},
      {{100, 100}, 120, 60, 800, 600, {0, 0}},
      {{680, 540}, 120, 60, 800, 600, {0, 0}},  // exactly on both edges
      {{10, 50}, 100, 900, 800, 800, {0, 150}},
      {{-40, -10}, 2000, 10, 800, 800, {1160, 0}},  // no clamp at the left
      {{nan, 10}, 120, 60, 800, 600, {0, 0}},
      {{10, 10}, 120, nan, 800, std::numeric_limits<double>::infinity(), {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_menu_offset(c.at, c.w, c.h, c.width, c.height), c.expected)
        << c.at.first << "," << c.at.second;
  }
}

TEST_F(ContextMenu, OpensAtThePointThenMovesInsideTheWindow) {
  EXPECT_FALSE(is_open());
  // The popup would end at 760 + 120 = 880, which is 80 past the window's 800, so left drops from
  // 760 to 680 once the answer arrives.
  EXPECT_EQ(open(760, 100, {760, 100, 120, 60}, json::array({800, 600})),
            "left: 760px; top: 100px;");
  EXPECT_EQ(style(), "left: 680px; top: 100px;");
  EXPECT_EQ(attr(".context-menu-overlay", "class"), "context-menu-overlay");
  EXPECT_EQ(page->html(one(".context-menu-popup .context-menu-item")),
            "<div class=\"context-menu-item\"><div class=\"label\">Copy</div></div>");
  EXPECT_EQ(page->scripts().back().text, kWindowSizeScript);

  // A new point while open keeps the shift and measures nothing.
  const std::size_t scripts = page->scripts().size();
  // 700 less the kept shift of 80 is 620. A fresh measurement would have shifted by only 700 + 120
  // - 800 = 20 and given 680, so the two behaviours can be told apart.
  position.set(MenuPoint{700, 20});
  settle();
  EXPECT_EQ(style(), "left: 620px; top: 20px;");
  EXPECT_EQ(page->scripts().size(), scripts);
}

TEST_F(ContextMenu, ReopeningStartsUnshifted) {
  open(760, 100, {760, 100, 120, 60}, json::array({800, 600}));
  ASSERT_EQ(style(), "left: 680px; top: 100px;");
  fire(".context-menu-overlay", EventType::click);
  EXPECT_FALSE(is_open());
  // If the shift of 80 from the first opening outlived the close, this popup would be drawn at 20
  // instead of 100.
  EXPECT_EQ(open(100, 200, {100, 200, 120, 60}, json::array({800, 600})),
            "left: 100px; top: 200px;");
  EXPECT_EQ(style(), "left: 100px; top: 200px;");
}

TEST_F(ContextMenu, APopupTallerThanTheWindowGetsANegativeTop) {
  // 300 + 900 - 600 gives a shift of 600, so top becomes -300: the bottom edge meets the window's
  // and the top goes out of view.
  open(20, 300, {20, 300, 120, 900}, json::array({800, 600}));
  EXPECT_EQ(style(), "left: 20px; top: -300px;");
}

TEST_F(ContextMenu, FailedMeasurementsLeaveItUnshifted) {
  // A usable answer would shift this point by 80 and 40 (760 + 120 - 800 and 580 + 60 - 600), so
  // an unchanged style shows that null, a short array and a string in place of a number are each
  // rejected.
  for (const json& bad : {json(nullptr), json::array({800}), json::array({"800", 600})}) {
    open(760, 580, {760, 580, 120, 60}, bad);
    EXPECT_EQ(style(), "left: 760px; top: 580px;") << bad;
    fire(".context-menu-overlay", EventType::click);
  }
  // open() accepts only a real rectangle, so its steps are repeated here with an error in that
  // place. The window size is a good one, which leaves the popup's rectangle as the sole failure.
  page->hold_answers();
  page->fire(one("#owner"), EventType::contextmenu, at(760, 580));
  settle();
  page->set_rect(one(".context-menu-popup"), std::unexpected(PageError::no_element));
  page->queue_eval_answer(json::array({800, 600}));
  page->release_answers();
  settle();
  EXPECT_EQ(style(), "left: 760px; top: 580px;");
}

TEST_F(ContextMenu, ARightClickOnTheOverlayClosesWithoutReopening) {
  open(100, 100, {100, 100, 120, 60}, json::array({800, 600}));
  const core::FireResult r = fire(".context-menu-overlay", EventType::contextmenu, at(300, 300));
  EXPECT_TRUE(r.default_prevented);
  EXPECT_FALSE(is_open());
  // Had the event bubbled on to the owner, its handler would have stored (300, 300) here.
  EXPECT_FALSE(position.peek().has_value());
  // A second right-click opens it there.
  page->fire(one("#owner"), EventType::contextmenu, at(300, 300));
  settle();
  EXPECT_EQ(style(), "left: 300px; top: 300px;");
}

TEST_F(ContextMenu, ARightClickInsideThePopupChangesNothing) {
  open(100, 100, {100, 100, 120, 60}, json::array({800, 600}));
  const core::FireResult r = fire(".context-menu-item", EventType::contextmenu, at(300, 300));
  EXPECT_TRUE(r.default_prevented);
  EXPECT_EQ(position.peek(), (MenuPoint{100, 100}));
  EXPECT_EQ(style(), "left: 100px; top: 100px;");
}

TEST_F(ContextMenu, AnEntryClickRunsOnceClosesAndBubbles) {
  open(100, 100, {100, 100, 120, 60}, json::array({800, 600}));
  fire(".context-menu-item", EventType::click);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(owner_clicks, 1);
  EXPECT_FALSE(is_open());

  // The overlay's click closes and is not stopped either; nor is a click on
  // the popup's padding.
  open(100, 100, {100, 100, 120, 60}, json::array({800, 600}));
  // The counts run on through the whole test: the entry's click made owner_clicks 1, this one
  // makes it 2 and the padding click 3, while copies has to stay at 1.
  fire(".context-menu-overlay", EventType::click);
  EXPECT_EQ(owner_clicks, 2);
  EXPECT_FALSE(is_open());
  open(100, 100, {100, 100, 120, 60}, json::array({800, 600}));
  fire(".context-menu-popup", EventType::click);
  EXPECT_EQ(owner_clicks, 3);
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(is_open());
}

}  // namespace
}  // namespace qv::ui::widgets
