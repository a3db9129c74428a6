#include "platform/shell/placement.h"

#include <gtest/gtest.h>

namespace qv::platform::shell {
namespace {

WindowGeometry main_at(PhysicalPoint inner, LogicalSize content, double scale,
                       PhysicalPoint title_offset = {0, 60}) {
  WindowGeometry g;
  g.scale = scale;
  g.inner_position = inner;
  g.outer_position = PhysicalPoint{inner.x - title_offset.x, inner.y - title_offset.y};
  g.content = content;
  g.outer = {content.width, content.height + static_cast<int>(title_offset.y / scale)};
  return g;
}

TEST(Placement, PopupSizeIsEightyPercentOfTheMainContentAboveItsMinimum) {
  struct Case {
    LogicalSize main;
    double scale;
    LogicalSize minimum;
    LogicalSize expected;
  };
  for (auto c :
       {Case{{1240, 800}, 1, {0, 0}, {992, 640}}, Case{{1240, 800}, 1, {1024, 640}, {1024, 640}},
        Case{{1240, 800}, 2, {800, 400}, {992, 640}},
        Case{{1240, 800}, 0, {800, 400}, {992, 640}},  // unreadable scale counts as 1
        Case{{1000, 600}, 1, {1024, 640}, {1024, 640}},
        Case{{333, 101}, 1.5, {0, 0}, {267, 81}}}) {  // 500 and 152 physical
    EXPECT_EQ(popup_inner_size_relative_to_main(main_at({0, 0}, c.main, c.scale), c.minimum),
              c.expected)
        << c.main.width << "x" << c.main.height << " @" << c.scale;
  }
}

TEST(Placement, PopupAtTwiceScaleCentresOnTheMainContentWithinOnePixel) {
  auto main = main_at({100, 200}, {1240, 800}, 2, {0, 60});
  auto size = popup_inner_size_relative_to_main(main, {800, 400});
  ASSERT_EQ(size, (LogicalSize{992, 640}));
  auto at = popup_outer_position_at_create(main, size);
  ASSERT_TRUE(at.has_value());
  // The popup comes out with the main window's title bar above its content.
  WindowGeometry popup = main_at({at->x, at->y + 60}, size, 2, {0, 60});
  double main_cx = 100 + 1240 * 2 / 2.0;
  double main_cy = 200 + 800 * 2 / 2.0;
  double popup_cx = popup.inner_position->x + size.width * 2 / 2.0;
  double popup_cy = popup.inner_position->y + size.height * 2 / 2.0;
  EXPECT_LE(std::abs(popup_cx - main_cx), 1.0);
  EXPECT_LE(std::abs(popup_cy - main_cy), 1.0);
  // Correcting it after creation changes nothing.
  EXPECT_EQ(popup_position_on_main(popup, main), at);
}

TEST(Placement, APopupLargerThanTheMainWindowOverhangsEvenly) {
  auto main = main_at({400, 300}, {1000, 600}, 1);
  auto size = popup_inner_size_relative_to_main(main, {1024, 640});
  ASSERT_EQ(size, (LogicalSize{1024, 640}));
  auto at = popup_outer_position_at_create(main, size);
  ASSERT_TRUE(at.has_value());
  int popup_left = at->x;
  int popup_top = at->y + 60;
  EXPECT_EQ(400 - popup_left, popup_left + 1024 - 1400);
  EXPECT_EQ(300 - popup_top, popup_top + 640 - 900);
}

TEST(Placement, HalvesRoundAwayFromZero) {
  // Main centre at x = -10 + 5.5 = -4.5; a 2-pixel popup starts at -5.5.
  auto main = main_at({-10, 0}, {11, 10}, 1, {0, 0});
  auto at = popup_outer_position_at_create(main, {2, 2});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->x, -6);
  auto positive = main_at({10, 0}, {11, 10}, 1, {0, 0});
  EXPECT_EQ(popup_outer_position_at_create(positive, {2, 2})->x, 15);  // 14.5
}

TEST(Placement, MainWindowCentresOnTheScreenHalvingInIntegers) {
  WindowGeometry main;
  main.outer = {1240, 830};
  Monitor screen{.x = 0, .y = 0, .scale = 1, .physical_width = 1921, .physical_height = 1081};
  EXPECT_EQ(main_window_position_on_screen(screen, main), (PhysicalPoint{340, 125}));
  Monitor hidpi{.x = 100, .y = 0, .scale = 2, .physical_width = 3840, .physical_height = 2160};
  main.scale = 2;
  EXPECT_EQ(main_window_position_on_screen(hidpi, main), (PhysicalPoint{200 + 680, 250}));
}

// A fixed window whose frame runs off the work area (a 1280 x 1024 screen
// with a 40 px panel at the bottom) comes back inside, moved no further than
// needed; one inside stays; one larger than the area keeps its corner in it.
TEST(Placement, FixedWindowsComeBackInsideTheWorkArea) {
  const PhysicalRect area{0, 0, 1280, 984};
  struct Case {
    PhysicalPoint at;
    LogicalSize outer;
    double scale;
    std::optional<PhysicalPoint> moved;
  };
  const Case cases[] = {
      {{1, 853}, {502, 191}, 1, PhysicalPoint{1, 793}},       // the clock below the panel's edge
      {{900, 700}, {962, 505}, 1, PhysicalPoint{318, 479}},   // the EQ window off two edges
      {{-30, -5}, {522, 345}, 1, PhysicalPoint{0, 0}},        // off the top-left corner
      {{0, 0}, {1280, 984}, 1, std::nullopt},                 // exactly the area
      {{700, 600}, {500, 180}, 1, std::nullopt},              // inside already
      {{600, 500}, {1400, 1100}, 1, PhysicalPoint{0, 0}},     // larger than the area
      {{1000, 600}, {261, 200}, 2, PhysicalPoint{758, 584}},  // scale 2: 522 x 400 physical
      {{1000, 600}, {261, 200}, 0, std::nullopt},             // unreadable scale counts as 1
  };
  for (const Case& c : cases) {
    WindowGeometry w;
    w.scale = c.scale;
    w.outer_position = c.at;
    w.outer = c.outer;
    EXPECT_EQ(position_inside_area(w, area), c.moved) << c.at.x << "," << c.at.y;
  }
  WindowGeometry unplaced;
  unplaced.outer = {500, 166};
  EXPECT_EQ(position_inside_area(unplaced, area), std::nullopt);
  // A work area that does not start at the origin (a panel at the top).
  WindowGeometry high;
  high.outer_position = PhysicalPoint{10, 5};
  high.outer = {500, 166};
  EXPECT_EQ(position_inside_area(high, PhysicalRect{0, 30, 1280, 994}), (PhysicalPoint{10, 30}));
}

TEST(Placement, ReadsDegradeFromInnerToOuterAndFromTitleOffsetToNone) {
  auto main = main_at({100, 160}, {1000, 600}, 1, {0, 60});
  WindowGeometry popup;
  popup.content = {800, 400};
  // The popup's own offset cannot be read: the main window's is used.
  EXPECT_EQ(popup_position_on_main(popup, main), (PhysicalPoint{200, 200}));
  popup.inner_position = PhysicalPoint{0, 30};
  popup.outer_position = PhysicalPoint{0, 0};
  EXPECT_EQ(popup_position_on_main(popup, main), (PhysicalPoint{200, 230}));

  // Only the outer position: the outer frame is the reference, no title offset.
  WindowGeometry outer_only;
  outer_only.outer_position = PhysicalPoint{100, 100};
  outer_only.outer = {1000, 660};
  EXPECT_EQ(popup_outer_position_at_create(outer_only, {800, 400}), (PhysicalPoint{200, 230}));
  WindowGeometry bare;
  EXPECT_EQ(popup_position_on_main(bare, outer_only), (PhysicalPoint{600, 430}));

  // Nothing readable: no position.
  WindowGeometry unknown;
  unknown.content = {1000, 600};
  EXPECT_FALSE(popup_outer_position_at_create(unknown, {800, 400}).has_value());
  EXPECT_FALSE(popup_position_on_main(popup, unknown).has_value());
}

struct FakeDesktop {
  struct Native {
    bool closed = false;
    bool is_closed() const { return closed; }
  } native;
  Native& window() { return native; }
};

TEST(Placement, PopupsOpenOverTheCallerUntilTheMainWindowIsKnown) {
  FakeDesktop calling;
  std::weak_ptr<FakeDesktop> none;
  EXPECT_EQ(&desktop_for_popups(none, calling), &calling);
  auto main = std::make_shared<FakeDesktop>();
  std::weak_ptr<FakeDesktop> stored = main;
  EXPECT_EQ(&desktop_for_popups(stored, calling), main.get());
  main->native.closed = true;
  EXPECT_EQ(&desktop_for_popups(stored, calling), &calling);
  main.reset();
  EXPECT_EQ(&desktop_for_popups(stored, calling), &calling);
}

}  // namespace
}  // namespace qv::platform::shell
