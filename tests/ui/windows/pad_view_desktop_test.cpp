// The pad view in a real WebKitGTK window under Xvfb and openbox, laid out
// as the main window lays it out (top bar, group tabs, pads, status bar),
// driven with xdotool: Ctrl held, a drag across a pad and Ctrl released
// start the cue part-way. Pictures of twenty cues, two playing and one being
// seeked, in both themes go under <build>/screenshots.
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "state/alert_store.h"
#include "state/global_store.h"
#include "state/import_store.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/core/renderer.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/main/group_tabs.h"
#include "ui/windows/main/pad_view.h"
#include "ui/windows/main/status_bar.h"
#include "ui/windows/main/top_bar.h"
#include "ui/windows/page_drawn.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// Real key and mouse input goes into a page showing twenty cues, and the tests check which GO
// comes out. SetUp seeds a store, opens the window, waits for the page, loads its styles and
// mounts the view, and it must win the keyboard focus before a test presses a key. A test turns a
// pad's place on the page into screen coordinates, sends events through xdotool and lets the event
// loop run between them. Results are read from two sides: the calls recorded by control_, and the
// pad's class list fetched from the page by script.
class PadServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

model::Project twenty_cues() {
  static const char* kNames[] = {
      "Overture",    "House lights to half",
      "Thunder",     "Rain loop",
      "Door slam",   "Act 1 underscore with a rather long name that wraps over lines",
      "Phone ring",  "Wind",
      "Birds",       "Clock chimes",
      "Car passing", "Crowd murmur",
      "Applause",    "Interval music",
      "Bell",        "Act 2 opener",
      "Storm",       "Finale",
      "Bows",        "Exit music"};
  model::Project p;
  p.groups = {{"g1", "Act 1", 0}, {"g2", "Act 2", 3}, {"g3", "Effects", 5}};
  for (int i = 0; i < 20; ++i) {
    model::Cue cue;
    cue.id = "c" + std::to_string(i);
    cue.name = kNames[i];
    cue.number = static_cast<std::uint32_t>(i + 1);
    // Cue 5 alone ends up without a group: 5 % 3 is 2 and 5 % 5 is 0. The other cues with
    // remainder 2, such as 2 and 8, go to "g3".
    cue.group = i % 3 == 0 ? "g1" : i % 3 == 1 ? "g2" : (i % 5 == 0 ? "" : "g3");
    model::Track t;
    t.id = "t" + std::to_string(i);
    t.name = cue.name;
    t.kind = model::ControlTrack{};
    // A control track after a delay gives the cue a length, here 30 s for cue 0 and 30 + 17 * 8 =
    // 166 s for cue 8. A cue of zero length would show no seek marker.
    t.delay = model::Duration::from_seconds(30 + 17 * static_cast<std::uint64_t>(i));
    cue.tracks = {t};
    p.cues.push_back(cue);
  }
  p.cues[2].finished = true;
  p.cues[3].finished = true;
  return p;
}

class PadViewPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    // Loading yields default settings and saving drops them, so a run neither reads nor leaves
    // settings on disk.
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<PadServer>(), std::move(place));
    store_->project.set(twenty_cues());
    store_->settings.update([](project::Settings& s) {
      s.dark_mode = true;
      s.pad_view = true;
    });
    playback_ = std::make_shared<state::GlobalRowPlayback>(store_);
    play("c0", 47, 12);
    play("c5", 115, 80);
    window_.provide(alerts_);
    window_.provide(tooltip_);
    window_.provide<model::RowPlayback>(playback_);
    // Builds fresh links at each call and dereferences playback_ then, so playback_ has to be set
    // before anything invokes it. The pads and the top bar share this one maker, and so the same
    // control_.
    auto go = [this] { return state::GoLinks(control_, *playback_, clocks_); };
    pads_ = std::make_shared<const PadViewLinks>(
        PadViewLinks{store_, go, display::ui_context().get_executor()});
    bar_ = std::make_shared<const TopBarLinks>(
        TopBarLinks{.store = store_, .imports = imports_, .go_links = go, .dialogs = nullptr});
    status_ = std::make_shared<const StatusBarLinks>(
        StatusBarLinks{.store = store_, .pool = nullptr, .list_addresses = {}, .notices = nullptr});

    w_ = std::make_unique<platform::shell::PageWindow>(
        platform::shell::WindowOptions{.title = "Quorvelle - Pads",
                                       .inner_size = {1100, 720},
                                       .min_size = {320, 240},
                                       .position = platform::shell::PhysicalPoint{20, 20}});
    // The handler is in place before load() starts the page, so the ready signal cannot be missed.
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
    ASSERT_TRUE(display::pump_until([&] { return ready_ && w_->window().is_visible(); }));
    std::string sheets = "[";
    for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
    // Turns the last comma into the closing bracket: ["a","b", becomes ["a","b"]. This relies on
    // the list holding at least one sheet.
    sheets.back() = ']';
    // Waits for each sheet before the view is mounted, so pads are measured with their final
    // layout. An error resolves the promise too, otherwise one sheet that fails to load would hang
    // the wait.
    eval("await Promise.all(" + sheets +
         ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
         "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
         "document.head.appendChild(l); })));");
    widgets::handle_dark_mode_change(*w_->link(), true, model::UiSize::Normal);
    root_ = renderer_.mount(w_->link(),
                            core::el("div")
                                .attr("class", "container")
                                .child(widgets::global_tooltip(widgets::GlobalTooltipProps{}))
                                .child(top_bar(TopBarProps{bar_}))
                                .child(group_tabs(GroupTabsProps{store_}))
                                .child(pad_view(PadViewProps{pads_}))
                                .child(status_bar(StatusBarProps{status_})),
                            &window_);
    // Twenty cues fill the first page of sixteen; the last four are on page two and have no pad
    // here. Seeing all sixteen means the mount has reached the page.
    ASSERT_TRUE(display::pump_until(
        [&] { return eval("return document.querySelectorAll('.pad-grid .pad').length;") == 16; }));
    // xdotool sends keys to whichever window has the focus, so this one is activated first. The
    // timeout bounds --sync, which otherwise waits for as long as the window does not become
    // active.
    display::run(
        "timeout 30 xdotool search --name 'Quorvelle - Pads' windowactivate --sync 2>/dev/null");
    ASSERT_TRUE(display::pump_until([&] { return eval("return document.hasFocus();") == true; }))
        << "the page never had the keys";
  }
  void TearDown() override {
    // The mounted tree talks to the page through w_'s link, so it is taken down while the window
    // still exists.
    root_.reset();
    w_.reset();
  }

  // Cue `id` plays: `length` s long, `elapsed` s in.
  void play(const std::string& id, std::uint64_t length, std::uint64_t elapsed) {
    const auto now_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    store_->cue_manager.update([&](playback::CueManager& m) {
      playback::CueEntry& entry = m.cues[id];
      entry.length = model::Duration::from_seconds(length);
      entry.elapsed = model::Duration::from_seconds(elapsed);
      // Keeps the entry consistent: 47 s long and 12 s in leaves 35 s, with a start 12000 ms
      // before now.
      entry.remaining = entry.length - entry.elapsed;
      entry.started_at_epoch_ms = now_ms - elapsed * 1000;
    });
  }
  // The body has to use return to give a value. Both the waiting and the script itself can fail;
  // either one records a test failure and yields null, which compares unequal to the values polled
  // for, so a pump_until condition stays false instead of throwing.
  json eval(const std::string& body) {
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  // The pad of the n-th cell: its left edge, width and vertical middle, on
  // the screen.
  struct Box {
    int left, width, middle;
  };
  Box pad_box(int n) {
    const json r =
        eval("const r = document.querySelectorAll('.pad-grid .pad')[" + std::to_string(n) +
             "].getBoundingClientRect(); " + "return [r.x, r.width, r.y + r.height / 2];");
    // The script's rectangle is relative to the page, so the window's inner position is added to
    // reach the screen. No scale is applied: one page pixel is taken as one screen pixel.
    auto origin = w_->window().inner_position();
    if (!r.is_array() || !origin) {
      ADD_FAILURE() << "no pad " << n;
      return {0, 0, 0};
    }
    return {origin->x + static_cast<int>(std::lround(r[0].get<double>())),
            static_cast<int>(std::lround(r[1].get<double>())),
            origin->y + static_cast<int>(std::lround(r[2].get<double>()))};
  }
  void xdotool(const std::string& args) {
    display::run("xdotool " + args);
    // Lets the page handle this event before the next one is sent.
    display::pump_for(60ms);
  }
  // With Ctrl held: press at `from` of pad n's width, move to `to` and let go.
  void ctrl_drag(int n, double from, double to) {
    // Ctrl is still down on return; the caller releases it. The pad is measured once, before the
    // press, so it must not move during the drag.
    const Box b = pad_box(n);
    auto x = [&](double f) { return std::to_string(b.left + static_cast<int>(f * b.width)); };
    const std::string y = std::to_string(b.middle);
    xdotool("keydown ctrl");
    // The pad reads Ctrl from its last render, so the key has to reach the page and be drawn
    // before the press.
    display::pump_for(200ms);
    xdotool("mousemove " + x(from) + " " + y);
    xdotool("mousedown 1");
    // Ten small moves instead of one jump: from 0.1 to 0.8 they land at 0.17, 0.24 and so on up to
    // 0.8.
    for (int step = 1; step <= 10; ++step)
      xdotool("mousemove " + x(from + (to - from) * step / 10) + " " + y);
    xdotool("mouseup 1");
    display::pump_for(300ms);
  }
  // The text is compared with its blanks. Four slots follow "pad", for playing, finished, seeking
  // and seek-ready, and an unset one leaves its separating space behind.
  std::string pad_class(int n) {
    return eval("return document.querySelectorAll('.pad-grid .pad')[" + std::to_string(n) +
                "].className;")
        .get<std::string>();
  }

  std::unique_ptr<platform::shell::PageWindow> w_;
  bool ready_ = false;
  core::Renderer renderer_{display::ui_context().get_executor()};
  core::Scope window_;
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<state::GlobalRowPlayback> playback_;
  std::shared_ptr<state::AlertStore> alerts_ =
      std::make_shared<state::AlertStore>(display::ui_context().get_executor());
  std::shared_ptr<widgets::TooltipStore> tooltip_ = std::make_shared<widgets::TooltipStore>();
  std::shared_ptr<state::ImportStore> imports_ = std::make_shared<state::ImportStore>();
  timecode::ClockRegistry clocks_;
  state::testing::RecordingControl control_;
  std::shared_ptr<const PadViewLinks> pads_;
  std::shared_ptr<const TopBarLinks> bar_;
  std::shared_ptr<const StatusBarLinks> status_;
  std::unique_ptr<core::Root> root_;
};

TEST_F(PadViewPage, CtrlDragStartsTheCuePartWayPicturedInBothThemes) {
  // Keeps the GO from ending, so the pad stays in its seeking state while both pictures are taken.
  control_.hold_plays = true;
  ctrl_drag(8, 0.1, 0.8);
  ASSERT_TRUE(display::pump_until([&] { return !control_.plays().empty(); }));
  // Exactly one: the browser's click after the mouse button comes up must not add a second GO from
  // the start.
  ASSERT_EQ(control_.plays().size(), 1u);
  EXPECT_EQ(control_.plays()[0].index, 8u);
  // The tolerance covers the whole-pixel rounding of the pad's edge and of the pointer.
  EXPECT_NEAR(control_.plays()[0].position, 0.8, 0.02);
  // Until the GO ends the pad shows where it starts; the cue counts as
  // played from the GO on.
  EXPECT_EQ(pad_class(8), "pad playing finished seeking ");
  EXPECT_EQ(pad_class(0), "pad playing   seek-ready");
  testing::wait_drawn([this](const std::string& body) { return eval(body); }, true);
  display::screenshot("pad_view_dark");

  // Changes the page's theme directly; the store's dark_mode setting stays true.
  widgets::handle_dark_mode_change(*w_->link(), false, model::UiSize::Normal);
  testing::wait_drawn([this](const std::string& body) { return eval(body); }, false);
  display::screenshot("pad_view_light");

  // Ctrl goes up before the GO ends, which is why the class awaited below has no seek-ready in it.
  xdotool("keyup ctrl");
  control_.release();
  ASSERT_TRUE(display::pump_until([&] { return pad_class(8) == "pad  finished  "; }));
  // The selection stays where it was.
  EXPECT_EQ(store_->selected_cue.peek(), 0u);
}

TEST_F(PadViewPage, ReleasingCtrlBeforeTheMousePlaysNothing) {
  const Box b = pad_box(4);
  const std::string y = std::to_string(b.middle);
  xdotool("keydown ctrl");
  display::pump_for(200ms);
  xdotool("mousemove " + std::to_string(b.left + b.width / 4) + " " + y);
  xdotool("mousedown 1");
  xdotool("mousemove " + std::to_string(b.left + b.width / 2) + " " + y);
  // Ctrl goes up while the button is still down, which ends the seek. The mouse release and its
  // click then find nothing to play.
  xdotool("keyup ctrl");
  display::pump_for(200ms);
  xdotool("mouseup 1");
  display::pump_for(300ms);
  EXPECT_TRUE(control_.plays().empty());
  EXPECT_EQ(pad_class(4), "pad    ");
}

}  // namespace
}  // namespace qv::ui::windows
