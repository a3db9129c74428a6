// The tooltip record, show and hide, and the placement of global_tooltip on
// the headless page with scripted answers.
#include "ui/widgets/tooltip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageError;
using core::Rect;
using nlohmann::json;

// Drives the global tooltip on a headless page and checks both ends of its path: the record that
// show_tooltip and hide_tooltip leave in the shared store, and the text and style the mounted
// component then gives the page. The fixture mounts the component beside a target span and binds
// one ref to that span. Rects and script answers have to be in place before show(), because it
// settles the page before returning.
class Tooltip : public testing::WidgetPage {
 protected:
  // A target element to show tooltips for.
  void SetUp() override {
    root_ = mount(testing::nodes(global_tooltip({}), core::el("span").attr("id", "target")));
    target_ = one("#target");
    ref_ = core::ElementRef();
    core::RefBinding::bind(ref_, target_, page);
  }

  void show(std::shared_ptr<TooltipStore> store, std::optional<core::ElementRef> element,
            std::string text) {
    // co_spawn only queues the coroutine and settle() runs it, so with the page's answers held it
    // can still be waiting when show() returns.
    runtime::asio::co_spawn(io, show_tooltip(std::move(store), std::move(element), std::move(text)),
                            runtime::asio::detached);
    settle();
  }

  std::string style() const { return attr(".tooltip", "style"); }

  std::unique_ptr<core::Root> root_;
  core::NodeId target_ = 0;
  core::ElementRef ref_;
};

TEST_F(Tooltip, ShowWritesTheWholeRecordIn32BitFloats) {
  // Neither 0.1 nor 1e9 + 1 is exact in 32 bits. Near 1e9 floats are 64 apart, so top and top + 7
  // both round to 1e9; the expected values repeat the arithmetic in float to compare equal.
  page->set_rect(target_, Rect{0.1, 1e9 + 1, 0.3, 7});
  show(tooltip, ref_, "Play");
  const float x = 0.1f, y = 1e9f + 1, w = 0.3f, h = 7;
  EXPECT_EQ(tooltip->state.peek(), (TooltipState{true, "Play", w * 0.5f + x, y, y + h}));
  EXPECT_EQ(page->text_content(one(".tooltip")), "Play");
}

TEST_F(Tooltip, ShowWithoutTextElementStoreOrRectChangesNothing) {
  page->set_rect(target_, Rect{10, 20, 100, 30});
  show(tooltip, ref_, "First");
  // One comparison at the end covers the refused calls: none of them carries the text "First", so
  // a write by one could not be undone by a later one.
  const TooltipState before = tooltip->state.peek();
  show(tooltip, ref_, "");
  show(tooltip, std::nullopt, "Other");
  show(nullptr, ref_, "Other");
  page->set_rect(target_, std::unexpected(PageError::no_element));
  show(tooltip, ref_, "Other");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Rect bad : {Rect{nan, 0, 1, 1}, Rect{0, nan, 1, 1}, Rect{0, 0, INFINITY, 1},
                         Rect{0, 0, 1, -INFINITY}}) {
    page->set_rect(target_, bad);
    show(tooltip, ref_, "Other");
  }
  EXPECT_EQ(tooltip->state.peek(), before);
  hide_tooltip(nullptr);  // nothing to hide
}

TEST_F(Tooltip, HideKeepsTextAndPlaceAndOnlyFadesOut) {
  page->set_rect(target_, Rect{10, 20, 100, 30});
  json answers[] = {"57px", 600};
  for (auto& a : answers) page->queue_eval_answer(a);
  page->set_rect(one(".tooltip"), Rect{0, 0, 57, 24});
  show(tooltip, ref_, "Play");
  const std::string shown = style();
  EXPECT_NE(shown.find("opacity: 1;"), std::string::npos) << shown;
  hide_tooltip(tooltip.get());
  settle();
  // Centre 10 + 100 / 2 = 60, top 20, bottom 20 + 30 = 50.
  EXPECT_EQ(tooltip->state.peek(), (TooltipState{false, "Play", 60, 20, 50}));
  EXPECT_EQ(style(), testing::replaced(shown, "opacity: 1;", "opacity: 0;"));
  EXPECT_EQ(page->text_content(one(".tooltip")), "Play");
}

TEST_F(Tooltip, AShowWhoseRectArrivesAfterAHideStaysHidden) {
  page->set_rect(target_, Rect{10, 20, 100, 30});
  // Holding the answers leaves the show waiting for its rect, so the hide lands in between; the
  // late rect must neither bring the tooltip back nor write its text.
  page->hold_answers();
  show(tooltip, ref_, "Late");
  hide_tooltip(tooltip.get());
  page->release_answers();
  settle();
  EXPECT_FALSE(tooltip->state.peek().visible);
  EXPECT_EQ(tooltip->state.peek().text, "");

  // The next hover shows as usual.
  show(tooltip, ref_, "Next");
  EXPECT_TRUE(tooltip->state.peek().visible);
}

TEST_F(Tooltip, PlacementFitsTheWidthThenCentresBelowOrAbove) {
  struct Case {
    Rect element;
    float tooltip_height;
    json window_height;
    const char* left;
    const char* top;
  };
  // Left is the centre less half the tooltip's width: 60 - 58 / 2 = 31, and 2 - 29 = -27, which is
  // left for CSS to clamp. In the last two cases 760 + 8 + 30 = 798 fits in 800, while 760 + 8 +
  // 40.25 = 808.25 does not.
  const Case cases[] = {
      // 50 + 8 + 42 = 100: equal goes below.
      {{10, 20, 100, 30},
       42,
       100,
       "clamp(var(--padding), 31px, calc(100vw - 58px - var(--padding)))",
       "calc(50px + var(--padding))"},
      // 0.5 past it goes above.
      {{10, 20, 100, 30},
       42.5,
       100,
       "clamp(var(--padding), 31px, calc(100vw - 58px - var(--padding)))",
       "calc(20px - var(--padding) - 42.5px)"},
      // No answer for the height: 800.
      {{0.5, 700, 3, 60},
       30,
       nullptr,
       "clamp(var(--padding), -27px, calc(100vw - 58px - var(--padding)))",
       "calc(760px + var(--padding))"},
      {{0.5, 700, 3, 60},
       40.25,
       "tall",
       "clamp(var(--padding), -27px, calc(100vw - 58px - var(--padding)))",
       "calc(700px - var(--padding) - 40.25px)"},
  };
  const core::NodeId tip = one(".tooltip");
  for (const Case& c : cases) {
    // Neighbouring cases can share rect and text, so hiding first makes sure the next show changes
    // the record.
    hide_tooltip(tooltip.get());
    page->set_rect(target_, c.element);
    page->set_rect(tip, Rect{0, 0, 58, c.tooltip_height});
    page->queue_eval_answer(json("58px"));
    page->queue_eval_answer(c.window_height);
    show(tooltip, ref_, "Hint");
    EXPECT_EQ(style(),
              std::string("left: ") + c.left + "; top: " + c.top + "; opacity: 1; width: 58px;");
  }
  // The fitting script runs first, then the height query.
  const auto& scripts = page->scripts();
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[scripts.size() - 2].text,
            std::string(kTooltipFitScript) + " return el.style.width;");
  EXPECT_EQ(scripts.back().text, "return window.innerHeight;");
}

TEST_F(Tooltip, AFailedMeasureOfTheTooltipKeepsItsPlace) {
  page->set_rect(target_, Rect{10, 20, 100, 30});
  show(tooltip, ref_, "Hint");
  const std::string before = style();
  page->set_rect(one(".tooltip"), std::unexpected(PageError::no_element));
  // The target moves far away, so a placement made in spite of the failed measure would show in
  // the style.
  page->set_rect(target_, Rect{300, 300, 10, 10});
  show(tooltip, ref_, "Other");
  EXPECT_EQ(style(), before);
  EXPECT_EQ(page->text_content(one(".tooltip")), "Other");
}

TEST(TooltipText, PositionsAreShortest32BitDecimalsWithoutExponent) {
  EXPECT_EQ(tooltip_left(120.f, 0.f),
            "clamp(var(--padding), 120px, calc(100vw - 0px - var(--padding)))");
  EXPECT_EQ(tooltip_left(1e-7f, 0.f),
            "clamp(var(--padding), 0.0000001px, calc(100vw - 0px - var(--padding)))");
  // 3e10f is stored as 30000001024, but the shortest digits that read back as the same float are
  // 3e10, written out with zeros.
  EXPECT_EQ(tooltip_top(0.1f, 3e10f, 1, 1e11f), "calc(30000000000px + var(--padding))");
}

}  // namespace
}  // namespace qv::ui::widgets
