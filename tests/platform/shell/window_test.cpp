/*
 * Drives real GTK windows on a live display and checks what Window reports against what xwininfo
 * and xprop, run as separate processes, read from the X server. Mapping, focus, window state and
 * frames arrive some time after the call that asks for them, so the tests wait on a condition with
 * pump_until before they go on. A fixed pump_for stands where nothing is expected to happen, to
 * give a wrong event time to show up.
 */
#include "platform/shell/window.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "platform/shell/display.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_for;
using testing::pump_until;
using testing::run;

// Asks the server by window id, so the answer does not depend on Window's own bookkeeping. The id
// has to exist before the first show, since an unmapped window is queried too.
std::string xwininfo(const Window& w) {
  return run("xwininfo -id " + std::to_string(testing::xid(GTK_WIDGET(w.native()))));
}

std::string net_wm_state(const Window& w) {
  return run("xprop -id " + std::to_string(testing::xid(GTK_WIDGET(w.native()))) +
             " _NET_WM_STATE");
}

// The expectations below repeat 640 and 400, so a change here has to be made there as well.
WindowOptions demo_options() {
  return {.title = "Quorvelle - Demo",
          .inner_size = {640, 400},
          .min_size = {320, 200},
          .position = {}};
}

TEST(Window, IsUnmappedAtCreateAndShownAtTheRequestedInnerSize) {
  QV_REQUIRE_DISPLAY();
  Window w(demo_options());
  // Without this wait the check could pass merely because a mistaken map had not reached the
  // server yet.
  pump_for(100ms);
  EXPECT_NE(xwininfo(w).find("Map State: IsUnMapped"), std::string::npos);
  EXPECT_FALSE(w.is_visible());

  w.show();
  ASSERT_TRUE(pump_until([&] { return xwininfo(w).find("IsViewable") != std::string::npos; }));
  std::string info = xwininfo(w);
  EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 400"), std::string::npos) << info;
  // Logical and pixel sizes agree here only because the scale is 1.
  EXPECT_EQ(w.inner_size(), (LogicalSize{640, 400}));
  EXPECT_EQ(w.scale_factor(), 1);
}

TEST(Window, FirstCloseIsVetoedAndTheSecondAccepted) {
  QV_REQUIRE_WINDOW_MANAGER();
  Window w(demo_options());
  int asked = 0;
  bool closed = false;
  // Vetoes once, then agrees: 1 >= 2 is false, 2 >= 2 is true. The counter also shows how often
  // the window asked.
  w.set_close_request([&] { return ++asked >= 2; });
  w.on_closed([&] { closed = true; });
  w.present();
  // The key press goes to whichever window has the focus, so it must not be sent before this one
  // is active.
  ASSERT_TRUE(pump_until([&] { return w.is_active(); }));

  // The window manager's own close path: Alt+F4 sends WM_DELETE_WINDOW.
  run("xdotool key --clearmodifiers alt+F4");
  ASSERT_TRUE(pump_until([&] { return asked == 1; }));
  pump_for(200ms);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(w.is_visible());

  // A close asked for by the program passes through the same callback as the window manager's,
  // which is why the count reaches 2.
  w.request_close();
  ASSERT_TRUE(pump_until([&] { return closed; }));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(w.is_closed());
  // A closed window gives no geometry at all rather than its last known values.
  EXPECT_EQ(w.inner_size(), std::nullopt);
  EXPECT_EQ(w.outer_position(), std::nullopt);
  EXPECT_EQ(w.frame_extents(), std::nullopt);
}

TEST(Window, KeepAboveSetsTheWindowManagerState) {
  QV_REQUIRE_WINDOW_MANAGER();
  Window w(demo_options());
  w.show();
  ASSERT_TRUE(pump_until([&] { return xwininfo(w).find("IsViewable") != std::string::npos; }));
  w.set_keep_above(true);
  EXPECT_TRUE(
      pump_until([&] { return net_wm_state(w).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
  w.set_keep_above(false);
  // Holds both when the property lacks this atom and when the property is gone altogether.
  EXPECT_TRUE(
      pump_until([&] { return net_wm_state(w).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));
}

TEST(Window, FullscreenIsReportedAndLeft) {
  QV_REQUIRE_WINDOW_MANAGER();
  Window w(demo_options());
  w.show();
  ASSERT_TRUE(pump_until([&] { return w.is_visible(); }));
  EXPECT_FALSE(w.is_fullscreen());
  w.fullscreen();
  EXPECT_TRUE(pump_until([&] { return w.is_fullscreen(); }));
  w.unfullscreen();
  EXPECT_TRUE(pump_until([&] { return !w.is_fullscreen(); }));
  EXPECT_FALSE(w.is_iconified());
}

TEST(Window, MovesAndReadsItsFrameUnderAWindowManager) {
  QV_REQUIRE_WINDOW_MANAGER();
  Window w({.title = "Quorvelle - Placed",
            .inner_size = {400, 300},
            .min_size = {},
            .position = PhysicalPoint{120, 90}});
  w.show();
  // Until openbox has framed the window, the frame reads as none.
  ASSERT_TRUE(pump_until([&] {
    return w.outer_position() == PhysicalPoint{120, 90} && w.frame_extents()->top > 0;
  })) << w.outer_position()->x
      << "," << w.outer_position()->y;
  auto frame = w.frame_extents();
  auto inner = w.inner_position();
  ASSERT_TRUE(inner.has_value());
  // The inner origin is the outer one plus the frame: a frame of 1 left and 20 top would give 121,
  // 110.
  EXPECT_EQ(inner->x, 120 + frame->left);
  EXPECT_EQ(inner->y, 90 + frame->top);

  w.move({300, 200});
  EXPECT_TRUE(pump_until([&] { return w.outer_position() == PhysicalPoint{300, 200}; }));
}

TEST(Window, FocusChangesAreReportedPerWindow) {
  QV_REQUIRE_WINDOW_MANAGER();
  Window a(demo_options());
  Window b(
      {.title = "Quorvelle - Other", .inner_size = {300, 200}, .min_size = {}, .position = {}});
  std::vector<bool> a_focus;
  a.on_focus_changed([&](bool active) { a_focus.push_back(active); });
  a.present();
  ASSERT_TRUE(pump_until([&] { return !a_focus.empty() && a_focus.back(); }));
  b.present();
  // Only the latest report to a counts, so extra focus changes on the way do no harm.
  ASSERT_TRUE(pump_until([&] { return b.is_active() && !a_focus.back(); }));
  a.focus();
  EXPECT_TRUE(pump_until([&] { return a_focus.back(); }));
}

TEST(Window, ShownWithoutFocusTheActiveWindowKeepsIt) {
  QV_REQUIRE_WINDOW_MANAGER();
  Window a(demo_options());
  Window b(
      {.title = "Quorvelle - Clock", .inner_size = {300, 200}, .min_size = {}, .position = {}});
  a.present();
  ASSERT_TRUE(pump_until([&] { return a.is_active(); }));
  b.show_without_focus();
  ASSERT_TRUE(pump_until([&] { return xwininfo(b).find("IsViewable") != std::string::npos; }));
  // Focus could still be handed over after mapping, so both windows are checked only after a
  // pause.
  pump_for(300ms);
  EXPECT_TRUE(a.is_active());
  EXPECT_FALSE(b.is_active());
  // Asked for later, the focus still comes.
  b.focus();
  EXPECT_TRUE(pump_until([&] { return b.is_active(); }));
}

// GDK reads GDK_SCALE once per process, so the check runs in a child.
TEST(Window, ScaleFactorFollowsGdkScale) {
  QV_REQUIRE_DISPLAY();
  // The same test is parent and child: the variable selects this branch in the child and keeps it
  // from starting another child.
  if (std::getenv("QV_SCALE_CHILD") != nullptr) {
    Window w(demo_options());
    ASSERT_EQ(w.scale_factor(), 2);
    ASSERT_EQ(w.inner_size(), (LogicalSize{640, 400}));
    return;
  }
  // The path is looked up by this process's id because /proc/self would name readlink itself. The
  // newline it prints is cut off below, or it would end up inside the quoted command.
  std::string self = run("readlink /proc/" + std::to_string(getpid()) + "/exe");
  self.erase(self.find_last_not_of('\n') + 1);
  int status = std::system(("QV_SCALE_CHILD=1 GDK_SCALE=2 '" + self +
                            "' --gtest_filter=Window.ScaleFactorFollowsGdkScale >/dev/null 2>&1")
                               .c_str());
  // The child's output is discarded, so its exit status is the only thing that carries a failed
  // assertion back.
  EXPECT_EQ(status, 0);
}

TEST(Monitor, PrimaryMonitorHasASize) {
  QV_REQUIRE_DISPLAY();
  auto monitor = primary_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_GT(monitor->physical_width, 0);
  EXPECT_GT(monitor->physical_height, 0);
  EXPECT_EQ(monitor->scale, 1);
}

}  // namespace
}  // namespace qv::platform::shell
