// The main window's parts in a real WebKitGTK window under Xvfb, driven
// with xdotool: the group tabs' row, whose drag-scrolling must not choose a
// tab at the end of a drag of more than 5 px.
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "state/alert_store.h"
#include "state/global_store.h"
#include "ui/core/renderer.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui/windows/main/group_tabs.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

class DesktopServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

class GroupTabsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<DesktopServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      for (int i = 0; i < 12; ++i) {
        p.groups.push_back({"g" + std::to_string(i), "Group " + std::to_string(i + 1),
                            static_cast<std::uint64_t>(i % 8)});
      }
    });
    window_.provide(alerts_);
    w_ = std::make_unique<platform::shell::PageWindow>(
        platform::shell::WindowOptions{.title = "Quorvelle - Group tabs",
                                       .inner_size = {600, 160},
                                       .min_size = {320, 120},
                                       .position = platform::shell::PhysicalPoint{40, 40}});
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
    ASSERT_TRUE(display::pump_until([&] { return ready_ && w_->window().is_visible(); }));
    std::string sheets = "[";
    for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
    sheets.back() = ']';
    eval("await Promise.all(" + sheets +
         ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
         "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
         "document.head.appendChild(l); })));");
    widgets::handle_dark_mode_change(*w_->link(), true, model::UiSize::Normal);
    root_ = renderer_.mount(w_->link(), group_tabs(GroupTabsProps{store_}), &window_);
    ASSERT_TRUE(display::pump_until([&] {
      return eval(
                 "return !!document.querySelector("
                 "'#group-tabs-scroll button');") == true;
    }));
    display::pump_for(300ms);
  }
  void TearDown() override {
    root_.reset();
    w_.reset();
  }

  json eval(const std::string& body) {
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  // The middle of the row's n-th tab, in screen pixels.
  std::pair<int, int> tab_centre(int n) {
    const json r = eval(
        "const r = document.querySelectorAll('#group-tabs-scroll button')[" + std::to_string(n) +
        "].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    auto origin = w_->window().inner_position();
    if (!r.is_array() || !origin) {
      ADD_FAILURE() << "no tab " << n;
      return {0, 0};
    }
    return {origin->x + static_cast<int>(std::lround(r[0].get<double>())),
            origin->y + static_cast<int>(std::lround(r[1].get<double>()))};
  }
  // Presses over tab n, moves `dx` px sideways in 1 px steps and releases.
  void drag(int n, int dx) {
    const auto [x, y] = tab_centre(n);
    display::run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                 " mousedown 1");
    display::pump_for(100ms);
    for (int step = 1; step <= dx; ++step) {
      display::run("xdotool mousemove " + std::to_string(x + step) + " " + std::to_string(y));
      display::pump_for(20ms);
    }
    display::run("xdotool mouseup 1");
    display::pump_for(300ms);
  }
  double scroll_left() {
    return eval("return document.getElementById('group-tabs-scroll').scrollLeft;").get<double>();
  }

  std::unique_ptr<platform::shell::PageWindow> w_;
  bool ready_ = false;
  core::Renderer renderer_{display::ui_context().get_executor()};
  core::Scope window_;
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<state::AlertStore> alerts_ =
      std::make_shared<state::AlertStore>(display::ui_context().get_executor());
  std::unique_ptr<core::Root> root_;
};

TEST_F(GroupTabsPage, ADragOfMoreThanFivePixelsDoesNotChooseTheTab) {
  // The row scrolls only when it overflows; keep the tabs at the left edge.
  eval("document.getElementById('group-tabs-scroll').scrollLeft = 0;");
  drag(1, 6);
  EXPECT_EQ(store_->active_group.peek(), "");
  drag(1, 5);
  EXPECT_EQ(store_->active_group.peek(), "g1");
  // A plain click after a swallowed one chooses again.
  drag(0, 6);
  EXPECT_EQ(store_->active_group.peek(), "g1");
  drag(0, 0);
  EXPECT_EQ(store_->active_group.peek(), "g0");
  display::screenshot("group_tabs");
}

TEST_F(GroupTabsPage, ASecondRunOfTheScriptAddsNoListeners) {
  eval(std::string(group_tabs_scroll_script()));
  eval(
      "const row = document.getElementById('group-tabs-scroll'); row.scrollLeft = 0; "
      "row.dispatchEvent(new WheelEvent('wheel', {deltaY: 30, bubbles: true, cancelable: "
      "true}));");
  const double after_wheel = scroll_left();
  const double room = eval(
                          "const row = document.getElementById('group-tabs-scroll'); "
                          "return row.scrollWidth - row.clientWidth;")
                          .get<double>();
  ASSERT_GE(room, 60) << "the row must overflow for the wheel to scroll it";
  EXPECT_EQ(after_wheel, 30);
}

}  // namespace
}  // namespace qv::ui::windows
