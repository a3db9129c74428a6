// The EQ window on the headless page: its opener's rules, the tap it
// installs and removes, the analyser messages to the page, edits reaching
// the project and the multiplexes, and a target that goes away.
#include "ui/windows/eq/eq_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "playback/fakes.h"
#include "playback/output_eq_taps.h"
#include "state/alert_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/eq/rta_loop.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using state::EqTarget;

// A window with no screen behind it. close() just clears `open`, and the tests read that flag to
// see whether the opener or Escape closed the window.
struct EqFakeWindow final : DesktopWindow {
  bool open = true;
  bool is_open() const override { return open; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override { open = false; }
  void set_keep_above(bool) override {}
};

// Keeps what each create() call was given. `made` and `windows` grow together, so made[i] and
// windows[i] belong to the same call, and the shared pointers kept here let a test read `open`
// after the host has dropped a window.
struct EqFakeBackend final : WindowBackend {
  std::vector<NewWindow> made;
  std::vector<std::shared_ptr<EqFakeWindow>> windows;
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow window) override {
    made.push_back(std::move(window));
    windows.push_back(std::make_shared<EqFakeWindow>());
    return windows.back();
  }
};

// Two outputs and one cue whose tracks are an audio track playing on o2 and a control track, so a
// test can aim at an output, a track with audio, or a track without it.
model::Project eq_fixture() {
  model::Project p;
  p.outputs = {playback::testing::output("o1", "dev1"), playback::testing::output("o2", "dev2")};
  p.outputs[0].name = "Main";
  p.outputs[0].device_rate = 44100;
  model::Cue cue;
  cue.id = "c1";
  model::Track audio;
  audio.id = "t1";
  audio.name = "Music";
  model::AudioTrack on_o2;
  on_o2.output = "o2";
  audio.kind = on_o2;
  model::Track control;
  control.id = "t2";
  control.name = "Lights";
  control.kind = model::ControlTrack{};
  // The order matters: the gone-target test erases the first track and expects that to be t1.
  cue.tracks = {audio, control};
  p.cues.push_back(cue);
  return p;
}

// Drives the window with no real page or event loop. Work given to `io` runs when a test calls
// settle() or run_until(), so a check made before either may see the old state.
class EqWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project goes in first, because the two multiplexes are made from the outputs read back
    // out of it.
    store->project.set(eq_fixture());
    dev1 = playback::testing::add_multiplex(sched.manager, store->project.peek().outputs[0]);
    dev2 = playback::testing::add_multiplex(sched.manager, store->project.peek().outputs[1]);
    WindowContents contents;
    contents.set(WindowKind::eq, [this](const WindowProps& p) {
      // The target is dereferenced without a check, so whatever shows this window has to fill in
      // eq_target, as mount() does.
      return eq_window(EqWindowProps{p.store, *p.eq_target, &sched});
    });
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, std::move(contents));
  }
  // Runs what is ready without waiting for timers that are not yet due. A poll that runs out of
  // work leaves the context stopped, and a stopped context runs nothing, hence the restart before
  // each round. The repeats pick up work that appears between polls.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Runs the loop until `done` holds or `limit` passes; whether it holds.
  // The analyser's timer comes late on a loaded machine, so a test waits
  // for what it expects rather than for a fixed time.
  template <class Pred>
  bool run_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.restart();
      // Unlike the poll in settle(), this waits up to 5 ms, which gives timers the chance to fall
      // due.
      io.run_for(std::chrono::milliseconds(5));
      settle();
    }
    return true;
  }
  // Renders the window root straight onto the headless page, bypassing the opener and the backend.
  // The context carries the fixture's `window`, so a close by Escape shows up in window->open. The
  // caller has to keep the returned root, since resetting it takes the page's content down.
  std::unique_ptr<core::Root> mount(EqTarget target) {
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = std::make_shared<WindowContext>(WindowContext{host, window}),
        .kind = WindowKind::eq,
        .props = {.store = store,
                  .cue_index = 0,
                  .cue_id = {},
                  .imports = nullptr,
                  .eq_target = std::move(target)},
        .window = nullptr,
        .centre_on = {},
    });
    auto root = renderer.mount(page, window_root(WindowRootProps{links}));
    settle();
    return root;
  }
  // Goes through the real opener, with no window of its own in the context; what comes of it is
  // read from the backend. The target is captured by value because the task outlives this call's
  // argument list.
  void open(EqTarget target) {
    runtime::spawn(io.get_executor(), [this, target](std::stop_token) {
      return open_eq_window(WindowContext{host, {}}, target);
    });
    settle();
  }
  // Sends the key as a message from the page rather than firing it at an element, then lets the
  // handlers finish before the caller looks.
  void key(const char* code) {
    page->send_on_channel(0, {{"type", "keydown"}, {"code", code}});
    settle();
  }
  // Picks the analyser's updates out of all scripts sent to the current page, oldest first. It
  // goes by the opening text that rta_message_script() writes, so a change there would leave this
  // list empty.
  std::vector<std::string> rta_messages() const {
    std::vector<std::string> out;
    for (const auto& s : page->scripts()) {
      if (s.text.starts_with("if (window.__qvEqRta)")) out.push_back(s.text);
    }
    return out;
  }

  // Members are destroyed in reverse order: the host goes before the backend and the store it was
  // given, and `io` goes last, after the renderer built on its executor.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  playback::Scheduler sched;
  std::shared_ptr<playback::testing::FakeMultiplex> dev1, dev2;
  EqFakeBackend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<EqFakeWindow> window = std::make_shared<EqFakeWindow>();
};

TEST_F(EqWindowTest, OpenerNamesTheWindowAndKeepsOneOpen) {
  open(EqTarget::output("o1"));
  ASSERT_EQ(backend.made.size(), 1u);
  EXPECT_EQ(backend.made[0].options.title, "Quorvelle - EQ - Main");
  EXPECT_EQ(backend.made[0].options.inner_size.width, 960);
  EXPECT_EQ(backend.made[0].options.min_size.height, 480);
  EXPECT_EQ(backend.made[0].props.eq_target, EqTarget::output("o1"));
  EXPECT_EQ(host->in_slot(WindowSlot::eq_window), backend.windows[0]);

  // The same output again: a new window; the old one closes.
  open(EqTarget::output("o1"));
  ASSERT_EQ(backend.made.size(), 2u);
  EXPECT_FALSE(backend.windows[0]->open);
  // A control track opens too, named after the track.
  open(EqTarget::track("c1", "t2"));
  ASSERT_EQ(backend.made.size(), 3u);
  EXPECT_EQ(backend.made[2].options.title, "Quorvelle - EQ - Lights");
  // Unknown targets open nothing but still close the open window.
  for (const EqTarget& gone :
       {EqTarget::output("o9"), EqTarget::track("c9", "t1"), EqTarget::track("c1", "t9")}) {
    // The first of these already closes the Lights window; the other two run with the slot empty.
    open(gone);
  }
  EXPECT_EQ(backend.made.size(), 3u);
  EXPECT_FALSE(backend.windows[2]->open);
}

TEST_F(EqWindowTest, InstallsItsTapSendsThePathsAndClearsTheTapWhenItGoes) {
  auto root = mount(EqTarget::output("o1"));
  ASSERT_TRUE(sched.manager.rta.has_value());
  const auto tap = sched.manager.rta->tap;
  EXPECT_EQ(sched.manager.rta->device_key, "Virtual-dev1");
  EXPECT_EQ(tap->target_id, "o1");
  EXPECT_EQ(tap->target_kind, mixer::TapTarget::Output);
  EXPECT_EQ(tap->post_ring->capacity(), 16384u);
  EXPECT_EQ(dev1->taps, (std::vector<std::shared_ptr<mixer::RtaTap>>{tap}));
  // The tap belongs to o1's device, yet dev2 is told as well: it gets one call with null, not no
  // call.
  EXPECT_EQ(dev2->taps, (std::vector<std::shared_ptr<mixer::RtaTap>>{nullptr}));
  // The edit test counts from here: with one list present after mounting, the second is the
  // edit's.
  EXPECT_EQ(dev1->eq_lists.size(), 1u);

  ASSERT_TRUE(run_until([&] { return rta_messages().size() >= 2; }))
      << rta_messages().size() << " analyser messages";
  const auto messages = rta_messages();
  // Nothing has been written to the rings, so the outline's first points lie at y 1000, the line
  // the area starts from.
  EXPECT_NE(messages[0].find("[\"M0 1000L0 1000L10.526317 1000"), std::string::npos);
  // Each message is guarded by a check for the page function, so without this script the messages
  // would do nothing.
  EXPECT_NE(std::find_if(page->scripts().begin(), page->scripts().end(),
                         [](const auto& s) { return s.text == rta_page_script(); }),
            page->scripts().end());

  // A new window's tap replaces it; this window's teardown leaves that one.
  auto newer = std::make_shared<mixer::RtaTap>(mixer::TapTarget::Track, "t1");
  // Put straight into the manager, as though another window had just installed its own. A teardown
  // that cleared the field regardless would cut off that window's analyser.
  sched.manager.rta = playback::RtaInstall{std::nullopt, newer};
  root.reset();
  settle();
  ASSERT_TRUE(sched.manager.rta.has_value());
  EXPECT_EQ(sched.manager.rta->tap, newer);
}

TEST_F(EqWindowTest, ItsOwnTapIsRemovedOnClose) {
  auto root = mount(EqTarget::track("c1", "t1"));
  ASSERT_TRUE(sched.manager.rta.has_value());
  // A track's tap names no device, even though t1 plays on o2.
  EXPECT_EQ(sched.manager.rta->device_key, std::nullopt);
  EXPECT_EQ(sched.manager.rta->tap->target_kind, mixer::TapTarget::Track);
  // Counted just before the close, so the check below sees exactly one further call, the null that
  // removes the tap.
  const std::size_t sent = dev2->taps.size();
  root.reset();
  settle();
  EXPECT_FALSE(sched.manager.rta.has_value());
  ASSERT_EQ(dev2->taps.size(), sent + 1);
  EXPECT_EQ(dev2->taps.back(), nullptr);
}

TEST_F(EqWindowTest, EditsGoIntoTheProjectAndToTheMultiplexes) {
  auto root = mount(EqTarget::output("o1"));
  ASSERT_TRUE(page->query_one(".eq-window.full .eq-editor"));
  const auto svgs = page->query(".eq-editor svg");
  ASSERT_EQ(svgs.size(), 2u);
  core::PointerEvent press;
  press.local_x = 0;
  press.local_y = 0;
  // A press on an empty spot of the second svg adds a peak band there.
  page->fire(svgs[1], core::EventType::mousedown, press);
  settle();
  const auto& eq = store->project.peek().outputs[0].equalizer;
  ASSERT_EQ(eq.bands.size(), 1u);
  EXPECT_EQ(eq.bands[0].kind, model::BandKind::Peak);
  ASSERT_EQ(dev1->eq_lists.size(), 2u);
  // Compares the whole equaliser sent with the one now in the project, so a list sent before the
  // edit was stored would fail.
  EXPECT_EQ(*dev1->eq_lists[1][0].eq, eq);
  EXPECT_EQ(store->project.peek().outputs[1].equalizer.bands.size(), 0u);
  // The window's band selection is the new band.
  EXPECT_TRUE(page->query_one("circle.eq-handle.selected"));
}

TEST_F(EqWindowTest, AGoneTargetLeavesAnEmptyPageThatEscapeStillCloses) {
  auto root = mount(EqTarget::track("c1", "t1"));
  ASSERT_TRUE(page->query_one(".eq-editor"));
  store->project.update(
      [](model::Project& p) { p.cues[0].tracks.erase(p.cues[0].tracks.begin()); });
  // The page has to notice the missing track by itself: the root stays mounted and nothing else
  // tells it.
  settle();
  EXPECT_FALSE(page->query_one(".eq-editor"));
  EXPECT_TRUE(page->query_one("link"));  // the stylesheets stay
  key("Escape");
  EXPECT_FALSE(window->open);
}

TEST_F(EqWindowTest, ANonAudioTrackShowsAnEmptyPageAndMakesNoTap) {
  auto root = mount(EqTarget::track("c1", "t2"));
  EXPECT_FALSE(page->query_one(".eq-editor"));
  EXPECT_FALSE(sched.manager.rta.has_value());
  // A key other than Escape must not close the window, even with no editor on the page.
  key("KeyA");
  EXPECT_TRUE(window->open);
}

TEST_F(EqWindowTest, EscapeClosesAnOpenDropdownFirst) {
  auto root = mount(EqTarget::output("o1"));
  // A band with its strip, whose kind dropdown is opened.
  store->project.update([](model::Project& p) { p.outputs[0].equalizer.bands.push_back({}); });
  settle();
  // The press selects the band, and its strip has to be on the page before the button below can be
  // found.
  page->fire(page->query("circle")[0], core::EventType::mousedown, core::PointerEvent{});
  settle();
  page->fire(*page->query_one(".eq-strip .dropdown-container button"), core::EventType::click,
             core::PointerEvent{});
  settle();
  ASSERT_TRUE(page->query_one(".dropdown-global"));
  // One Escape must close the dropdown and go no further; the second reaches the window.
  key("Escape");
  EXPECT_FALSE(page->query_one(".dropdown-global"));
  EXPECT_TRUE(window->open);
  key("Escape");
  EXPECT_FALSE(window->open);
}

// A window opened again on the same output starts afresh: no band
// selected, a tap of its own, and the analyser back at -90 dB.
TEST_F(EqWindowTest, AReopenedWindowHasNoSelectionANewTapAndQuietLevels) {
  store->project.update([](model::Project& p) { p.outputs[0].equalizer.bands.push_back({}); });
  auto root = mount(EqTarget::output("o1"));
  ASSERT_TRUE(run_until([&] { return !rta_messages().empty(); }));
  // Taken before any samples are written, so it serves as the silent outline for both windows.
  const std::string quiet = rta_messages()[0];
  page->fire(page->query("circle")[0], core::EventType::mousedown, core::PointerEvent{});
  settle();
  ASSERT_TRUE(page->query_one("circle.eq-handle.selected"));
  const auto first_tap = sched.manager.rta->tap;
  // About 186 ms of a 1 kHz tone at o1's 44100 Hz; 8192 samples fill half of a 16384-sample ring.
  std::vector<float> tone(8192);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0));
  }
  first_tap->pre_ring->write(tone);
  first_tap->post_ring->write(tone);
  ASSERT_TRUE(run_until([&] { return rta_messages().back() != quiet; }));

  root.reset();
  settle();
  // A fresh page starts with no scripts. On the old one, rta_messages()[0] would still be the
  // first window's message and the last check would prove nothing.
  page = std::make_shared<core::HeadlessPage>();
  root = mount(EqTarget::output("o1"));
  ASSERT_TRUE(run_until([&] { return !rta_messages().empty(); }));
  EXPECT_FALSE(page->query_one("circle.eq-handle.selected"));
  ASSERT_TRUE(page->query_one("circle.eq-handle"));
  ASSERT_TRUE(sched.manager.rta.has_value());
  // first_tap is still held here, so a new tap cannot be given the same address and pass for the
  // old one.
  EXPECT_NE(sched.manager.rta->tap, first_tap);
  ASSERT_FALSE(rta_messages().empty());
  EXPECT_EQ(rta_messages()[0], quiet);
}

// The EQ window as registered, with the dialog model of its window root.
struct AlertsEqProps {
  EqWindowProps eq;
  // Where the render function hands the store out to the test. It is not owned, and must outlive
  // the mounted root.
  std::shared_ptr<state::AlertStore>* alerts = nullptr;
  // `alerts` is left out of the comparison because it is a place to write to and has no effect on
  // what is drawn.
  bool operator==(const AlertsEqProps& o) const { return eq == o.eq; }
};
// The context lookup works during a render beneath the window root, which is why the test gets the
// store through a component.
core::VNode render_alerts_eq(const AlertsEqProps& p) {
  *p.alerts = core::use_context<state::AlertStore>();
  return eq_window(p.eq);
}
const core::FunctionComponent<AlertsEqProps> alerts_eq{"alerts_eq_window", render_alerts_eq};

TEST_F(EqWindowTest, TheDialogTakesEscapeBeforeTheWindow) {
  // Declared before `root`, so it is destroyed after it and the pointer in the props stays valid
  // while the page is mounted.
  std::shared_ptr<state::AlertStore> alerts;
  // Replaces the content registered in SetUp(), and has to happen before mount() renders it.
  host->contents.set(WindowKind::eq, [this, &alerts](const WindowProps& p) {
    return alerts_eq(AlertsEqProps{EqWindowProps{p.store, *p.eq_target, &sched}, &alerts});
  });
  auto root = mount(EqTarget::output("o1"));
  ASSERT_TRUE(alerts);
  alerts->show(
      {.title = "Remove band", .yes = "Remove", .cancel = state::CancelButton::shown},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
  settle();
  ASSERT_TRUE(alerts->view.peek().visible);
  key("Escape");  // the dialog's
  EXPECT_FALSE(alerts->view.peek().visible);
  EXPECT_TRUE(window->open);
  key("Escape");
  EXPECT_FALSE(window->open);
}

// Both paths travel as one JSON array argument, and the opening text is what rta_messages() looks
// for.
TEST(RtaScripts, MessageIsAJsonPairForThePageFunction) {
  EXPECT_EQ(rta_message_script("M0 1000L1000 1000Z", "M0 1000Z"),
            "if (window.__qvEqRta) window.__qvEqRta([\"M0 1000L1000 1000Z\",\"M0 1000Z\"]);");
}

}  // namespace
}  // namespace qv::ui::windows
