// The button's markup, classes and events on the headless page.
#include "ui/widgets/button.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/widgets/icons.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageEvent;
using core::PointerEvent;

// Renders buttons on a headless page and checks their class strings, their markup against a golden
// file, and how their events reach callbacks, parent elements and the window's tooltip store. A
// test mounts a tree, fires events at nodes found by selector, settles, then reads the page, a log
// or the tooltip state. Rendering again into the same root stands for new properties or for
// removal. The returned root has to be kept, since the mounted tree belongs to it.
class Button : public testing::WidgetPage {};

// Returns the file's text with its newlines removed, so the golden can be laid out by element yet
// compare equal to the page's unbroken markup. A file that cannot be opened gives an empty string,
// which fails the comparison.
std::string golden(const char* name) {
  std::ifstream in(std::string(QV_SOURCE_DIR "/tests/ui/widgets/golden/") + name);
  std::stringstream text;
  text << in.rdbuf();
  // One element a line in the file; none between them in the page.
  std::string s;
  for (char c : text.str()) {
    if (c != '\n') s += c;
  }
  return s;
}

// Icon URLs carry a content hash; the golden files name the icons instead.
std::string with_icon_names(std::string html) {
  // The html is passed on from one replacement to the next, so a new icon in the golden file needs
  // its own line here.
  html = testing::replaced(std::move(html), icons::DOWN, "{DOWN}");
  html = testing::replaced(std::move(html), icons::PLAY, "{PLAY}");
  return html;
}

TEST(ButtonClass, FourPlaceholdersInOrderEachEmptyWhenUnset) {
  struct Case {
    ButtonType type;
    bool toggled, hint, fill;
    const char* expected;
  };
  // The placeholders are toggled, type, hint and fill, each after one space even when empty. Flat
  // alone gives two spaces, flat, then two more: one space for the unset toggled, one before flat,
  // and one each for hint and fill. Mini fills its single placeholder with two words, flat mini.
  const Case cases[] = {
      {ButtonType::Default, false, false, false, "button horizontal    "},
      {ButtonType::Flat, false, false, false, "button horizontal  flat  "},
      {ButtonType::Mini, false, false, false, "button horizontal  flat mini  "},
      {ButtonType::Default, true, false, false, "button horizontal toggled   "},
      {ButtonType::Default, false, true, false, "button horizontal   hint "},
      {ButtonType::Default, false, false, true, "button horizontal    fill"},
      {ButtonType::Mini, true, true, true, "button horizontal toggled flat mini hint fill"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(button_class(c.type, c.toggled, c.hint, c.fill), c.expected);
  }
  // Only the last word changes with the alignment; the other classes are the same for the three
  // values.
  EXPECT_EQ(button_caption_class(ButtonTextAlign::Center),
            "label no-min-width nowrap-elipsis fill text-center");
  EXPECT_EQ(button_caption_class(ButtonTextAlign::Left),
            "label no-min-width nowrap-elipsis fill text-left");
  EXPECT_EQ(button_caption_class(ButtonTextAlign::Right),
            "label no-min-width nowrap-elipsis fill text-right");
}

TEST_F(Button, MarkupMatchesTheGolden) {
  // The five buttons cover icon only, text with a hint, a bare dropdown, most options together,
  // and mini. The caption with angle brackets, an ampersand and quotes shows how text is escaped.
  auto root = mount(testing::nodes(
      default_button({.icon = icons::PLAY}),
      default_button({.text = "GO", .hint = "Play the selected cue", .fill = true}),
      default_button({.dropdown = true}),
      default_button({.button_type = ButtonType::Flat,
                      .icon = icons::PLAY,
                      .toggled = true,
                      .text = "Loop <all> & \"more\"",
                      .dropdown = true,
                      .disabled = true,
                      .text_align = ButtonTextAlign::Left}),
      default_button(
          {.button_type = ButtonType::Mini, .text = "x", .text_align = ButtonTextAlign::Right})));
  EXPECT_EQ(with_icon_names(page->html()), golden("button.html"));
}

TEST_F(Button, IconOnlyHasNoCaptionAndAnEmptyDropdownHasAnEmptyCaptionAndTheArrow) {
  auto root = mount(testing::nodes(default_button({.icon = icons::PLAY, .hint = "a"}),
                                   default_button({.hint = "b", .dropdown = true})));
  auto buttons = page->query("button");
  // Stops here if a button is missing, as the lines below index the vector.
  ASSERT_EQ(buttons.size(), 2u);
  // The title is empty although a hint was given, because this window has a tooltip store to show
  // it. With no text and no dropdown the caption element is left out.
  EXPECT_EQ(with_icon_names(page->html(buttons[0])),
            "<button class=\"button horizontal   hint \" title=\"\">"
            "<img draggable=\"false\" src=\"{PLAY}\"></button>");
  // A dropdown keeps its caption element even without text, and the arrow follows it.
  EXPECT_EQ(with_icon_names(page->html(buttons[1])),
            "<button class=\"button horizontal   hint \" title=\"\">"
            "<div class=\"label no-min-width nowrap-elipsis fill text-center\"></div>"
            "<img draggable=\"false\" class=\"padding-right\" src=\"{DOWN}\"></button>");
}

TEST_F(Button, TheHintIsTheTitleOnlyInAWindowWithoutTooltips) {
  {
    // The inner block destroys this root before the next mount, so the selector finds only one
    // button at a time. Without a tooltip store the hint falls back to the browser's own title.
    auto root = mount(default_button({.text = "GO", .hint = "Play"}), /*with_tooltip=*/false);
    EXPECT_EQ(attr("button", "title"), "Play");
    // Hovering changes nothing: there is no store to write.
    page->fire(one("button"), EventType::pointerenter, PointerEvent{});
    settle();
  }
  auto root = mount(default_button({.text = "GO", .hint = "Play"}));
  // With a store the title must stay empty, or the browser would show a second tooltip beside the
  // window's.
  EXPECT_EQ(attr("button", "title"), "");
}

TEST_F(Button, APressCallsOndragAndGoesOnAClickStopsAtTheButton) {
  std::vector<std::string> log;
  // Equality compares the pointer, not the log's contents, so entries added to the log do not
  // count as changed properties.
  struct Props {
    std::vector<std::string>* log;
    bool operator==(const Props&) const = default;
  };
  const core::FunctionComponent<Props> row{
      "row", [](const Props& p) {
        // Copies the pointer out of the properties because the handlers outlive this call, and
        // capturing p by reference would leave them dangling.
        auto* log = p.log;
        return core::el("div")
            .attr("class", "row")
            .on(EventType::mousedown, [log](const PageEvent&) { log->push_back("row press"); })
            .on(EventType::click, [log](const PageEvent&) { log->push_back("row click"); })
            .child(default_button({
                .text = "GO",
                .onclick = [log](const PageEvent&) { log->push_back("click"); },
                .ondrag = [log](const PageEvent&) { log->push_back("drag"); },
            }));
      }};
  auto root = mount(row(Props{&log}));
  const core::NodeId button = one("button");
  // The button must not prevent the default action of a press, which the browser needs for things
  // such as focus or starting a drag.
  EXPECT_FALSE(page->fire(button, EventType::mousedown, PointerEvent{}).default_prevented);
  page->fire(button, EventType::click, PointerEvent{});
  settle();
  // The mousedown calls ondrag and then bubbles to the row, giving drag and row press. The click
  // calls onclick and stops there, so no row click follows.
  EXPECT_EQ(log, (std::vector<std::string>{"drag", "row press", "click"}));
}

TEST_F(Button, BlurStopsAndCallsOnblurOnlyWhenGiven) {
  int blurs = 0;
  auto root = mount(
      testing::nodes(default_button({.text = "a"}),
                     default_button({.text = "b", .onblur = [&](const PageEvent&) { ++blurs; }})));
  auto buttons = page->query("button");
  // A blur on a button without a callback must do nothing, so only the second event is counted.
  page->fire(buttons[0], EventType::blur);
  page->fire(buttons[1], EventType::blur);
  settle();
  EXPECT_EQ(blurs, 1);
}

TEST_F(Button, HoverShowsTheHintInTheWindowTooltipAndLeavingHidesIt) {
  auto root = mount(default_button({.text = "GO", .hint = "Play"}));
  const core::NodeId button = one("button");
  // The headless page does no layout, so the test gives the button a rectangle: left 10, top 20,
  // width 100, height 30.
  page->set_rect(button, core::Rect{10, 20, 100, 30});
  page->fire(button, EventType::pointerenter, PointerEvent{});
  settle();
  // The numbers are the button's horizontal centre, 10 + 100 / 2 = 60, its top, 20, and its
  // bottom, 20 + 30 = 50.
  EXPECT_EQ(tooltip->state.peek(), (TooltipState{true, "Play", 60, 20, 50}));
  page->fire(button, EventType::pointerleave, PointerEvent{});
  settle();
  // Leaving clears only the visible flag; the text and position stay as they were.
  EXPECT_EQ(tooltip->state.peek(), (TooltipState{false, "Play", 60, 20, 50}));

  // Without a hint, hovering leaves the tooltip alone.
  root->render(default_button({.text = "GO"}));
  settle();
  page->fire(button, EventType::pointerenter, PointerEvent{});
  settle();
  EXPECT_FALSE(tooltip->state.peek().visible);
}

TEST_F(Button, AButtonRemovedUnderThePointerHidesItsHintButNotAnotherOne) {
  // Mounts a button, hovers it and returns the root, which the caller must hold, as dropping it
  // would unmount the button.
  auto hovered = [&](const char* hint) {
    auto root = mount(default_button({.text = "x", .hint = hint}));
    page->set_rect(one("button"), core::Rect{10, 20, 100, 30});
    page->fire(one("button"), EventType::pointerenter, PointerEvent{});
    settle();
    return root;
  };
  auto root = hovered("Show meters window");
  EXPECT_TRUE(tooltip->state.peek().visible);
  // Replacing the button with a plain element sends no pointerleave, so the hint has to be hidden
  // as the button is taken down.
  root->render(core::el("div"));
  settle();
  EXPECT_FALSE(tooltip->state.peek().visible);

  // One the pointer has left goes without touching the hint shown since.
  root.reset();
  root = hovered("Left");
  page->fire(one("button"), EventType::pointerleave, PointerEvent{});
  // Stands for a hint shown by another widget after the pointer left this button. Removing the
  // button must then leave the tooltip alone, so a button may hide only a hint it is still
  // showing.
  tooltip->state.set(TooltipState{true, "Another", 1, 2, 3});
  root->render(core::el("div"));
  settle();
  EXPECT_TRUE(tooltip->state.peek().visible);
}

TEST_F(Button, NewPropertiesReachTheSameElementAndTheNewestCallback) {
  std::vector<int> clicks;
  auto root = mount(
      default_button({.text = "a", .onclick = [&](const PageEvent&) { clicks.push_back(1); }}));
  const core::NodeId button = one("button");
  root->render(default_button(
      {.text = "b", .disabled = true, .onclick = [&](const PageEvent&) { clicks.push_back(2); }}));
  settle();
  // The same node id means the element was updated in place, which keeps focus and hover state in
  // a real page.
  EXPECT_EQ(one("button"), button);
  EXPECT_EQ(page->text_content(button), "b");
  EXPECT_EQ(attr("button", "disabled"), "");
  // The event still uses the id taken before the update. The headless page delivers a click even
  // to a disabled button, which lets the test see which callback is attached.
  page->fire(button, EventType::click, PointerEvent{});
  settle();
  // The new callback replaces the old one: a stale handler would log 1, and adding instead of
  // replacing would log both.
  EXPECT_EQ(clicks, std::vector<int>{2});
  root->render(default_button({.text = "b"}));
  settle();
  // Disabled is a boolean attribute, where mere presence counts, so it has to be removed and not
  // set to false.
  EXPECT_EQ(attr("button", "disabled"), "<none>");
}

}  // namespace
}  // namespace qv::ui::widgets
