// The stepper's buttons, field text, scripts and ids on the headless page.
#include "ui/widgets/stepper.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ui/widgets/icons.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PointerEvent;
using core::TextEvent;

// The owner here records reports but leaves `value` alone, so a test changes the shown number by
// setting the signal. Text updates reach the field as scripts run on the page, so the tests count
// those scripts or compare the latest one.
class Stepper : public testing::WidgetPage {
 protected:
  struct Props {
    reactive::Signal<double>* value;
    reactive::Signal<bool>* disabled;
    std::vector<double>* reported;
    double step = 0.5;
    bool operator==(const Props&) const = default;
  };
  // An owner that reports but keeps its value unless told otherwise.
  static core::VNode owner(const Props& p) {
    // The handler captures just the vector's pointer and doesn't write the value back, so each
    // click starts again from the number the owner still holds.
    return default_stepper({.value = p.value->get(),
                            .step = p.step,
                            .disabled = p.disabled->get(),
                            .onchange = [r = p.reported](double v) { r->push_back(v); }});
  }
  static inline const core::FunctionComponent<Props> stepper{"owner", owner};

  // Read from the page because the number in the id is generated; the expected scripts are built
  // from it.
  std::string id() const { return attr("input", "id"); }
  std::size_t scripts() const { return page->scripts().size(); }
  void click(const char* side) {
    page->fire(one(std::string(".stepper-button-") + side + " button"), EventType::click,
               PointerEvent{});
  }

  reactive::Signal<double> value{2};
  reactive::Signal<bool> disabled{false};
  std::vector<double> reported;
};

TEST(StepperText, OneDecimalEmptyWhenDisabled) {
  EXPECT_EQ(stepper_text(3, false), "3.0");
  // -0.75 and 0.25 are exact ties in binary and go to the even digit, -0.8 and 0.2. 0.26 and 0.34
  // both become 0.3, which the sync test below relies on.
  EXPECT_EQ(stepper_text(-0.75, false), "-0.8");
  EXPECT_EQ(stepper_text(0.26, false), "0.3");
  EXPECT_EQ(stepper_text(0.34, false), "0.3");
  EXPECT_EQ(stepper_text(0.25, false), "0.2");
  EXPECT_EQ(stepper_text(3, true), "");
  // The script leaves a focused field alone, so that it doesn't overwrite what the user is typing,
  // and skips the write if the text already matches.
  EXPECT_EQ(stepper_sync_script("stepper-input-4", "1.5"),
            "{ const el = document.getElementById(\"stepper-input-4\"); if (el && el !== "
            "document.activeElement && el.value !== \"1.5\") el.value = \"1.5\"; }");
}

TEST_F(Stepper, ButtonsReportOneStepAwayUnclamped) {
  auto root = mount(stepper(Props{&value, &disabled, &reported}));
  EXPECT_TRUE(std::regex_match(id(), std::regex("stepper-input-[0-9]+"))) << id();
  // The value is missing from the markup because it is set as a property, checked separately
  // below. The spaces inside the class attributes belong to the expected text.
  EXPECT_EQ(
      page->html(),
      "<div class=\"horizontal stepper-wrapper \"><div class=\"stepper-button-left\">"
      "<button class=\"button horizontal  flat  \" title=\"\"><img draggable=\"false\" src=\"" +
          std::string(icons::MINUS) +
          "\"></button></div><input class=\"stepper\" type=\"number\" id=\"" + id() +
          "\" step=\"0.5\"><div class=\"stepper-button-right\"><button class=\"button "
          "horizontal  flat  \" title=\"\"><img draggable=\"false\" src=\"" +
          std::string(icons::PLUS) + "\"></button></div></div>");
  EXPECT_EQ(page->property(one("input"), "value"), core::PropValue(std::string("2.0")));
  click("left");
  click("right");
  click("right");  // the owner kept 2: the same candidate again
  EXPECT_EQ(reported, (std::vector<double>{1.5, 2.5, 2.5}));
}

TEST_F(Stepper, OnlyAChangedShownTextRunsTheSync) {
  auto root = mount(stepper(Props{&value, &disabled, &reported}));
  // Counted after the mount, so scripts from mounting don't matter.
  std::size_t before = scripts();
  value.set(2);
  settle();
  // 2.04 is a new value but still reads 2.0, so the field needs no script.
  value.set(2.04);
  settle();
  EXPECT_EQ(scripts(), before);
  value.set(0.26);
  settle();
  ASSERT_EQ(scripts(), before + 1);
  EXPECT_EQ(page->scripts().back().text, stepper_sync_script(id(), "0.3"));
  // The value changes from 0.26 to 0.34 while the text stays 0.3, so the count stays too.
  value.set(0.34);
  settle();
  EXPECT_EQ(scripts(), before + 1);
}

TEST_F(Stepper, ACommittedNumberIsReportedAndLettersComeBackOnFocusOut) {
  auto root = mount(stepper(Props{&value, &disabled, &reported}));
  const core::NodeId input = one("input");
  // 12 and -0.25 are reported as typed: -0.25 is neither rounded to the one decimal shown nor
  // moved to a multiple of the 0.5 step. The empty text, the words, the non-finite values and the
  // overflowing 1e999 are not reported.
  for (const char* typed : {"12", "", "abc", "inf", "nan", "1e999", "-0.25"}) {
    page->fire(input, EventType::change, TextEvent{typed});
  }
  EXPECT_EQ(reported, (std::vector<double>{12, -0.25}));
  // The owner kept 2, so the shown text hasn't changed and the sync has nothing to react to.
  // Leaving the field is what puts 2.0 back over the typed text.
  page->fire(input, EventType::focusout);
  settle();
  EXPECT_EQ(page->scripts().back().text, text_input_focus_out_script(id(), "2.0"));
}

TEST_F(Stepper, DisabledIsEmptyFadedAndIgnoresClicks) {
  auto root = mount(stepper(Props{&value, &disabled, &reported}));
  disabled.set(true);
  settle();
  EXPECT_EQ(attr(".stepper-wrapper", "class"), "horizontal stepper-wrapper disabled");
  EXPECT_EQ(attr("input", "disabled"), "");
  EXPECT_EQ(page->scripts().back().text, stepper_sync_script(id(), ""));
  // The event is fired straight at the button, past any styling that blocks the pointer, so the
  // handler itself has to ignore it.
  click("left");
  click("right");
  EXPECT_TRUE(reported.empty());
  // No disabled attribute on the buttons: the wrapper blocks the pointer.
  EXPECT_EQ(page->query("button[disabled]").size(), 0u);

  disabled.set(false);
  settle();
  // The number was 2 all along, but the text went from empty back to 2.0, and that change runs the
  // sync.
  EXPECT_EQ(page->scripts().back().text, stepper_sync_script(id(), "2.0"));
  EXPECT_EQ(attr("input", "disabled"), "<none>");
}

TEST_F(Stepper, AWholeStepIsWrittenWithoutFraction) {
  auto root = mount(stepper(Props{&value, &disabled, &reported, 1.0}));
  EXPECT_EQ(attr("input", "step"), "1");
}

}  // namespace
}  // namespace qv::ui::widgets
