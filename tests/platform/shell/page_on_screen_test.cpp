// A page whose window leaves the screen draws nothing, in a real WebKitGTK
// window under Xvfb and openbox: while another window covers it wholly, and
// while it is minimised, its playing row's fill is not moved and its view is
// not drawn; back on the screen, the fill catches up at once to where the
// row's time says it is.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "ui/widgets/window_events.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;

// A row 600 px wide playing a minute, 20 s in, its fill drawn as a bar: it
// moves a pixel every 100 ms. The page counts the fill's writes; the test
// counts the window's paints.
constexpr const char* kPlayingRow = R"js(
const sheet = document.createElement("style");
sheet.textContent = ".cue-row::before { content: ''; display: block; height: 100%;" +
  " width: calc(var(--fill) * 100%); background: green; }";
document.head.append(sheet);
document.body.innerHTML =
  '<div class="cue-row playing" id="row" style="width: 600px; height: 40px"' +
  ' data-duration="60000"></div>';
const row = document.getElementById("row");
window.qvStart = Date.now() - 20000;
row.setAttribute("data-started-at", String(window.qvStart));
window.qvWrites = 0;
new MutationObserver((records) => { window.qvWrites += records.length; })
  .observe(row, { attributes: true, attributeFilter: ["style"] });
)js";

class PageOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    page_.emplace(WindowOptions{.title = "Quorvelle - Playing",
                                .inner_size = {640, 400},
                                .min_size = {320, 200},
                                .position = PhysicalPoint{40, 40}});
    page_->link()->on_ready([this] { ready_ = true; });
    // The window's paints: each picture the page sends is drawn there.
    g_signal_connect_swapped(gtk_widget_get_frame_clock(GTK_WIDGET(page_->window().native())),
                             "after-paint", G_CALLBACK(+[](int* draws) { ++*draws; }), &draws_);
    page_->load();
    ASSERT_TRUE(pump_until([&] { return ready_; }));
    page_->link()->eval(kPlayingRow);
    events_ = ui::widgets::install_window_events(
        page_->link(), testing::ui_context().get_executor(), [](const json&) {});
    page_->window().show();
    ASSERT_TRUE(pump_until([&] { return page_->window().is_on_screen(); }));
  }
  void TearDown() override {
    if (events_) ui::widgets::remove_window_events(*events_);
    cover_.reset();
    page_.reset();
    pump_for(100ms);
  }

  json eval(const std::string& expression) {
    auto value = testing::await_task(page_->link()->eval_await("return " + expression + ";"));
    if (!value || !*value) return nullptr;
    return **value;
  }
  int writes() { return eval("window.qvWrites").get<int>(); }

  // Over 1 s off the screen: no fill written, the window not drawn.
  void expect_still(const char* how) {
    ASSERT_TRUE(pump_until([&] { return !page_->window().is_on_screen(); })) << how;
    // The page hears of it after the window does; then nothing moves.
    pump_for(300ms);
    const int written = writes();
    const int drawn = draws_;
    pump_for(1s);
    EXPECT_EQ(writes(), written) << how;
    EXPECT_EQ(draws_, drawn) << how;
  }
  // Back on the screen, a pass at once: the fill where the time says.
  void expect_caught_up(const char* how) {
    ASSERT_TRUE(pump_until([&] { return page_->window().is_on_screen(); })) << how;
    const int written = writes();
    EXPECT_TRUE(pump_until([&] { return writes() > written; }, 500ms)) << how;
    const json off = eval(
        "Math.abs(parseFloat(row.style.getPropertyValue('--fill')) -"
        " (Date.now() - window.qvStart) / 60000)");
    ASSERT_TRUE(off.is_number()) << how << ": " << off;
    EXPECT_LT(off.get<double>(), 0.01) << how;
    const int drawn = draws_;
    EXPECT_TRUE(pump_until([&] { return draws_ > drawn; }, 1s)) << how;
  }

  std::optional<PageWindow> page_;
  std::optional<Window> cover_;
  std::optional<ui::widgets::WindowEvents> events_;
  bool ready_ = false;
  int draws_ = 0;
};

TEST_F(PageOnScreen, ACoveredOrMinimisedWindowDrawsNothingAndCatchesUpWhenBack) {
  // On the screen the fill moves, a pass every 200 ms, and the window draws.
  const int written = writes();
  const int drawn = draws_;
  pump_for(1s);
  EXPECT_GE(writes() - written, 3);
  EXPECT_GE(draws_ - drawn, 3);

  cover_.emplace(WindowOptions{.title = "Quorvelle - Cover",
                               .inner_size = {1200, 960},
                               .min_size = {320, 200},
                               .position = PhysicalPoint{0, 0}});
  cover_->show();
  expect_still("covered");
  cover_.reset();
  expect_caught_up("uncovered");

  gtk_window_iconify(page_->window().native());
  expect_still("minimised");
  page_->window().present();
  expect_caught_up("restored");
}

}  // namespace
}  // namespace qv::platform::shell
