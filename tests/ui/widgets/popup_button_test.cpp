// The popup button on the headless page: its placement from the overlay's
// resize notifications, the overflow check, the reset on closing, and its
// markup against the golden file the browser remote shares.
#include "ui/widgets/popup_button.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageError;
using core::Rect;
using core::ResizeEvent;

// The golden file's lines.
std::vector<std::string> popup_golden_lines() {
  // A file that can't be opened gives an empty list, which then fails the comparison in the golden
  // test instead of throwing. getline drops the newline, so one line of the file stands for one
  // whole page->html() string.
  std::ifstream in(QV_SOURCE_DIR "/tests/ui/widgets/golden/popup_button.html");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tests drive the button from both ends: through events on the page, and through the `open`
// signal that the fixture passes in as its owner. The results are read back from the panel's class
// and style attributes.
class PopupButton : public testing::WidgetPage {
 protected:
  // Mounts the button closed, since `open` starts false, and keeps the root in root_ so that the
  // tree outlives this call. The open_up flag goes to the widget, with_tooltip to the page's
  // mount.
  void show(bool open_up = false, bool with_tooltip = true) {
    root_ = mount(
        popup_button(PopupButtonProps{
            .open = open,
            .text = "Tags",
            .hint = "Edit the tags",
            .open_up = open_up,
            .children =
                [] { return core::el("div").attr("class", "tags").child(core::text("Band")); },
        }),
        with_tooltip);
  }
  void click(std::string_view selector) {
    // settle() follows the event so that the assertions read the page after the change it caused.
    page->fire(one(selector), EventType::click, core::PointerEvent{});
    settle();
  }
  // The overlay reports the window's size with the button at `button`.
  void resize(Rect button, double width, double height) {
    // The rect has to be set before the event fires, because the placement combines the
    // container's rect with the size in the event. The overlay exists only while the popup is
    // open, so open it before calling this.
    page->set_rect(one(".popup-button-container"), button);
    page->fire(one(".popup-button-overlay"), EventType::resize, ResizeEvent{width, height});
    settle();
  }
  std::string panel_style() const { return attr(".popup-button-content", "style"); }
  std::string panel_class() const { return attr(".popup-button-content", "class"); }

  // Declared before root_ and so destroyed after it: the mounted tree goes away while the signal
  // it was given still exists.
  core::OwnedSignal<bool> open{false};
  std::unique_ptr<core::Root> root_;
};

TEST(PopupPlacement, SideCaretAndHeight) {
  struct Case {
    Rect button;
    bool open_up;
    PopupPlacement expected;
  };
  // Worked from a 1280 x 800 window. The panel turns to the right side when the button's left edge
  // is past the middle: 700 > 640, but not 640 itself, nor 600 although that button's centre is at
  // 645. The caret is at half the button's width, 90 / 2 = 45. The height is the room on the
  // chosen side less 24: 800 - (10 + 40) - 24 = 726 below, 500 - 24 = 476 above. Where that leaves
  // 36, as with 60 - 24 or 800 - 740 - 24, it is raised to 100.
  const Case cases[] = {
      {{700, 10, 90, 40}, false, {.right_aligned = true, .caret_x = 45, .max_height = 726}},
      {{600, 10, 90, 40}, false, {.right_aligned = false, .caret_x = 45, .max_height = 726}},
      {{640, 10, 90, 40}, false, {.right_aligned = false, .caret_x = 45, .max_height = 726}},
      {{10, 60, 33, 40}, true, {.right_aligned = false, .caret_x = 16.5, .max_height = 100}},
      {{10, 500, 33, 40}, true, {.right_aligned = false, .caret_x = 16.5, .max_height = 476}},
      {{10, 700, 33, 40}, false, {.right_aligned = false, .caret_x = 16.5, .max_height = 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_popup(c.button, 1280, 800, c.open_up), c.expected) << c.button.x;
  }
  // The caret decides the visibility: without one the panel stays hidden, even when a height is
  // known. The strings are compared exactly, so the uneven spacing after the semicolons counts.
  EXPECT_EQ(popup_panel_style(std::nullopt, std::nullopt), "visibility: hidden;");
  EXPECT_EQ(popup_panel_style(726, std::nullopt), "max-height: 726px;visibility: hidden;");
  EXPECT_EQ(popup_panel_style(726, 45), "max-height: 726px;--caret-x: 45px; visibility: visible;");
  // Fractions are written as they are, not rounded to whole pixels.
  EXPECT_EQ(popup_panel_style(100.5, 0.25),
            "max-height: 100.5px;--caret-x: 0.25px; visibility: visible;");
}

TEST_F(PopupButton, TheButtonOpensAndThePanelShowsOncePlaced) {
  show();
  EXPECT_FALSE(page->query_one(".popup-button-overlay").has_value());
  click(".popup-button-container button");
  EXPECT_TRUE(open.peek());
  // The two trailing spaces are the empty places of the side class and the open-up class; an unset
  // class leaves its space behind.
  EXPECT_EQ(panel_class(), "popup-button-content  ");
  EXPECT_EQ(panel_style(), "visibility: hidden;");
  EXPECT_EQ(page->text_content(one(".popup-button-scroll .tags")), "Band");

  resize({700, 10, 90, 40}, 1280, 800);
  EXPECT_EQ(panel_class(), "popup-button-content right-aligned ");
  EXPECT_EQ(panel_style(), "max-height: 726px;--caret-x: 45px; visibility: visible;");
  // Across the middle on a window resize.
  resize({700, 10, 90, 40}, 1500, 800);
  // The middle is now at 1500 / 2 = 750, so a button at 700 is back on the left half and the side
  // class goes.
  EXPECT_EQ(panel_class(), "popup-button-content  ");

  // A click inside the panel keeps it; one on the overlay closes it.
  click(".popup-button-scroll .tags");
  EXPECT_TRUE(open.peek());
  click(".popup-button-overlay");
  EXPECT_FALSE(open.peek());
  EXPECT_FALSE(page->query_one(".popup-button-content").has_value());
}

TEST_F(PopupButton, OpeningUpTakesTheRoomAbove) {
  show(/*open_up=*/true);
  // Opens through the owner's signal instead of a click, so the panel has to follow the signal
  // itself.
  open.set(true);
  settle();
  resize({10, 60, 90, 40}, 1280, 800);
  EXPECT_EQ(panel_class(), "popup-button-content  open-up");
  // The button's top is at 60, which leaves 60 - 24 = 36 above it, so the 100 px minimum applies.
  // The 726 px below the button are not used.
  EXPECT_EQ(panel_style(), "max-height: 100px;--caret-x: 45px; visibility: visible;");
}

TEST_F(PopupButton, AfterReopeningThePanelIsHiddenUntilMeasuredAgain) {
  show();
  click(".popup-button-container button");
  resize({700, 10, 90, 40}, 1280, 800);
  open.set(false);
  settle();
  click(".popup-button-container button");
  // The old max-height is gone as well as the caret, so the reopened panel can't appear at the
  // place measured before it closed.
  EXPECT_EQ(panel_style(), "visibility: hidden;");
  // The side is kept until the next placement.
  EXPECT_EQ(panel_class(), "popup-button-content right-aligned ");
  resize({100, 10, 60, 40}, 1280, 800);
  // A button 60 px wide puts the caret at 30; the height is 726 again, since top, button height
  // and window are unchanged.
  EXPECT_EQ(panel_style(), "max-height: 726px;--caret-x: 30px; visibility: visible;");
}

TEST_F(PopupButton, BadNotificationsAndFailedMeasurementsKeepThePlace) {
  show();
  click(".popup-button-container button");
  resize({700, 10, 90, 40}, 1280, 800);
  // Taken after a good placement, so that the checks below can tell a kept place from one that was
  // recomputed or reset.
  const std::string placed = panel_style();
  page->fire(one(".popup-button-overlay"), EventType::resize, {});  // no border-box size
  settle();
  EXPECT_EQ(panel_style(), placed);
  page->set_rect(one(".popup-button-container"), std::unexpected(PageError::no_element));
  // The 300 px window differs on purpose: with the old rect it would give a height of 300 - 50 -
  // 24 = 226, so an unchanged style shows that the whole notification was dropped.
  page->fire(one(".popup-button-overlay"), EventType::resize, ResizeEvent{300, 300});
  settle();
  EXPECT_EQ(panel_style(), placed);
  EXPECT_EQ(panel_class(), "popup-button-content right-aligned ");

  // The same for the scroll measurements.
  const core::NodeId scroll = one(".popup-button-scroll");
  page->set_scroll_size(scroll, core::ScrollSize{100, 500});
  page->set_rect(scroll, Rect{0, 0, 100, 200});
  page->fire(scroll, EventType::resize, ResizeEvent{100, 200});
  settle();
  // Fatal on failure, because the rest only means something if the class is there to be lost.
  ASSERT_EQ(attr(".popup-button-scroll", "class"), "popup-button-scroll scrollable");
  // First the content size fails while the rect is still good.
  page->set_scroll_size(scroll, std::unexpected(PageError::no_element));
  page->fire(scroll, EventType::resize, ResizeEvent{100, 200});
  settle();
  // Then the rect fails while the content size is good. At 100 px the content is shorter than the
  // 200 px box, so a handler that went on with the old rect would remove the class.
  page->set_scroll_size(scroll, core::ScrollSize{100, 100});
  page->set_rect(scroll, std::unexpected(PageError::no_element));
  page->fire(scroll, EventType::resize, ResizeEvent{100, 200});
  settle();
  EXPECT_EQ(attr(".popup-button-scroll", "class"), "popup-button-scroll scrollable");
}

TEST_F(PopupButton, ScrollableOnlyWhenMoreThanOnePixelTaller) {
  show();
  click(".popup-button-container button");
  const core::NodeId scroll = one(".popup-button-scroll");
  EXPECT_EQ(attr(".popup-button-scroll", "class"), "popup-button-scroll ");
  // The box is 200.5 px high. Content of 201.5 is exactly 1 px taller and doesn't count, 202.5 is
  // 2 px taller and does, and 150 afterwards shows that the class is taken off again.
  page->set_rect(scroll, Rect{0, 0, 100, 200.5});
  for (const auto& [content, expected] : {std::pair{201.5, "popup-button-scroll "},
                                          std::pair{202.5, "popup-button-scroll scrollable"},
                                          std::pair{150.0, "popup-button-scroll "}}) {
    page->set_scroll_size(scroll, core::ScrollSize{100, content});
    page->fire(scroll, EventType::resize, ResizeEvent{100, 200.5});
    settle();
    EXPECT_EQ(attr(".popup-button-scroll", "class"), expected) << content;
  }
}

// As the browser remote draws it: without a window tooltip, so the hint is
// the native title.
TEST_F(PopupButton, MarkupMatchesTheGoldenFile) {
  show(false, /*with_tooltip=*/false);
  // Three snapshots in the order of the golden file's lines: closed, open but not yet placed, and
  // placed. Comparing the whole vectors also catches a missing or surplus line.
  std::vector<std::string> got;
  got.push_back(page->html());
  click(".popup-button-container button");
  got.push_back(page->html());
  resize({700, 10, 90, 40}, 1280, 800);
  got.push_back(page->html());
  EXPECT_EQ(got, popup_golden_lines());
}

}  // namespace
}  // namespace qv::ui::widgets
