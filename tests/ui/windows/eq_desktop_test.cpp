// The EQ window in a real WebKitGTK window under Xvfb: an xdotool drag moves
// a band's handle and the curve with it, and the analyser areas are drawn
// from the tap's rings. A picture of each theme with both areas over a tone
// is saved for a person to look at.
#include <gtk/gtk.h>

#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "playback/multiplex_manager.h"
#include "state/global_store.h"
#include "ui/core/renderer.h"
#include "ui/windows/desktop_window_fixture.h"
#include "ui/windows/eq/eq_window.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

class EqServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

struct EqNoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

class EqWindowPage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    const bool dark = GetParam();
    state::SettingsPlace place{[dark] {
                                 project::Settings s;
                                 s.dark_mode = dark;
                                 return s;
                               },
                               [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<EqServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      model::Output main;
      main.id = "main";
      main.name = "Main";
      main.type = "Virtual";
      main.device = "virtual:show";
      main.equalizer.bands = {
          {.kind = model::BandKind::LowCut, .freq = 60.0f, .slope = 24},
          {.kind = model::BandKind::Peak, .freq = 1000.0f, .gain = 6.0f, .q = 2.0f},
          {.kind = model::BandKind::HighShelf, .freq = 8000.0f, .gain = -4.0f, .q = 0.707f}};
      p.outputs.push_back(main);
    });
    WindowContents contents;
    contents.set(WindowKind::eq, [this](const WindowProps& p) {
      return eq_window(EqWindowProps{p.store, *p.eq_target, &sched_});
    });
    host_ = std::make_shared<WindowHost>(store_, display::ui_context().get_executor(), backend_,
                                         std::move(contents));
    w_ = std::make_unique<platform::shell::PageWindow>(
        platform::shell::WindowOptions{.title = "Quorvelle - EQ - Main",
                                       .inner_size = {960, 480},
                                       .min_size = {960, 480},
                                       .position = platform::shell::PhysicalPoint{20, 20}});
    w_->link()->on_ready([this] { ready_ = true; });
    w_->load();
    ASSERT_TRUE(display::pump_until([&] { return ready_; }));
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host_,
        .context = std::make_shared<WindowContext>(WindowContext{host_, {}}),
        .kind = WindowKind::eq,
        .props = {.store = store_,
                  .cue_index = 0,
                  .cue_id = {},
                  .imports = nullptr,
                  .eq_target = state::EqTarget::output("main")},
        .window = &w_->window(),
        .centre_on = {},
    });
    root_ = renderer_.mount(w_->link(), window_root(WindowRootProps{links}));
    ASSERT_TRUE(display::pump_until([&] { return w_->window().is_visible(); }));
    ASSERT_TRUE(display::pump_until([&] { return sched_.manager.rta.has_value(); }));
    eval(kTwoFrames);  // laid out
    // The handles are drawn for the size the page measured, a round trip
    // after each layout: until the last answer (seconds on a loaded machine)
    // band 1's handle (1 kHz on the 20 Hz - 20 kHz axis) is not where the
    // graph's present width puts it, and a press there can miss it.
    ASSERT_TRUE(display::pump_until(
        [&] {
          return eval(
                     "const h = document.querySelectorAll('circle.eq-handle')[1];"
                     " if (!h) return false;"
                     " const width = h.ownerSVGElement.getBoundingClientRect().width;"
                     " const x = width * Math.log(50) / Math.log(1000);"
                     " return width > 0 && Math.abs(Number(h.getAttribute('cx')) - x) < 1;") ==
                 true;
        },
        30s))
        << "the handles were never drawn for the graph's size";
  }
  void TearDown() override {
    root_.reset();
    w_.reset();
    display::pump_for(100ms);
  }

  json eval(const std::string& body) {
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  // The middle of band n's handle, in screen pixels.
  std::pair<int, int> handle_centre(int n) {
    const json r =
        eval("const r = document.querySelectorAll('circle.eq-handle')[" + std::to_string(n) +
             "].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    auto origin = w_->window().inner_position();
    if (!r.is_array() || !origin) {
      ADD_FAILURE() << "no handle " << n;
      return {0, 0};
    }
    return {origin->x + static_cast<int>(std::lround(r[0].get<double>())),
            origin->y + static_cast<int>(std::lround(r[1].get<double>()))};
  }
  // A tone in both rings, 12 dB louder after the EQ, plus a little hiss.
  void feed_tone(double hz = 1000.0) {
    const auto tap = sched_.manager.rta->tap;
    std::vector<float> pre(1600), post(1600);
    for (std::size_t i = 0; i < pre.size(); ++i, ++t_) {
      noise_ = noise_ * 1664525u + 1013904223u;
      const float hiss = (static_cast<float>(noise_ >> 8) / 16777216.0f - 0.5f) * 2e-3f;
      const auto s = static_cast<float>(0.1 * std::sin(2.0 * M_PI * hz * t_ / 48000.0));
      pre[i] = s + hiss;
      post[i] = 4.0f * s + hiss;
    }
    tap->pre_ring->write(pre);
    tap->post_ring->write(post);
  }

  std::shared_ptr<state::GlobalStore> store_;
  playback::Scheduler sched_;
  EqNoBackend backend_;
  std::shared_ptr<WindowHost> host_;
  std::unique_ptr<platform::shell::PageWindow> w_;
  bool ready_ = false;
  core::Renderer renderer_{display::ui_context().get_executor()};
  std::unique_ptr<core::Root> root_;
  std::size_t t_ = 0;
  std::uint32_t noise_ = 1;
  static constexpr const char* kTwoFrames =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
};

TEST_P(EqWindowPage, ADragMovesTheHandleAndTheCurveAndTheAnalyserDraws) {
  const std::string curve_before =
      eval("return document.querySelector('path.eq-curve').getAttribute('d');");
  ASSERT_EQ(curve_before.rfind("M0.0 ", 0), 0u) << curve_before.substr(0, 40);
  const auto [x, y] = handle_centre(1);
  display::run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  display::pump_for(100ms);
  for (int step = 1; step <= 10; ++step) {
    display::run("xdotool mousemove " + std::to_string(x + 10 * step) + " " +
                 std::to_string(y - 4 * step));
    display::pump_for(20ms);
  }
  display::run("xdotool mouseup 1");

  // 100 px to the right on a 3-decade axis, 40 up; once a busy machine has
  // handled the last moves.
  const auto moved = [&] {
    const auto [nx, ny] = handle_centre(1);
    return std::abs(nx - (x + 100)) <= 3 && std::abs(ny - (y - 40)) <= 3;
  };
  EXPECT_TRUE(display::pump_until(moved))
      << "the handle pressed at " << x << " " << y << " is at " << handle_centre(1).first << " "
      << handle_centre(1).second;
  const model::Band& band = store_->project.peek().outputs[0].equalizer.bands.at(1);
  EXPECT_GT(band.freq, 1300.0f);
  EXPECT_GT(band.gain, 8.0f);
  EXPECT_NE(eval("return document.querySelector('path.eq-curve').getAttribute('d');"),
            curve_before);
  EXPECT_EQ(eval("return document.querySelectorAll('circle.eq-handle.selected').length;"), 1);

  // The analyser areas follow the rings every 33 ms.
  for (int i = 0; i < 25; ++i) {
    feed_tone();
    display::pump_for(33ms);
  }
  const json areas = eval(
      "return [document.getElementById('eq-rta').getAttribute('d'),"
      " document.getElementById('eq-rta-pre').getAttribute('d')];");
  ASSERT_TRUE(areas.is_array());
  for (const auto& d : areas) {
    const std::string text = d.get<std::string>();
    EXPECT_TRUE(text.starts_with("M0 1000L0 ")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("L1000 1000Z"));
    EXPECT_NE(text.find(" 1000L"), std::string::npos);
  }
  EXPECT_NE(areas[0], areas[1]);
  display::screenshot("eq_window_dark");
  // The light theme's picture of the same window.
  store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return document.body.classList.contains('light');") == true; }));
  eval(kTwoFrames);
  EXPECT_TRUE(display::painted());
  display::screenshot("eq_window_light");
}

// While a handle is dragged, the analyser's areas keep the outlines they had
// when it began, however the graph and the signal move, and follow the
// signal again as soon as the drag ends: by the button's release, by a
// cancelled pointer, or by the window losing the focus. The last two leave
// the editor dragging; the areas must not wait for a release it may never
// get.
TEST_P(EqWindowPage, TheAnalyserHoldsDuringADragAndFollowsAgainWhenItEnds) {
  const std::string areas =
      "return document.getElementById('eq-rta').getAttribute('d') + '|' +"
      " document.getElementById('eq-rta-pre').getAttribute('d');";
  const std::string curve = "return document.querySelector('path.eq-curve').getAttribute('d');";
  const auto dragging = [&] {
    return eval("return !!document.querySelector('.eq-editor.eq-dragging');") == true;
  };
  const auto origin = w_->window().inner_position();
  ASSERT_TRUE(origin);
  const std::string xid = std::to_string(display::xid(GTK_WIDGET(w_->window().native())));
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Elsewhere");
  gtk_window_move(GTK_WINDOW(other), 1000, 700);
  gtk_widget_show_all(other);
  ASSERT_TRUE(display::pump_until([&] { return gtk_widget_get_window(other) != nullptr; }));

  struct Ending {
    const char* name;
    std::function<void()> end;
  };
  const std::vector<Ending> endings = {
      {"release", [] { display::run("xdotool mouseup 1"); }},
      {"cancel",
       [&] {
         eval(
             "window.dispatchEvent(new PointerEvent('pointercancel', {pointerType: 'mouse'}));"
             " return true;");
       }},
      {"focus loss",
       [&] {
         display::run("timeout 30 xdotool windowactivate --sync " +
                      std::to_string(display::xid(other)));
         EXPECT_TRUE(
             display::pump_until([&] { return eval("return document.hasFocus();") == false; }));
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    for (int attempt = 0; attempt < 3 && eval("return document.hasFocus();") != true; ++attempt) {
      display::run("timeout 30 xdotool windowactivate --sync " + xid);
      display::pump_until([&] { return eval("return document.hasFocus();") == true; }, 3s);
    }
    // A 1 kHz tone drawn before the drag.
    for (int tick = 0; tick < 12; ++tick) {
      feed_tone();
      display::pump_for(33ms);
    }
    const auto [x, y] = handle_centre(1);
    display::run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                 " mousedown 1");
    ASSERT_TRUE(display::pump_until(dragging));
    const json held = eval(areas);
    const json curve_before = eval(curve);
    // The page's own moves, every 10 ms along a circle, while the signal
    // turns into a 5 kHz tone.
    eval(
        "let i = 0; window.__qvMoves = setInterval(() => { ++i; window.dispatchEvent("
        "new MouseEvent('mousemove', {clientX: " +
        std::to_string(x - origin->x) + " + 40 * Math.cos(i / 5), clientY: " +
        std::to_string(y - origin->y) + " + 20 * Math.sin(i / 5)})); }, 10); return true;");
    for (int tick = 0; tick < 15; ++tick) {
      feed_tone(5000.0);
      display::pump_for(33ms);
    }
    eval("clearInterval(window.__qvMoves); return true;");
    EXPECT_TRUE(eval(curve) != curve_before) << "the curve did not follow the drag";
    EXPECT_TRUE(eval(areas) == held) << "the areas moved during the drag";
    if (ending.name == std::string("release")) {
      // Mid-drag: the handle and the curves moved, the areas still show 1 kHz.
      EXPECT_TRUE(display::painted());
      display::screenshot("eq_window_mid_drag");
    }
    // Still pressed and still: held all the same.
    for (int tick = 0; tick < 5; ++tick) {
      feed_tone(5000.0);
      display::pump_for(33ms);
    }
    EXPECT_TRUE(eval(areas) == held) << "the areas moved while the drag paused";

    ending.end();
    EXPECT_TRUE(display::pump_until([&] {
      feed_tone(5000.0);
      display::pump_for(33ms);
      return eval(areas) != held;
    }));
    if (ending.name == std::string("release")) {
      // The areas caught up: 5 kHz.
      EXPECT_TRUE(display::painted());
      display::screenshot("eq_window_after_drag");
    }
    display::run("xdotool mouseup 1");
    ASSERT_TRUE(display::pump_until([&] { return !dragging(); }));
  }
  gtk_widget_destroy(other);
}

// Where the pointer lands among handles, which only a real page decides.
class EqHandlesPage : public EqWindowPage {
 protected:
  // The middle of the n-th element matching `selector`, in screen pixels.
  std::pair<int, int> centre_of(const std::string& selector, int n) {
    const json r =
        eval("const r = document.querySelectorAll('" + selector + "')[" + std::to_string(n) +
             "].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    auto origin = w_->window().inner_position();
    if (!r.is_array() || !origin) {
      ADD_FAILURE() << "no " << selector << " " << n;
      return {0, 0};
    }
    return {origin->x + static_cast<int>(std::lround(r[0].get<double>())),
            origin->y + static_cast<int>(std::lround(r[1].get<double>()))};
  }
  void click_at(std::pair<int, int> at) {
    display::run("xdotool mousemove " + std::to_string(at.first) + " " + std::to_string(at.second) +
                 " click 1");
    display::pump_for(600ms);  // apart enough that two clicks make no double-click
  }
  json selected() {
    return eval(
        "return [...document.querySelectorAll('circle.eq-handle')]"
        ".findIndex(c => c.classList.contains('selected'));");
  }
};

TEST_P(EqHandlesPage, APressOnANumberReachesItsHandleAndTheLaterOfTwoHandlesWins) {
  store_->project.update([](model::Project& p) {
    auto& bands = p.outputs[0].equalizer.bands;
    bands.push_back({.kind = model::BandKind::Peak, .freq = 3000.0f, .gain = -6.0f});
    bands.push_back({.kind = model::BandKind::Peak, .freq = 3000.0f, .gain = -6.0f});
  });
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return document.querySelectorAll('circle.eq-handle').length;") == 5; }));

  // The number is drawn over the circle; a press on it must not add a band.
  const auto label = centre_of("text.eq-handle-label", 1);
  EXPECT_NEAR(label.first, centre_of("circle.eq-handle", 1).first, 2);
  click_at(label);
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(store_->project.peek().outputs[0].equalizer.bands.size(), 5u);

  // Two handles on one spot: the one drawn last is on top and takes it.
  click_at(centre_of("circle.eq-handle", 3));
  EXPECT_EQ(selected(), 4);
  EXPECT_EQ(store_->project.peek().outputs[0].equalizer.bands.size(), 5u);
}

// Opened by its opener in the shell's own window, titled after the output
// (a name no other test's window has).
class EqWindowOpened : public window_tests::DesktopWindows<> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    WindowContents contents;
    contents.set(WindowKind::eq, [this](const WindowProps& p) {
      return eq_window(EqWindowProps{p.store, *p.eq_target, &sched_});
    });
    make_host(std::move(contents));
    store_->project.update([](model::Project& p) {
      model::Output main;
      main.id = "main";
      main.name = "Desk";
      main.type = "Virtual";
      main.device = "virtual:show";
      p.outputs.push_back(main);
    });
  }
  void TearDown() override {
    close_windows(WindowSlot::eq_window);
    host_.reset();
  }
  // The X windows titled exactly `title`, one id a line.
  static std::string titled(const std::string& title) {
    return display::run("xdotool search --name '^" + title + "$' 2>/dev/null");
  }

  playback::Scheduler sched_;
};

TEST_F(EqWindowOpened, TheTitleKeepsTheNameItOpenedWithWhenTheOutputIsRenamed) {
  runtime::spawn(display::ui_context().get_executor(), [this](std::stop_token) {
    return open_eq_window(WindowContext{host_, {}}, state::EqTarget::output("main"));
  });
  std::string id;
  ASSERT_TRUE(display::pump_until([&] { return !(id = titled("Quorvelle - EQ - Desk")).empty(); }));
  store_->project.update([](model::Project& p) { p.outputs[0].name = "Stage"; });
  display::pump_for(300ms);
  const auto open = host_->in_slot(WindowSlot::eq_window);
  ASSERT_TRUE(open && open->is_open());
  EXPECT_EQ(titled("Quorvelle - EQ - Desk"), id);
  EXPECT_EQ(titled("Quorvelle - EQ - Stage"), "");
}

INSTANTIATE_TEST_SUITE_P(Light, EqHandlesPage, ::testing::Values(false));

// Opened dark; the light theme is pictured by switching it.
INSTANTIATE_TEST_SUITE_P(Dark, EqWindowPage, ::testing::Values(true));

}  // namespace
}  // namespace qv::ui::windows
