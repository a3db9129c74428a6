// The Meters window in a real WebKitGTK window under Xvfb and openbox, opened
// by its opener: openbox keeps it above other windows (_NET_WM_STATE_ABOVE)
// only while the main window has the focus, a second opening opens nothing,
// and a picture of each theme at two moments of a publish is saved for a
// person to look at.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/display.h"
#include "platform/shell/window.h"
#include "playback/meter_loop.h"
#include "ui/windows/desktop_window_fixture.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
namespace display = platform::shell::testing;

// Named first: g++ 12 destroys temporaries inside a co_await expression twice.
runtime::Task<bool> open_meters(std::shared_ptr<WindowHost> host) {
  WindowContext context{std::move(host), {}};
  auto opening = show_meters_window(context);
  co_await std::move(opening);
  co_return true;
}

std::vector<playback::DeviceMeter> meters_at(float shift) {
  std::vector<playback::DeviceMeter> meters(2);
  meters[0] = {"pulse:desk", "Desk", {{0.9f - shift, false}, {0.7f + shift, true}}};
  meters[1].device = "pulse:stage";
  meters[1].name = "Stage";
  for (int i = 0; i < 8; ++i) {
    meters[1].channels.push_back({static_cast<float>(8 - i) / 9.0f - shift / 2, false});
  }
  return meters;
}

class MetersWindowPage : public window_tests::DesktopWindows<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    make_host(program_window_contents(nullptr), window_tests::settings_with_dark_mode(GetParam()));
    store_->device_meters.set(meters_at(0.0f));
  }
  void TearDown() override {
    if (auto open = host_ ? host_->in_slot(WindowSlot::meters_window) : nullptr) open->close();
    display::pump_for(200ms);
  }

  std::shared_ptr<DesktopWindow> open() {
    EXPECT_TRUE(display::await_task(open_meters(host_)));
    return host_->in_slot(WindowSlot::meters_window);
  }
  std::string meters_id() {
    std::string id = display::run("xdotool search --name '^Quorvelle - Meters$' | head -n 1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  // Whether the window's frame lies within the screen's work area, as the X
  // server and openbox tell it (xwininfo gives the content, openbox the
  // frame around it).
  ::testing::AssertionResult frame_inside_work_area(const std::string& id) {
    const std::string info = display::run("xwininfo -id " + id);
    auto number_after = [&info](const std::string& key) {
      auto at = info.find(key);
      return at == std::string::npos ? -100000 : std::atoi(info.c_str() + at + key.size());
    };
    const int x = number_after("Absolute upper-left X:");
    const int y = number_after("Absolute upper-left Y:");
    const int w = number_after("Width:");
    const int h = number_after("Height:");
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::string extents = display::run("xprop -id " + id + " _NET_FRAME_EXTENTS");
    auto eq = extents.find('=');
    if (eq == std::string::npos || std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left,
                                               &right, &top, &bottom) != 4) {
      return ::testing::AssertionFailure() << "no frame extents: " << extents;
    }
    int ax = 0, ay = 0, aw = 0, ah = 0;
    const std::string area = display::run("xprop -root _NET_WORKAREA");
    eq = area.find('=');
    if (eq == std::string::npos ||
        std::sscanf(area.c_str() + eq + 1, " %d, %d, %d, %d", &ax, &ay, &aw, &ah) != 4) {
      return ::testing::AssertionFailure() << "no work area: " << area;
    }
    if (x - left >= ax && y - top >= ay && x + w + right <= ax + aw && y + h + bottom <= ay + ah) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "frame " << x - left << "," << y - top << " to " << x + w + right << ","
           << y + h + bottom << " outside the work area " << ax << "," << ay << " " << aw << "x"
           << ah;
  }
  std::string wm_state() {
    std::string id = display::run("xdotool search --name '^Quorvelle - Meters$' | head -n 1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.empty()) return "<no window>";
    return display::run("xprop -id " + id + " _NET_WM_STATE");
  }
  bool above_becomes(bool above) {
    return display::pump_until(
        [&] { return (wm_state().find("_NET_WM_STATE_ABOVE") != std::string::npos) == above; }, 3s);
  }
};

TEST_P(MetersWindowPage, FloatsWhileTheMainWindowHasTheFocusAndOpensOnce) {
  auto window = open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(display::pump_until([&] { return window->is_visible(); }));
  EXPECT_EQ(registries_->meter_viewers.count(), 1);
  // Placed by openbox, and inside the screen's work area once framed.
  EXPECT_TRUE(display::pump_until([&] { return frame_inside_work_area(meters_id()); }, 2s))
      << frame_inside_work_area(meters_id()).message();

  store_->main_window_focused.set(true);
  EXPECT_TRUE(above_becomes(true)) << wm_state();
  store_->main_window_focused.set(false);
  EXPECT_TRUE(above_becomes(false)) << wm_state();
  store_->main_window_focused.set(true);
  EXPECT_TRUE(above_becomes(true)) << wm_state();

  EXPECT_EQ(open(), window);  // the opener opens no second one
  EXPECT_EQ(display::run("xdotool search --name '^Quorvelle - Meters$' | wc -l"), "1\n");

  display::pump_for(800ms);  // styled and painted
  const std::string theme = GetParam() ? "dark" : "light";
  display::screenshot("meters_window_" + theme + "_1");
  store_->device_meters.set(meters_at(0.4f));
  display::pump_for(300ms);
  display::screenshot("meters_window_" + theme + "_2");

  window->close();
  ASSERT_TRUE(display::pump_until([&] { return registries_->meter_viewers.count() == 0; }));
  EXPECT_EQ(host_->in_slot(WindowSlot::meters_window), nullptr);
  EXPECT_FALSE(host_->meters_open.peek());
}

// The focus as the window manager moves it: a stand-in main window that
// tells the store whether it is active, as the main window does, and a
// window of another program.
class MetersFocusPage : public MetersWindowPage {
 protected:
  bool activate(const std::string& title, const platform::shell::Window& window) {
    display::run("xdotool search --name '^" + title + "$' windowactivate");
    return display::pump_until([&] { return window.is_active(); }, 3s);
  }
};

TEST_P(MetersFocusPage, FloatsWhileTheMainWindowIsActiveAndNotWhileAnotherIs) {
  platform::shell::Window main({.title = "Quorvelle - Main",
                                .inner_size = {400, 300},
                                .min_size = {400, 300},
                                .position = platform::shell::PhysicalPoint{700, 500}});
  main.set_content(gtk_label_new("main"));
  main.on_focus_changed([this](bool active) { store_->main_window_focused.set(active); });
  platform::shell::Window other({.title = "Another program",
                                 .inner_size = {300, 200},
                                 .min_size = {300, 200},
                                 .position = platform::shell::PhysicalPoint{100, 600}});
  other.set_content(gtk_label_new("other"));
  main.show();
  other.show();
  ASSERT_TRUE(display::pump_until([&] { return main.is_visible() && other.is_visible(); }));
  auto window = open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(display::pump_until([&] { return window->is_visible(); }));

  ASSERT_TRUE(activate("Quorvelle - Main", main));
  EXPECT_TRUE(above_becomes(true)) << wm_state();
  ASSERT_TRUE(activate("Another program", other));
  EXPECT_TRUE(above_becomes(false)) << wm_state();
  ASSERT_TRUE(activate("Quorvelle - Main", main));
  EXPECT_TRUE(above_becomes(true)) << wm_state();

  window->close();
  ASSERT_TRUE(display::pump_until([&] { return registries_->meter_viewers.count() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Light, MetersFocusPage, ::testing::Values(false));

INSTANTIATE_TEST_SUITE_P(Themes, MetersWindowPage, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace qv::ui::windows
