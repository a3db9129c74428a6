/*
 * Checks the page's theme class as plain text and as the script that assigns it to the body, then
 * that a dark mode change sends that script to the page, and last the markup of the focus overlay.
 */
#include "ui/widgets/theme.h"

#include <gtest/gtest.h>

#include "ui/widgets/fake_page.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

TEST(Theme, BodyClassIsTheThemeWordASpaceAndTheSizeWord) {
  struct Case {
    bool dark;
    model::UiSize size;
    const char* text;
  };
  // Normal has no size word, yet the space after the theme word stays: dark with Normal gives
  // "dark ", not "dark".
  const Case cases[] = {
      {true, model::UiSize::Normal, "dark "},
      {false, model::UiSize::Normal, "light "},
      {true, model::UiSize::Small, "dark ui-small"},
      {false, model::UiSize::Small, "light ui-small"},
      {true, model::UiSize::Tiny, "dark ui-tiny"},
      {false, model::UiSize::Tiny, "light ui-tiny"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_class(c.dark, c.size), c.text);
    EXPECT_EQ(body_class_script(c.dark, c.size),
              std::string("document.body.className = \"") + c.text + "\";");
  }
}

TEST(Theme, DarkModeChangeEvaluatesTheClassScriptWithoutWaiting) {
  testing::FakePage page;
  handle_dark_mode_change(page, false, model::UiSize::Small);
  handle_dark_mode_change(page, true, model::UiSize::Small);
  // Both changes must arrive in call order, light before dark, and neither may go through the
  // page's channel scripts.
  EXPECT_EQ(page.scripts,
            (std::vector<std::string>{body_class_script(false, model::UiSize::Small),
                                      body_class_script(true, model::UiSize::Small)}));
  EXPECT_TRUE(page.channel_scripts.empty());
}

using FocusOverlay = testing::WidgetPage;

TEST_F(FocusOverlay, TwoStackedLinesOverThePage) {
  auto root = mount(focus_overlay(), false);
  EXPECT_EQ(page->html(),
            "<div class=\"focus-overlay center-container vertical\"><div>Window not in "
            "focus</div><div>Shortcuts won't work!</div></div>");
}

}  // namespace
}  // namespace qv::ui::widgets
