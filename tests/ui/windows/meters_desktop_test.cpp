// The Meters window in a real WebKitGTK window under Xvfb and openbox, opened
// by its opener: openbox keeps it above other windows (_NET_WM_STATE_ABOVE)
// only while the main window has the focus, as xdotool moves the focus, a
// second opening opens nothing, and while a cue plays through the show
// session onto a Virtual device, a picture of each theme at two moments is
// saved for a person to look at.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "platform/audio/virtual_host.h"
#include "platform/shell/display.h"
#include "platform/shell/window.h"
#include "playback/meter_loop.h"
#include "show/session.h"
#include "state/go_commands.h"
#include "ui/windows/desktop_window_fixture.h"
#include "ui/windows/page_drawn.h"
#include "ui/windows/tone_show.h"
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

// The Meters window opened by its opener beside a stand-in main window, and
// what the test sees of it: its X id, frame and window-manager state.
class MetersDesktop : public window_tests::DesktopWindows<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    make_host(program_window_contents(nullptr), window_tests::settings_with_dark_mode(GetParam()));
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
    const std::string id = meters_id();
    if (id.empty()) return "<no window>";
    return display::run("xprop -id " + id + " _NET_WM_STATE");
  }
  bool above_becomes(bool above) {
    return display::pump_until(
        [&] { return (wm_state().find("_NET_WM_STATE_ABOVE") != std::string::npos) == above; }, 3s);
  }
};

// The focus as the window manager moves it: a stand-in main window that
// tells the store whether it is active, as the main window does, and a
// window of another program.
class MetersFocusPage : public MetersDesktop {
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

// Named first, as above.
runtime::Task<bool> start_session(show::ShowSession& session) {
  auto starting = session.start();
  co_await std::move(starting);
  co_return true;
}
runtime::Task<bool> stop_session(show::ShowSession& session) {
  auto stopping = session.stop();
  co_await std::move(stopping);
  co_return true;
}
runtime::Task<bool> play_first_cue(state::GlobalStore& store, state::GoLinks links) {
  auto playing = state::play_cue_safe(store, links, 0, std::nullopt, 0.0, state::SelectNext::no);
  co_return co_await std::move(playing);
}

constexpr double kToneSeconds = 8.0;

// The show running: one stereo output on a two-channel Virtual device paced
// in real time, and a cue whose tone swells and fades at a different pace on
// each channel, so that the bars stand at other heights from one moment to
// the next.
class MetersWindowPage : public MetersDesktop {
 protected:
  void SetUp() override {
    MetersDesktop::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const auto tone = dir_ / "swell.wav";
    ASSERT_TRUE(dsp::testing::make_audio(tone,
                                         "aevalsrc='0.9*abs(sin(PI*t/2.3))*sin(2*PI*440*t)|"
                                         "0.9*abs(cos(PI*t/1.7))*sin(2*PI*660*t)':s=48000:d=" +
                                             std::to_string(kToneSeconds),
                                         "-c:a pcm_f32le"));
    model::Output output;
    output.id = "o1";
    output.name = "Main";
    output.type = "Virtual";
    output.device = "virtual:stage";
    store_->project.update([&](model::Project& p) {
      p.outputs = {output};
      p.cues = {window_tests::tone_cue(
          tone, "o1", static_cast<std::uint64_t>(kToneSeconds * window_tests::kToneRateHz))};
    });
    session_ =
        std::make_unique<show::ShowSession>(store_, display::ui_context().get_executor(),
                                            show::SessionOptions{.hosts = {.use_pulse = false}});
    session_->hosts().virtual_host().add_device(
        window_tests::real_time_device("stage", "Stage", 2));
    host_->registries = session_->registries();
    ASSERT_TRUE(display::await_task(start_session(*session_), 30s));
  }
  void TearDown() override {
    MetersDesktop::TearDown();
    if (session_) {
      EXPECT_TRUE(display::await_task(stop_session(*session_), 30s));
    }
    session_.reset();
  }

  // The bars' unlit shares as the Meters window's page shows them, from left
  // to right ("100%" for a silent channel).
  std::vector<std::string> shown_covers() {
    const nlohmann::json widths =
        eval("return [...document.querySelectorAll('.meter-cover')].map((c) => c.style.width);");
    return widths.is_array() ? widths.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  void picture(const std::string& name) {
    const std::string id = meters_id();
    ASSERT_FALSE(id.empty()) << "no Meters window to picture";
    display::screenshot(name, std::stoul(id));
  }

  dsp::testing::TempDir dir_;
  std::unique_ptr<show::ShowSession> session_;
};

TEST_P(MetersWindowPage, OpensOnceAndItsBarsMoveWhileACuePlays) {
  auto window = open();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(display::pump_until([&] { return window->is_visible(); }));
  EXPECT_EQ(session_->registries()->meter_viewers.count(), 1);
  // Placed by openbox, and inside the screen's work area once framed.
  EXPECT_TRUE(display::pump_until([&] { return frame_inside_work_area(meters_id()); }, 2s))
      << frame_inside_work_area(meters_id()).message();
  EXPECT_EQ(open(), window);  // the opener opens no second one
  EXPECT_EQ(display::run("xdotool search --name '^Quorvelle - Meters$' | wc -l"), "1\n");

  // Silence: the device's two bars, wholly covered.
  ASSERT_TRUE(display::pump_until([&] { return shown_covers().size() == 2; }, 5s))
      << ::testing::PrintToString(shown_covers());
  EXPECT_EQ(shown_covers(), (std::vector<std::string>{"100%", "100%"}));

  ASSERT_EQ(display::await_task(play_first_cue(*store_, session_->go_links())), true);
  const auto playing = [&] {
    const auto covers = shown_covers();
    return covers.size() == 2 && covers[0] != "100%" && covers[1] != "100%";
  };
  ASSERT_TRUE(display::pump_until(playing, 5s)) << ::testing::PrintToString(shown_covers());
  // Each picture once the bars have moved since the last and are drawn.
  auto moved_and_drawn = [&](const std::vector<std::string>& before) {
    EXPECT_TRUE(display::pump_until([&] { return shown_covers() != before; }, 5s))
        << "the bars stayed at " << ::testing::PrintToString(before);
    eval(testing::kTwoFrames);
    EXPECT_TRUE(display::painted());
    return shown_covers();
  };
  const auto first = moved_and_drawn({});
  picture("meters_window_dark_1");
  const auto second = moved_and_drawn(first);
  picture("meters_window_dark_2");
  EXPECT_TRUE(playing()) << ::testing::PrintToString(second);
  // The light theme's pictures while the same cue plays on.
  store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
  ASSERT_TRUE(eval_until("return document.body.classList.contains('light');"));
  const auto third = moved_and_drawn(second);
  picture("meters_window_light_1");
  moved_and_drawn(third);
  picture("meters_window_light_2");

  window->close();
  ASSERT_TRUE(
      display::pump_until([&] { return session_->registries()->meter_viewers.count() == 0; }));
  EXPECT_EQ(host_->in_slot(WindowSlot::meters_window), nullptr);
  EXPECT_FALSE(host_->meters_open.peek());
}

INSTANTIATE_TEST_SUITE_P(Light, MetersFocusPage, ::testing::Values(false));

// Opened dark; the light theme is pictured by switching it.
INSTANTIATE_TEST_SUITE_P(Dark, MetersWindowPage, ::testing::Values(true));

}  // namespace
}  // namespace qv::ui::windows
