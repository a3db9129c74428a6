// A window moved into place under a window manager that is late, as on a
// loaded machine: a real GTK window under Xvfb and openbox, with openbox
// stopped while the window is shown (it is framed seconds later) or while
// the move is asked (it is answered late). Where the window lands is read
// from the X server (xwininfo) and openbox (_NET_FRAME_EXTENTS).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/window.h"
#include "runtime/asio.h"
#include "ui/windows/window_centring.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using platform::shell::PhysicalPoint;
namespace display = platform::shell::testing;

// The outer frame's top-left corner as the X server and the window manager
// tell it; none while the window is not framed.
std::optional<PhysicalPoint> frame_corner(platform::shell::Window& window) {
  const std::string id = std::to_string(display::xid(GTK_WIDGET(window.native())));
  const std::string info = display::run("xwininfo -id " + id);
  auto number_after = [&info](const std::string& key) -> std::optional<int> {
    auto at = info.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info.c_str() + at + key.size());
  };
  auto x = number_after("Absolute upper-left X:");
  auto y = number_after("Absolute upper-left Y:");
  const std::string extents = display::run("xprop -id " + id + " _NET_FRAME_EXTENTS");
  int left = 0, right = 0, top = 0, bottom = 0;
  auto eq = extents.find('=');
  if (!x || !y || eq == std::string::npos ||
      std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4 ||
      top == 0) {
    return std::nullopt;
  }
  return PhysicalPoint{*x - left, *y - top};
}

std::string text(std::optional<PhysicalPoint> p) {
  return p ? std::to_string(p->x) + "," + std::to_string(p->y) : "<not framed>";
}

class LateWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    QV_REQUIRE(display::own_window_manager_unavailable());
  }
  void TearDown() override {
    paused_.reset();
    if (placing_) display::pump_until([&] { return !*placing_; }, 5s);
    if (window_) window_.reset();
    display::pump_for(100ms);
  }

  void make_window() {
    window_ = std::make_unique<platform::shell::Window>(platform::shell::WindowOptions{
        .title = "Placed late", .inner_size = {400, 300}, .min_size = {}, .position = {}});
  }
  // Starts placing the window at `target`; placing_ holds while it runs.
  void place_at(PhysicalPoint target) {
    placing_ = std::make_shared<bool>(true);
    runtime::asio::co_spawn(
        display::ui_context(),
        [](platform::shell::Window& window, PhysicalPoint target,
           std::shared_ptr<bool> placing) -> runtime::Task<void> {
          auto placed = move_once_framed(
              window, [target] { return std::optional<PhysicalPoint>(target); }, {});
          co_await std::move(placed);
          *placing = false;
        }(*window_, target, placing_),
        runtime::asio::detached);
  }
  // The placing ends on the target, and the window stays there.
  void expect_placed_at(PhysicalPoint target) {
    EXPECT_TRUE(display::pump_until([&] { return !*placing_; }, 30s)) << "still placing";
    display::pump_for(kSettled);
    EXPECT_EQ(text(frame_corner(*window_)), text(target));
  }

  std::unique_ptr<display::PausedWindowManager> paused_;
  std::unique_ptr<platform::shell::Window> window_;
  std::shared_ptr<bool> placing_;
};

// Shown while the window manager cannot run: it frames the window and
// places it seconds later, after the placing has long been waiting.
TEST_F(LateWindowManager, AWindowFramedSecondsLateStillLandsOnItsTarget) {
  make_window();
  paused_ = std::make_unique<display::PausedWindowManager>();
  window_->show();
  place_at({150, 120});
  display::pump_for(6s);
  EXPECT_FALSE(frame_corner(*window_).has_value()) << "framed while the window manager was stopped";
  paused_.reset();
  expect_placed_at({150, 120});
}

// Framed at once, but the moves are answered late: a move asked again
// before the answer came, counted from where the window still was, would
// send it past the target.
TEST_F(LateWindowManager, AMoveAnsweredLateIsNotAskedAgainPastTheTarget) {
  make_window();
  window_->show();
  ASSERT_TRUE(display::pump_until([&] { return frame_corner(*window_).has_value(); }, 10s));
  const PhysicalPoint target{300, 200};
  ASSERT_NE(text(frame_corner(*window_)), text(target));
  paused_ = std::make_unique<display::PausedWindowManager>();
  place_at(target);
  display::pump_for(1500ms);
  paused_.reset();
  expect_placed_at(target);
}

}  // namespace
}  // namespace qv::ui::windows
