// The timecode read-out: what it shows for a missing, stopped and running
// clock, that it follows its source id on its next poll, and that a
// stopped clock, or a running one in a window off the screen, draws nothing
// again.
#include "ui/widgets/timecode_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/show_registries.h"
#include "timecode/clock.h"
#include "ui/widgets/widget_page.h"
#include "ui/widgets/window_on_screen.h"

namespace qv::ui::widgets {
namespace {

using model::FrameRate;
using namespace std::chrono_literals;

class TimecodeReadOut : public testing::WidgetPage {
 protected:
  std::shared_ptr<state::ShowRegistries> shared = std::make_shared<state::ShowRegistries>();
  std::shared_ptr<WindowOnScreen> screen = std::make_shared<WindowOnScreen>();

  void SetUp() override {
    const std::vector<timecode::ClockSpec> specs{{"tc-25", FrameRate::Fps25, {}},
                                                 {"tc-df", FrameRate::Fps2997Df, {}}};
    shared->clocks.sync(specs);
    window.provide(shared);
    window.provide(screen);
  }
  void TearDown() override { root.reset(); }
  void show(std::string id) {
    auto node = timecode_display(TimecodeDisplayProps{std::move(id)});
    if (!root) {
      root = mount(std::move(node));
    } else {
      root->render(std::move(node));
      settle();
    }
  }
  // Runs the UI for one poll and a little more; returns the components drawn.
  std::size_t next_poll() {
    std::size_t drawn = 0;
    const auto until = std::chrono::steady_clock::now() + kTimecodeDisplayPeriod + 10ms;
    // One handler at a time, each followed by a flush of our own, so every
    // render it caused is counted here and not inside a posted flush.
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_one_for(5ms);
      renderer.flush();
      drawn += renderer.last_flush().components_rendered;
    }
    return drawn;
  }
  std::string text() const { return page->text_content(one(".timecode-display")); }
  // Polls until the text starts with `prefix`; a loaded machine may delay a
  // poll, so this allows far more than one period.
  bool comes_to(std::string_view prefix) {
    for (int i = 0; i < 40; ++i) {
      if (text().starts_with(prefix)) return true;
      next_poll();
    }
    return text().starts_with(prefix);
  }

  std::unique_ptr<core::Root> root;
};

TEST_F(TimecodeReadOut, ShowsThePlaceholderOrTheClocksFrame) {
  show("no-such-source");
  EXPECT_EQ(text(), "--:--:--:--");
  show("tc-df");
  EXPECT_TRUE(comes_to("--:--:--;--")) << text();  // stopped drop-frame clock

  shared->clocks.start("tc-25", model::Duration::from_seconds(3600));
  show("tc-25");
  EXPECT_TRUE(comes_to("01:00:00:")) << text();
  const std::string running = text();
  EXPECT_EQ(running.size(), 11u) << running;

  shared->clocks.sync({});  // the source goes while shown
  EXPECT_TRUE(comes_to("--:--:--:--")) << text();
}

TEST_F(TimecodeReadOut, AStoppedClockDrawsNothingAgain) {
  show("tc-25");
  next_poll();
  std::size_t drawn = 0;
  for (int i = 0; i < 10; ++i) drawn += next_poll();
  EXPECT_EQ(drawn, 0u);
  EXPECT_EQ(text(), "--:--:--:--");

  shared->clocks.start("tc-25", model::Duration{});
  std::size_t after = 0;
  for (int i = 0; i < 40 && after == 0; ++i) after += next_poll();
  EXPECT_GE(after, 1u);
  EXPECT_TRUE(text().starts_with("00:00:0")) << text();
}

TEST_F(TimecodeReadOut, ARunningClockOffTheScreenDrawsNothingUntilItIsBack) {
  shared->clocks.start("tc-25", model::Duration::from_seconds(3600));
  show("tc-25");
  ASSERT_TRUE(comes_to("01:00:00:")) << text();

  screen->shown.set(false);
  settle();
  const std::string covered = text();
  std::size_t drawn = 0;
  for (int i = 0; i < 10; ++i) drawn += next_poll();
  EXPECT_EQ(drawn, 0u);
  EXPECT_EQ(text(), covered);

  screen->shown.set(true);
  std::size_t after = 0;
  for (int i = 0; i < 4 && after == 0; ++i) after += next_poll();
  EXPECT_GE(after, 1u);
  EXPECT_NE(text(), covered);
}

}  // namespace
}  // namespace qv::ui::widgets
