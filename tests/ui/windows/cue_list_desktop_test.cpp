// The main window's cue list in a real WebKitGTK window under Xvfb and
// openbox, with cues playing and the registry's times moved on as the
// playback tick moves them: while another window covers it wholly, the
// running times are neither sent nor drawn; the Space key still starts the
// selected cue; back on the screen, the rows show at once the edits and GOs
// made meanwhile and the times where they now are.
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_list.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/main/main_keys.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using model::Duration;
using nlohmann::json;
namespace display = platform::shell::testing;

// Milliseconds since the epoch on the system clock, the scale of `started_at_epoch_ms`: `play`
// sets a start from it and `tick` subtracts that start from it again.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Counts, in the page, every change of a running-time cell's text.
constexpr const char* kCountTimes = R"js(
window.qvTimes = 0;
new MutationObserver((records) => {
  for (const r of records) {
    const cell = r.type === "characterData" ? r.target.parentElement : r.target;
    if (cell && cell.classList && (cell.classList.contains("elapsed") ||
                                   cell.classList.contains("remaining"))) ++window.qvTimes;
  }
}).observe(document.body, { subtree: true, characterData: true, childList: true });
)js";

// SetUp mounts the list, starts cues c0 and c1 and leaves the window on the screen with the keys.
// No timer moves the times: they advance only when a test calls `tick`, directly or through
// `tick_for` and `shows_times_now`, so a wait without one of these leaves the registry as it was.
class CueListOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    store_ = window_tests::quiet_store();
    // Ids follow the index, so row `c2` is the cue at index 2 with number 3. The checks rely on
    // this when they look up rows by id and the started cue by index.
    store_->project.update([](model::Project& p) {
      for (int i = 0; i < 4; ++i) {
        model::Cue cue;
        cue.id = "c" + std::to_string(i);
        cue.name = "Cue " + std::to_string(i);
        cue.number = static_cast<std::uint32_t>(i + 1);
        model::Track t;
        t.id = "t" + std::to_string(i);
        t.kind = model::ControlTrack{};
        t.delay = Duration::from_seconds(300);
        cue.tracks = {t};
        p.cues.push_back(cue);
      }
    });
    // Index 2 is c2, which SetUp does not play, so a start made by the Space key cannot be
    // mistaken for c0 or c1.
    store_->selected_cue.set(2);
    playback_ = std::make_shared<state::GlobalRowPlayback>(store_);
    // The list reads its cues through this function, which returns a reference into the store's
    // project. The captured shared pointer keeps that store alive as long as the items may ask.
    items_ = std::make_shared<rows::ItemsStore<model::Cue>>(
        [s = store_]() -> const std::vector<model::Cue>& { return s->project.get().cues; });
    window_.provide(alerts_);
    window_.provide<model::RowPlayback>(playback_);

    // xdotool finds the window by this title further down, so the two must match. From (40, 40)
    // the content reaches about (940, 360), well inside the 1200 by 960 cover that the test later
    // puts at (0, 0).
    w_.emplace(platform::shell::WindowOptions{.title = "Quorvelle - Cue list",
                                              .inner_size = {900, 320},
                                              .min_size = {320, 200},
                                              .position = platform::shell::PhysicalPoint{40, 40}});
    // The window's paints: each picture the page sends is drawn there.
    g_signal_connect_swapped(gtk_widget_get_frame_clock(GTK_WIDGET(w_->window().native())),
                             "after-paint", G_CALLBACK(+[](int* draws) { ++*draws; }), &draws_);
    // Registered before `load`, so the page cannot report itself ready before anyone listens.
    w_->link()->on_ready([this] { ready_ = true; });
    w_->load();
    ASSERT_TRUE(display::pump_until([&] { return ready_; }));
    // Builds a JSON array by hand: each path is quoted and followed by a comma, and the last comma
    // is then overwritten by the bracket, so `["a","b",` becomes `["a","b"]`. The list must hold
    // at least one sheet, or the opening bracket would be the one overwritten.
    std::string sheets = "[";
    for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
    sheets.back() = ']';
    // Resolves on error as well as on load, so a sheet that fails to load cannot leave the await
    // hanging. Waiting for them all means the rows are mounted into a page that already has its
    // styles.
    eval("await Promise.all(" + sheets +
         ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
         "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
         "document.head.appendChild(l); })));");
    widgets::handle_dark_mode_change(*w_->link(), true, model::UiSize::Normal);
    rows::CueListProps<model::Cue> list;
    list.list_type = rows::CueListType::Main;
    list.items = items_;
    list.selected_index = &store_->selected_cue;
    root_ = renderer_.mount(w_->link(),
                            core::el("div")
                                .attr("class", "container")
                                .child(rows::cue_list<model::Cue>(std::move(list))),
                            &window_);
    // The window's keys, as the main window answers them.
    auto go = [this] { return state::GoLinks(control_, *playback_, clocks_); };
    // The handlers capture `this`, which is why TearDown removes them before anything they use is
    // destroyed. `go` makes fresh links at each call from the fixture's own control, playback and
    // clocks.
    events_ = widgets::install_window_events(
        w_->link(), display::ui_context().get_executor(), [this, go](const json& m) {
          handle_main_window_message(m, {.store = store_,
                                         .alerts = *alerts_,
                                         .imports = *imports_,
                                         .control = control_,
                                         .play_selected =
                                             [this, go](std::size_t cue) {
                                               // The GO runs as a task of its own on the UI
                                               // executor and not inside the message handler, so it
                                               // may finish after the key was handled. The test
                                               // therefore waits for the recorded play.
                                               runtime::spawn(display::ui_context().get_executor(),
                                                              [this, go, cue](std::stop_token) {
                                                                return keyboard_go(store_, go, cue);
                                                              });
                                             },
                                         .stop_all = [](playback::LockedCues) {},
                                         .edit_cue = [](std::size_t) {},
                                         .edit_cue_text = [](std::size_t) {},
                                         .close_open_popup = [] { return false; }});
        });
    // Installed once the list is mounted, and never reset: the tests read the count before and
    // after a stretch and compare the two.
    eval(kCountTimes);
    play("c0", 0);
    // The 400 ms latency makes c1's seconds turn at another moment than c0's, so the two rows can
    // only both be right if each is counted from its own heard start.
    play("c1", 400);
    w_->window().show();
    ASSERT_TRUE(display::pump_until([&] { return w_->window().is_on_screen(); }));
    // Activation gives the window the keyboard focus, which Space needs later. `timeout` bounds a
    // search or activation that never succeeds, and the page is then asked itself whether it has
    // the focus.
    display::run(
        "timeout 30 xdotool search --name 'Quorvelle - Cue list' windowactivate --sync "
        "2>/dev/null");
    ASSERT_TRUE(display::pump_until([&] { return eval("return document.hasFocus();") == true; }))
        << "the page never had the keys";
  }
  void TearDown() override {
    // The order matters: the handlers and the mounted tree both work through the page's link, so
    // they go while `w_` still exists. `events_` is empty when SetUp ended early, since TearDown
    // runs then too. The last pump lets GTK finish what closing the windows left queued.
    if (events_) widgets::remove_window_events(*events_);
    root_.reset();
    cover_.reset();
    w_.reset();
    display::pump_for(100ms);
  }

  // Cue `id` plays 4 minutes, started 20 s ago, its start heard `latency_ms`
  // later.
  void play(const std::string& id, std::uint64_t latency_ms) {
    // Naming an id that is not in the registry yet adds its entry, so this also starts a cue that
    // was idle, as the test does with c2.
    const std::uint64_t started = now_ms() - 20'000;
    store_->cue_manager.update([&](playback::CueManager& m) {
      playback::CueEntry& entry = m.cues[id];
      entry.length = Duration::from_seconds(240);
      entry.start_latency = Duration::from_millis(latency_ms);
      entry.started_at_epoch_ms = started;
    });
    tick();
  }
  // What the playback tick writes: every playing cue's whole seconds.
  void tick() {
    const std::uint64_t now = now_ms();
    store_->cue_manager.update([&](playback::CueManager& m) {
      for (auto& [id, entry] : m.cues) {
        // Time counts from when the start was heard. For c1, started 20,000 ms ago with 400 ms
        // latency, 19,600 ms have passed, which gives 19 s elapsed and 221 s remaining.
        const std::uint64_t from =
            entry.started_at_epoch_ms + playback::whole_millis(entry.start_latency);
        // The comparison guards the unsigned subtraction: before the start is heard the result is
        // 0 and not a huge wrapped number. The integer division drops the fraction, so ticks
        // within one second write the same value again.
        entry.elapsed = Duration::from_seconds(now > from ? (now - from) / 1000 : 0);
        entry.remaining = entry.length - entry.elapsed;
      }
    });
  }
  // Ticks every 50 ms for `duration`, as the application does while cues play.
  void tick_for(std::chrono::milliseconds duration) {
    // The main loop is pumped between ticks, as sending to the page and painting happen there.
    // 1200 ms makes 24 ticks.
    for (auto left = duration; left > 0ms; left -= 50ms) {
      tick();
      display::pump_for(50ms);
    }
  }

  // Runs `body` in the page and returns its value. A failed script fails the test and gives null,
  // on which a following `get<int>()` throws.
  json eval(const std::string& body) {
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  int time_changes() { return eval("return window.qvTimes;").get<int>(); }
  // The selector goes through JSON so that it becomes a properly quoted JavaScript string.
  // "(none)" keeps a missing cell apart from one that is there but empty, a difference the last
  // check of the test depends on.
  std::string cell(const std::string& selector) {
    const json text = eval("const e = document.querySelector(" + json(selector).dump() +
                           "); return e ? e.textContent : null;");
    return text.is_string() ? text.get<std::string>() : "(none)";
  }
  // Whether row `id` shows the times its cue's tick would write now.
  bool shows_times_now(const std::string& id) {
    // Ticking first brings the registry up to now, and the page's text is then compared with it.
    // The page may answer before the new times have reached it, so callers poll this with
    // `pump_until`.
    tick();
    const playback::CueManager& m = store_->cue_manager.peek();
    return cell("#" + id + " .elapsed") == model::format_duration(m.get_elapsed(id)) &&
           cell("#" + id + " .remaining") == "-" + model::format_duration(m.get_remaining(id));
  }

  std::optional<platform::shell::PageWindow> w_;
  std::optional<platform::shell::Window> cover_;
  bool ready_ = false;
  // Raised through a plain pointer by the frame clock's signal, for as long as the window lives.
  int draws_ = 0;
  core::Renderer renderer_{display::ui_context().get_executor()};
  // Given to the mount by address, so it must outlive `root_`.
  core::Scope window_;
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<state::GlobalRowPlayback> playback_;
  std::shared_ptr<rows::ItemsStore<model::Cue>> items_;
  std::shared_ptr<state::AlertStore> alerts_ =
      std::make_shared<state::AlertStore>(display::ui_context().get_executor());
  std::shared_ptr<state::ImportStore> imports_ = std::make_shared<state::ImportStore>();
  timecode::ClockRegistry clocks_;
  state::testing::RecordingControl control_;
  std::optional<widgets::WindowEvents> events_;
  std::unique_ptr<core::Root> root_;
};

TEST_F(CueListOnScreen, ACoveredListIsSentNoRunningTimesYetTakesKeysAndCatchesUpWhenShown) {
  // On the screen both rows count on, each from when its start was heard.
  ASSERT_TRUE(display::pump_until([&] { return shows_times_now("c0") && shows_times_now("c1"); }));
  int changed = time_changes();
  tick_for(1200ms);  // each row's second turns at least once
  // Two rows with two cells each, elapsed and remaining, whose second turns at least once in 1200
  // ms: 2 x 2 = 4 changes. More are allowed, as a second may turn twice.
  EXPECT_GE(time_changes() - changed, 4);
  EXPECT_TRUE(display::pump_until([&] { return shows_times_now("c0") && shows_times_now("c1"); }));

  // A window over it that leaves it the keys.
  cover_.emplace(platform::shell::WindowOptions{.title = "Quorvelle - Cover",
                                                .inner_size = {1200, 960},
                                                .min_size = {320, 200},
                                                .position = platform::shell::PhysicalPoint{0, 0}});
  // Without these two settings the cover could take the focus when it appears, and Space would go
  // to it and not to the list. They are set before `show` so that they hold when the window is
  // mapped.
  gtk_window_set_accept_focus(cover_->native(), FALSE);
  gtk_window_set_focus_on_map(cover_->native(), FALSE);
  cover_->show();
  ASSERT_TRUE(display::pump_until([&] { return !w_->window().is_on_screen(); }));
  // The page hears of it after the window does; then nothing is sent or drawn.
  tick_for(300ms);
  changed = time_changes();
  const int drawn = draws_;
  // The same stretch that gave at least four changes on the screen, so an unchanged count means
  // nothing was sent and not that no second turned.
  tick_for(1200ms);
  EXPECT_EQ(time_changes(), changed) << "running times reached the covered window";
  EXPECT_EQ(draws_, drawn) << "the covered window drew";

  // Space still starts the selected cue; a rename still reaches the list.
  display::run("xdotool key space");
  ASSERT_TRUE(display::pump_until([&] { return !control_.plays().empty(); }))
      << "Space did not reach the covered window";
  EXPECT_EQ(control_.plays()[0].index, 2u);
  // The test enters c2 in the registry itself, as a start would, while the window is still
  // covered.
  play("c2", 30);
  store_->project.update([](model::Project& p) { p.cues[3].name = "Renamed"; });
  tick_for(300ms);

  cover_.reset();
  ASSERT_TRUE(display::pump_until([&] { return w_->window().is_on_screen(); }));
  // Half a second is less than one turn of the seconds, so the rows must catch up on being shown.
  // c2 was never drawn with times before this.
  EXPECT_TRUE(display::pump_until(
      [&] { return shows_times_now("c0") && shows_times_now("c1") && shows_times_now("c2"); },
      500ms))
      << cell("#c0 .elapsed") << " " << cell("#c1 .elapsed") << " " << cell("#c2 .elapsed");
  EXPECT_EQ(cell("#c3 .label.fill"), "Renamed");
  EXPECT_NE(
      eval("return document.getElementById('c2').className;").get<std::string>().find("playing"),
      std::string::npos);
  // Nothing ticks during this wait, so the paint has to come from changes already made or from the
  // page itself.
  const int shown = draws_;
  EXPECT_TRUE(display::pump_until([&] { return draws_ > shown; }, 1s));

  // Stopped, a row's times go.
  store_->cue_manager.update([](playback::CueManager& m) { m.cues.erase("c1"); });
  // Both texts must be empty and not "(none)": the cells stay in the row and only their content
  // goes.
  EXPECT_TRUE(display::pump_until(
      [&] { return cell("#c1 .elapsed").empty() && cell("#c1 .remaining").empty(); }));
}

}  // namespace
}  // namespace qv::ui::windows
