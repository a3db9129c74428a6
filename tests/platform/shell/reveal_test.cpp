#include "platform/shell/reveal.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reveals a hidden window whose page is themed (or not) and returns how long
// the window stayed hidden after the reveal started.
std::optional<Clock::duration> reveal_after(bool themed) {
  PageWindow w{{.title = themed ? "Quorvelle - Styled" : "Quorvelle - Unthemed",
                .inner_size = {400, 300},
                .min_size = {200, 150},
                .position = PhysicalPoint{40, 40}}};
  bool ready = false;
  w.link()->on_ready([&] { ready = true; });
  w.load();
  if (!testing::pump_until([&] { return ready; })) return std::nullopt;
  if (themed) w.link()->eval("document.body.className = 'dark ui-small';");
  bool done = false;
  auto start = Clock::now();
  runtime::asio::co_spawn(
      testing::ui_context(),
      [&]() -> runtime::Task<void> {
        co_await reveal_window_when_styled(w.link(), w.window(), Focus::leave);
        done = true;
      },
      runtime::asio::detached);
  if (!testing::pump_until([&] { return w.window().is_visible(); }, 5s)) return std::nullopt;
  auto hidden_for = Clock::now() - start;
  auto xid = std::to_string(testing::xid(GTK_WIDGET(w.window().native())));
  EXPECT_TRUE(testing::pump_until(
      [&] { return testing::run("xwininfo -id " + xid).find("IsViewable") != std::string::npos; }));
  EXPECT_TRUE(testing::pump_until([&] { return done; }));
  return hidden_for;
}

TEST(Reveal, AStyledPageShowsAtOnce) {
  QV_REQUIRE_WINDOW_MANAGER();
  auto hidden_for = reveal_after(true);
  ASSERT_TRUE(hidden_for.has_value());
  // Not held back for the limit (a busy machine may take a while even so).
  EXPECT_LT(*hidden_for, kRevealLimit - 100ms);
}

TEST(Reveal, AnUnthemedPageShowsAtTheLimit) {
  QV_REQUIRE_WINDOW_MANAGER();
  auto hidden_for = reveal_after(false);
  ASSERT_TRUE(hidden_for.has_value());
  EXPECT_GE(*hidden_for, kRevealLimit - 100ms);
  // At the limit, not at some later wait: a busy machine may fire its timer
  // late, not a whole limit late.
  EXPECT_LT(*hidden_for, 2 * kRevealLimit);
}

}  // namespace
}  // namespace qv::platform::shell
