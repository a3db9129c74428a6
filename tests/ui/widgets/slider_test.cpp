// The slider's markup, thumb test, drags and touch handling on the headless
// page (the page-side refusal of a press is checked in WebKitGTK).
#include "ui/widgets/slider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PointerEvent;
using core::TextEvent;
using core::TouchEvent;
using core::TouchPoint;

// The tests mount a slider under an owner component, fire pointer, touch or input events at it,
// and read the result from two places: `reported`, which records the onchange calls, and the
// input's attributes and value property. Tests that depend on positions mount with mount_measured,
// since the thumb's place follows from the wrapper's width.
class Slider : public testing::WidgetPage {
 protected:
  struct Props {
    reactive::Signal<double>* value;
    std::optional<double> limit;
    std::vector<double>* reported;
    double min = 0;
    double max = 1;
    // Compares the pointers, not what they point to. A new value reaches the slider through the
    // value->get() in owner, not through different props.
    bool operator==(const Props&) const = default;
  };
  // An owner that keeps every reported value.
  static core::VNode owner(const Props& p) {
    // The handler copies p, as it is called after this function has returned. The signal and the
    // vector behind the pointers must outlive the mounted root.
    return default_slider({.value = p.value->get(),
                           .min = p.min,
                           .max = p.max,
                           .limit = p.limit,
                           .onchange = [p](double v) {
                             p.reported->push_back(v);
                             p.value->set(v);
                           }});
  }
  static inline const core::FunctionComponent<Props> slider{"owner", owner};

  // Mounts with the wrapper measured at x = 100, 222 px wide: the thumb's
  // centre is at (222 - 22) * percent / 100 + 11 from its left edge.
  std::unique_ptr<core::Root> mount_measured(Props p,
                                             core::PageResult<core::Rect> rect = core::Rect{
                                                 100, 40, 222, 30}) {
    auto root = renderer.mount(page, slider(p), &window);
    // The order matters: the wrapper can be looked up only after the mount, and its rect must be
    // in place before settle(), during which the slider takes its first measurement.
    page->set_rect(one(".slider-touch"), rect);
    settle();
    return root;
  }
  std::string input_class() const { return attr("input", "class"); }
  std::string fill() const { return attr("input", "style"); }
  std::string shown() const {
    // Reads the live value property, not an attribute. value() and get throw if it is missing or
    // not a string, which fails the test.
    return std::get<std::string>(page->property(one("input"), "value").value());
  }
  PointerEvent press_at(double offset_x) const {
    PointerEvent e;
    e.offset_x = offset_x;
    return e;
  }
  TouchEvent touch_at(double client_x) const {
    TouchEvent e;
    // One finger, at a height of 50, inside the wrapper's 40 to 70.
    e.touches.push_back(TouchPoint{client_x, 50, client_x, 50});
    return e;
  }

  reactive::Signal<double> value{0.5};
  std::vector<double> reported;
};

TEST(SliderText, FillPercentWithOneDecimalAndNoNaN) {
  // The arguments are the value, the limit, then the ends of the range. An empty range, 5 to 5,
  // gives 0 instead of dividing by zero, and a value over the limit fills up to the limit. A value
  // below the start is not raised to it: -1 on 0 to 1 gives -100%.
  EXPECT_EQ(slider_fill_style(slider_percent(0.5, 1, 0, 1)), "--slider-fill: 50.0%");
  EXPECT_EQ(slider_fill_style(slider_percent(5, 5, 5, 5)), "--slider-fill: 0.0%");
  EXPECT_EQ(slider_fill_style(slider_percent(0.9, 0.5, 0, 1)), "--slider-fill: 50.0%");
  EXPECT_EQ(slider_fill_style(slider_percent(-1, 1, 0, 1)), "--slider-fill: -100.0%");
  // Ties of the exact binary value go to even.
  EXPECT_EQ(slider_fill_style(0.25), "--slider-fill: 0.2%");
  EXPECT_EQ(slider_fill_style(0.35), "--slider-fill: 0.3%");  // 0.34999...
  EXPECT_EQ(slider_fill_style(99.96), "--slider-fill: 100.0%");
}

TEST_F(Slider, MarkupMatchesTheGolden) {
  std::vector<double> none;
  reactive::Signal<double> above{0.9};
  // Four cases side by side: a plain slider, a value above its limit, a range of zero length, and
  // numbers large and small enough that a formatter might switch to exponents. The last value must
  // read 0.0000001.
  auto root = mount(testing::nodes(
      slider(Props{&value, std::nullopt, &none}), slider(Props{&above, 0.5, &none, 0, 2}),
      default_slider({.value = 3, .min = 3, .max = 3}),
      default_slider({.value = 0.0000001, .min = -1e21, .max = 1e21})));
  std::ifstream in(QV_SOURCE_DIR "/tests/ui/widgets/golden/slider.html");
  std::stringstream text;
  text << in.rdbuf();
  std::string golden;
  for (char c : text.str()) {
    // Newlines are dropped, so the golden file may be broken into lines although the page's markup
    // is one string.
    if (c != '\n') golden += c;
  }
  EXPECT_EQ(page->html(), golden);
  const auto inputs = page->query("input");
  // Fatal on failure, as the loop below indexes the four expected values by input.
  ASSERT_EQ(inputs.size(), 4u);
  // The value is the owner's, not limited to the cap; the fill stops there.
  const char* values[] = {"0.5", "0.9", "3", "0.0000001"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(page->property(inputs[i], "value"), core::PropValue(std::string(values[i])));
  }
}

TEST_F(Slider, APressAwayFromTheThumbChangesNothing) {
  auto root = mount_measured(Props{&value, std::nullopt, &reported});
  EXPECT_EQ(attr("input", "data-width"), "222");
  EXPECT_EQ(attr("input", "data-percent"), "50");
  // Thumb centre: 200 * 0.5 + 11 = 111.
  page->fire(one("input"), EventType::pointerdown, press_at(111 + 15));
  settle();
  EXPECT_EQ(input_class(), "slider ");
  // 15 px to the right and 14.5 px to the left both miss; the press at exactly 14 px further down
  // is the first to count, so the reach includes its bound.
  page->fire(one("input"), EventType::pointerdown, press_at(111 - 14.5));
  settle();
  EXPECT_EQ(input_class(), "slider ");
  EXPECT_TRUE(reported.empty());

  page->fire(one("input"), EventType::pointerdown, press_at(111 - 14));
  settle();
  EXPECT_EQ(input_class(), "slider dragging");
  // The release is far from the thumb, at offset 0: a drag ends wherever the pointer goes up.
  page->fire(one("input"), EventType::pointerup, press_at(0));
  settle();
  EXPECT_EQ(input_class(), "slider ");
}

TEST_F(Slider, ADragPastTheLimitStopsThereAndSoDoesTheFill) {
  auto root = mount_measured(Props{&value, 0.8, &reported});
  page->fire(one("input"), EventType::pointerdown, press_at(111));
  // 0.7 passes, and 0.95 and 1 are cut to 0.8. Text that isn't a number, the infinities, nan, the
  // overflowing 1e999 and the empty string are dropped without a report. The second 0.8 is still
  // reported, so equal values in a row are not merged.
  for (const char* typed : {"0.7", "0.95", "1", "abc", "inf", "nan", "1e999", ""}) {
    page->fire(one("input"), EventType::input, TextEvent{typed});
  }
  settle();
  EXPECT_EQ(reported, (std::vector<double>{0.7, 0.8, 0.8}));
  EXPECT_EQ(shown(), "0.8");
  EXPECT_EQ(fill(), "--slider-fill: 80.0%");
}

TEST_F(Slider, WhileDraggingTheDragValueIsShownEvenIfTheOwnerKeepsItsOwn) {
  reactive::Signal<double> fixed{0.25};
  struct Props {
    reactive::Signal<double>* value;
    bool operator==(const Props&) const = default;
  };
  // This owner passes no onchange, so its 0.25 can't follow the drag and whatever else is shown
  // must come from the slider's own drag state.
  const core::FunctionComponent<Props> stubborn{
      "stubborn", [](const Props& p) { return default_slider({.value = p.value->get()}); }};
  auto root = mount(stubborn(Props{&fixed}));
  // Not measured: width 0, so any press starts a drag.
  page->fire(one("input"), EventType::pointerdown, press_at(500));
  page->fire(one("input"), EventType::input, TextEvent{"0.75"});
  settle();
  EXPECT_EQ(shown(), "0.75");
  EXPECT_EQ(fill(), "--slider-fill: 75.0%");
  // Releasing discards the drag value, and the input falls back to the owner's 0.25.
  page->fire(one("input"), EventType::pointerup, press_at(0));
  settle();
  EXPECT_EQ(shown(), "0.25");
}

TEST_F(Slider, ATouchNearTheThumbDragsWithItsOffsetAndStopsAtTheEnds) {
  auto root = mount_measured(Props{&value, 0.9, &reported});
  const core::NodeId wrapper = one(".slider-touch");
  // Thumb centre in client coordinates: 100 + 111 = 211; the finger lands 20 px right.
  page->fire(wrapper, EventType::touchstart, touch_at(231));
  settle();
  EXPECT_EQ(input_class(), "slider dragging");
  // The finger hasn't moved yet, so the value stays 0.5: the 20 px between finger and thumb are
  // kept and the thumb doesn't jump. At 251 it has moved 20 of the 200 px the thumb can travel,
  // which adds 0.1. The far moves stop at the limit 0.9 and at the minimum 0.
  page->fire(wrapper, EventType::touchmove, touch_at(231));
  page->fire(wrapper, EventType::touchmove, touch_at(251));  // +20 px of 200
  page->fire(wrapper, EventType::touchmove, touch_at(1000));
  page->fire(wrapper, EventType::touchmove, touch_at(-1000));
  EXPECT_EQ(reported, (std::vector<double>{0.5, 0.6, 0.9, 0.0}));
  page->fire(wrapper, EventType::touchend, touch_at(0));
  settle();
  EXPECT_EQ(input_class(), "slider ");
  // With the drag over, a further move adds nothing to the four reports.
  page->fire(wrapper, EventType::touchmove, touch_at(300));
  EXPECT_EQ(reported.size(), 4u);
}

TEST_F(Slider, ATouchFarFromTheThumbOrUnmeasuredStartsNoDrag) {
  auto root = mount_measured(Props{&value, std::nullopt, &reported});
  const core::NodeId wrapper = one(".slider-touch");
  page->fire(wrapper, EventType::touchstart, touch_at(211 + 40));
  // A touch event without a finger in it must be ignored, not read at its first entry.
  page->fire(wrapper, EventType::touchstart, TouchEvent{});
  settle();
  page->fire(wrapper, EventType::touchmove, touch_at(300));
  EXPECT_EQ(input_class(), "slider ");
  page->set_rect(wrapper, std::unexpected(core::PageError::no_element));
  // This lands right on the thumb's centre, and the width was known from the mount. It still
  // starts nothing, so a touch relies on a fresh measurement and gives up when that fails.
  page->fire(wrapper, EventType::touchstart, touch_at(211));
  settle();
  EXPECT_EQ(input_class(), "slider ");
  // With zero width a touch is refused, unlike a pointer press, which starts a drag on an
  // unmeasured slider.
  page->set_rect(wrapper, core::Rect{100, 40, 0, 30});
  page->fire(wrapper, EventType::touchstart, touch_at(100));
  settle();
  EXPECT_EQ(input_class(), "slider ");
  page->fire(wrapper, EventType::touchcancel, TouchEvent{});
  // Covers the whole test, including the move to 300 after the refused touches.
  EXPECT_TRUE(reported.empty());
}

TEST_F(Slider, AResizeMeasuresAgain) {
  auto root = mount_measured(Props{&value, std::nullopt, &reported});
  // The rect and the event carry the same width, so the test holds whichever of them the slider
  // reads. The half pixel must survive into the attribute.
  page->set_rect(one(".slider-touch"), core::Rect{0, 0, 422.5, 30});
  page->fire(one(".slider-touch"), EventType::resize, core::ResizeEvent{422.5, 30});
  settle();
  EXPECT_EQ(attr("input", "data-width"), "422.5");
}

}  // namespace
}  // namespace qv::ui::widgets
