/*
 * Drives the window openers against a fake backend that records the windows it is asked to create,
 * so titles, sizes, placement, slots and repeated openings can be checked from plain data. A test
 * queues an opener coroutine on the fixture's io_context, runs the context until no work is left,
 * then reads backend.made. Created windows stay in that list after they close, which is why tests
 * compare counts and look at the open flag. Between requests a test sets open, visible, minimised
 * or fullscreen by hand, and the state left by one opening decides what the next one does.
 */
#include "ui/windows/window_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "state/global_store.h"
#include "ui/windows/fake_windows.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_table.h"

namespace qv::ui::windows {
namespace {

using platform::shell::LogicalSize;
using platform::shell::PhysicalPoint;
using platform::shell::WindowGeometry;
using Clock = std::chrono::steady_clock;

using window_tests::FakeBackend;
using window_tests::FakeWindow;
using window_tests::window_at;

// Members are initialised in the order they are declared: the host needs store, io and backend,
// and on_main needs host and main. Keep that order when adding a member.
struct Openers : ::testing::Test {
  runtime::asio::io_context io;
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  FakeBackend backend;
  std::shared_ptr<WindowHost> host =
      std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
  std::shared_ptr<FakeWindow> main = window_at({1240, 800});
  WindowContext on_main{host, main};

  // Gives the host its main window and the store three cues, cue-0 to cue-2, so index 3 is the
  // first one out of range. The import and batch edit test calls this again to bring the cues back
  // after emptying the project.
  void SetUp() override {
    host->main_desktop = main;
    model::Project p;
    for (int i = 0; i < 3; ++i) {
      p.cues.emplace_back();
      p.cues.back().id = "cue-" + std::to_string(i);
    }
    store->project.set(p);
  }

  template <class F>
  void run(F body) {
    // The inner lambda is a coroutine, and its captures live in the closure rather than in the
    // coroutine frame. Body is therefore held by value, and the task relies on spawn keeping the
    // closure until it ends.
    runtime::spawn(io.get_executor(),
                   [body](std::stop_token) -> runtime::Task<void> { co_await body(); });
    // A context that ran out of work stays stopped, and run() would then return at once, so each
    // use has to restart it first. The run also sits through timers, so a wait inside an opener
    // passes in real time.
    io.restart();
    io.run();
  }
  // Goes straight to open_window with empty props, past the openers that look up cues or handles,
  // so only the rules of the window table are at work. A null calling window means the main one.
  void open(WindowKind kind, std::shared_ptr<DesktopWindow> calling = nullptr,
            std::string name = {}) {
    if (!calling) calling = main;
    auto h = host;
    run([h, kind, calling, name]() -> runtime::Task<void> {
      PopupRequest request{.kind = kind,
                           .name = name,
                           .calling = calling,
                           .parent = Parent::main_window,
                           .props = {}};
      co_await open_window(h, std::move(request));
    });
  }
  // Needs at least one recorded window, because back() on an empty container is undefined. The
  // reference points into made and ends when made is cleared.
  const NewWindow& last() const { return backend.made.back().window; }
};

// Each window's title, size, minimum and placement over a 1240 × 800 main
// window, and what a second opening does while the first is open.
TEST_F(Openers, TheWindowTable) {
  // One expected row of the table. Placed says whether a position is asked for at all, and second
  // is what opening the same kind again does while the first window is still open.
  struct Case {
    WindowKind kind;
    std::string name;
    std::string title;
    LogicalSize size;
    LogicalSize minimum;
    bool placed;
    WindowSlot slot;
    WhenOpen second;
  };
  // The sizes of the placed rows follow from the main window: four fifths of 1240 × 800 is 992 ×
  // 640, raised to the minimum where that is larger. The cue editor's minimum width of 1024 beats
  // 992, so it opens at 1024 × 640.
  const std::vector<Case> cases = {
      {WindowKind::edit_cue,
       "",
       "Quorvelle - Edit Cue",
       {1024, 640},
       {1024, 640},
       true,
       WindowSlot::popup,
       WhenOpen::replace},
      {WindowKind::settings,
       "",
       "Quorvelle - Settings",
       {1024, 640},
       {1024, 640},
       true,
       WindowSlot::popup,
       WhenOpen::replace},
      {WindowKind::edit_cue_text,
       "",
       "Quorvelle - Edit cue text",
       {992, 640},
       {800, 400},
       true,
       WindowSlot::popup_text,
       WhenOpen::replace},
      {WindowKind::import_cues,
       "Gala",
       "Quorvelle - Import cues from Gala",
       {992, 640},
       {900, 600},
       true,
       WindowSlot::import_window,
       WhenOpen::focus_if_shown},
      {WindowKind::batch_edit,
       "",
       "Quorvelle - Batch Edit Cues",
       {992, 640},
       {900, 600},
       true,
       WindowSlot::batch_edit_window,
       WhenOpen::focus_if_shown},
      {WindowKind::clock,
       "",
       "Quorvelle - Clock",
       {500, 166},
       {500, 166},
       false,
       WindowSlot::top_bar,
       WhenOpen::nothing},
      {WindowKind::cue_text_viewer,
       "",
       "Quorvelle - Cue text",
       {500, 166},
       {500, 166},
       false,
       WindowSlot::top_bar,
       WhenOpen::nothing},
      {WindowKind::meters,
       "",
       "Quorvelle - Meters",
       {520, 320},
       {300, 150},
       false,
       WindowSlot::meters_window,
       WhenOpen::nothing},
      {WindowKind::eq,
       "Main",
       "Quorvelle - EQ - Main",
       {960, 480},
       {960, 480},
       false,
       WindowSlot::eq_window,
       WhenOpen::replace},
  };
  // Stops the test when a kind is added to the table without a row here; the loop alone would pass
  // over it.
  ASSERT_EQ(window_table().size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    backend.made.clear();
    open(c.kind, main, c.name);
    ASSERT_EQ(backend.made.size(), 1u);
    const auto& made = last();
    EXPECT_EQ(made.kind, c.kind);
    EXPECT_EQ(made.options.title, c.title);
    EXPECT_EQ(made.options.inner_size, c.size);
    EXPECT_EQ(made.options.min_size, c.minimum);
    EXPECT_EQ(made.options.position.has_value(), c.placed);
    EXPECT_EQ(window_rule(c.kind).slot, c.slot);
    // For the 1024 × 640 cue editor this gives x = 100 + (1240 - 1024) / 2 = 208 and y = 50 + (800
    // - 640) / 2 = 130.
    if (c.placed) {
      // Content centred over the main window's content, title bar allowed for.
      EXPECT_EQ(*made.options.position,
                (PhysicalPoint{100 + (1240 - c.size.width) / 2, 50 + (800 - c.size.height) / 2}));
      EXPECT_EQ(made.centre_on.lock(), main);
    }

    // Held by shared pointer because the second opening may add to made, and the first window
    // still has to be inspected after it.
    auto first = backend.made.back().created;
    // Set outright, since the focus_if_shown rows expect a focus only for a window that is shown.
    first->visible = true;
    open(c.kind, main, c.name);
    switch (c.second) {
      // The old window is closed and the slot passes to the new one. The count is 2 because made
      // keeps the closed window too.
      case WhenOpen::replace:
        EXPECT_FALSE(first->open);
        EXPECT_EQ(backend.made.size(), 2u);
        EXPECT_EQ(host->in_slot(c.slot), backend.made.back().created);
        break;
      case WhenOpen::focus_if_shown:
        EXPECT_TRUE(first->open);
        EXPECT_EQ(first->focused, 1);
        EXPECT_EQ(backend.made.size(), 1u);
        break;
      case WhenOpen::nothing:
        EXPECT_TRUE(first->open);
        EXPECT_EQ(first->focused, 0);
        // The top bar keeps its own two windows; the host opens again.
        EXPECT_EQ(backend.made.size(), c.slot == WindowSlot::top_bar ? 2u : 1u);
        break;
    }
    // Rows can share a slot, as the cue editor and settings share popup, so a window left open
    // would carry over into the next row.
    for (auto& m : backend.made) m.created->open = false;
  }
}

// Both kinds use the popup slot with the replace rule, so opening either one closes the other. The
// test goes through both directions.
TEST_F(Openers, TheCueEditorAndSettingsCloseEachOther) {
  open(WindowKind::settings);
  auto settings = backend.made.back().created;
  run([c = on_main]() { return edit_cue(c, 1); });
  EXPECT_FALSE(settings->open);
  auto editor = backend.made.back().created;
  EXPECT_EQ(host->in_slot(WindowSlot::popup), editor);
  open(WindowKind::settings);
  EXPECT_FALSE(editor->open);
}

// The clock and the cue text viewer have no slot of the host: the top bar
// keeps each window in a handle of its own.
TEST_F(Openers, ShowClockAndShowCueTextOpenOneWindowEachWhileItsHandleIsOpen) {
  using Opener =
      runtime::Task<void> (*)(WindowContext, std::shared_ptr<std::weak_ptr<DesktopWindow>>);
  // Both openers have the same signature, so a plain function pointer lets one loop body test
  // them.
  struct Case {
    Opener opener;
    WindowKind kind;
  };
  // The loop never touches this handle. It is still empty at the end, when the clock has to open
  // beside a viewer that is already there.
  auto clock = std::make_shared<std::weak_ptr<DesktopWindow>>();
  auto show_the_clock = [&] { run([c = on_main, clock]() { return show_clock(c, clock); }); };
  for (auto [opener, kind] :
       {Case{&show_clock, WindowKind::clock}, Case{&show_cue_text, WindowKind::cue_text_viewer}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    backend.made.clear();
    // A shared cell that the opener fills with the window it made. The weak pointer inside lets
    // the test find the window without the handle owning it.
    auto handle = std::make_shared<std::weak_ptr<DesktopWindow>>();
    auto show = [&] { run([c = on_main, handle, opener]() { return opener(c, handle); }); };
    show();
    ASSERT_EQ(backend.made.size(), 1u);
    EXPECT_EQ(last().kind, kind);
    EXPECT_EQ(last().props.store, store);
    EXPECT_EQ(handle->lock(), backend.made.back().created);
    show();
    EXPECT_EQ(backend.made.size(), 1u);
    EXPECT_EQ(backend.made.back().created->focused, 0);
    // The fake window is still owned by made, so the weak handle can be locked even now. The
    // opener has to look at whether the window is open, not just whether the pointer has expired.
    backend.made.back().created->open = false;
    show();
    EXPECT_EQ(backend.made.size(), 2u);
  }
  // An open viewer does not keep the clock from opening.
  show_the_clock();
  EXPECT_EQ(last().kind, WindowKind::clock);
  // Two viewers from the last pass of the loop, one closed and one open, and then the clock.
  EXPECT_EQ(backend.made.size(), 3u);
}

TEST_F(Openers, EditorsGetTheCuesIndexAndIdAndRefuseWhatIsNotThere) {
  run([c = on_main]() { return edit_cue(c, 2); });
  ASSERT_EQ(backend.made.size(), 1u);
  EXPECT_EQ(last().props.cue_index, 2u);
  EXPECT_EQ(last().props.cue_id, "cue-2");
  EXPECT_EQ(last().props.store, store);
  run([c = on_main]() { return edit_cue_text(c, 0, OnMainWindow::yes); });
  ASSERT_EQ(backend.made.size(), 2u);
  EXPECT_EQ(last().props.cue_id, "cue-0");

  // Index 3 is one past the last cue. After the project is emptied, index 0 is out of range as
  // well, so none of these four requests may add a window.
  run([c = on_main]() { return edit_cue(c, 3); });
  run([c = on_main]() { return edit_cue_text(c, 3, OnMainWindow::yes); });
  store->project.set(model::Project{});
  run([c = on_main]() { return edit_cue(c, 0); });
  run([c = on_main]() { return edit_cue_text(c, 0, OnMainWindow::yes); });
  EXPECT_EQ(backend.made.size(), 2u);
}

TEST_F(Openers, TheCueTextEditorFromTheCueEditorCentresOnIt) {
  auto editor = window_at({1024, 640});
  // The content starts 30 pixels below the frame, which is the title bar. The new content's top is
  // 230 + (640 - 512) / 2 = 294, and taking off the same 30 gives the expected frame top of 264.
  editor->g.inner_position = PhysicalPoint{300, 230};
  editor->g.outer_position = PhysicalPoint{300, 200};
  run([c = WindowContext{host, editor}]() { return edit_cue_text(c, 1, OnMainWindow::no); });
  ASSERT_EQ(backend.made.size(), 1u);
  // Four fifths of the editor's 1024 × 640 is 819.2 × 512, with the width rounded to 819. That is
  // above the text editor's minimum of 800 × 400, so no minimum applies.
  EXPECT_EQ(last().options.inner_size, (LogicalSize{819, 512}));
  // 812 - 409.5 rounds half away from zero.
  EXPECT_EQ(last().options.position, (PhysicalPoint{403, 200 + 64}));
  EXPECT_EQ(last().centre_on.lock(), editor);
  // With OnMainWindow::yes the size and the centre come from the main window, even though the
  // editor is still the one asking.
  run([c = WindowContext{host, editor}]() { return edit_cue_text(c, 1, OnMainWindow::yes); });
  EXPECT_EQ(last().options.inner_size, (LogicalSize{992, 640}));
  EXPECT_EQ(last().centre_on.lock(), main);
}

TEST_F(Openers, BeforeTheMainWindowStartedPopupsOpenOverTheAskingWindow) {
  host->main_desktop.reset();
  // Four fifths of 1000 × 600 is 800 × 480, under the cue editor's minimum, so the minimum of 1024
  // × 640 wins and the window comes out larger than the one below it.
  auto small = window_at({1000, 600});
  run([c = WindowContext{host, small}]() { return edit_cue(c, 0); });
  EXPECT_EQ(last().centre_on.lock(), small);
  // Smaller than 1.25 times the base: the base, overhanging evenly.
  EXPECT_EQ(last().options.inner_size, (LogicalSize{1024, 640}));
  EXPECT_EQ(last().options.position, (PhysicalPoint{100 - 12, 50 - 20}));
}

TEST_F(Openers, AFullScreenWindowLeavesFullScreenAndTheWindowOpensLater) {
  main->fullscreen = true;
  run([c = on_main]() { return edit_cue(c, 0); });
  ASSERT_EQ(backend.made.size(), 1u);
  // An assertion rather than an expectation, because the optional is dereferenced two lines down.
  ASSERT_TRUE(main->left_fullscreen_at);
  EXPECT_FALSE(main->fullscreen);
  // Only a lower bound: a timer may fire late on a busy machine but not early.
  EXPECT_GE(backend.made[0].at - *main->left_fullscreen_at, kLeaveFullScreenWait);
}

// The import and batch edit windows: nothing to open (no import project, no
// cues) opens nothing; two quick requests open one window; a third focuses
// it while it is shown, a minimised one is left so; once it is closed the
// next request opens a new one.
TEST_F(Openers, ImportAndBatchEditOpenOneWindowAtATime) {
  auto imports = std::make_shared<state::ImportStore>();
  struct Case {
    WindowKind kind;
    std::string title;
    OpeningGuard guard;
    std::shared_ptr<state::ImportStore> props_imports;
    std::function<void(bool)> make_ready;  // false: nothing to open
    std::function<runtime::Task<void>()> opener;
  };
  // The make_ready lambdas capture the test's locals and the fixture by reference, so the cases
  // must not outlive this test body.
  const std::vector<Case> cases = {
      {WindowKind::import_cues, "Quorvelle - Import cues from Gala 2026",
       OpeningGuard::import_window, imports,
       [&](bool ready) {
         // The title's "Gala 2026" comes from this path, without its folder and extension.
         imports->import_project.set(ready ? std::optional(state::ImportedProject{
                                                 model::Project{}, "/shows/Gala 2026.qvproject"})
                                           : std::nullopt);
       },
       [c = on_main, imports] { return open_import_cues(c, imports); }},
      {WindowKind::batch_edit, "Quorvelle - Batch Edit Cues", OpeningGuard::batch_edit_window,
       nullptr,
       [&](bool ready) {
         if (ready) {
           SetUp();
         } else {
           store->project.set(model::Project{});
         }
       },
       [c = on_main] { return open_batch_edit(c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    backend.made.clear();
    // Only queues the opener. Unlike run(), it does not drive the context, so two requests can be
    // pending together before settle() runs them.
    auto request = [&] {
      runtime::spawn(io.get_executor(), [open = c.opener](std::stop_token) { return open(); });
    };
    auto settle = [&] {
      io.restart();
      io.run();
    };
    c.make_ready(false);
    request();
    settle();
    EXPECT_TRUE(backend.made.empty());

    c.make_ready(true);
    // The first waits while the main window leaves full screen; the second
    // finds the creation under way.
    main->fullscreen = true;
    request();
    request();
    settle();
    ASSERT_EQ(backend.made.size(), 1u);
    EXPECT_EQ(last().kind, c.kind);
    EXPECT_EQ(last().options.title, c.title);
    EXPECT_EQ(last().props.imports, c.props_imports);
    // The guard has to be down again once the window exists, or the requests below would take the
    // creation to be still under way.
    EXPECT_FALSE(opening_flag(c.guard).load());

    auto open_one = backend.made.back().created;
    request();
    settle();
    EXPECT_EQ(open_one->focused, 1);
    open_one->minimised = true;
    request();
    settle();
    // The focus count adds up over requests, so a minimised window that was focused again would
    // show 2 here.
    EXPECT_EQ(open_one->focused, 1);
    EXPECT_EQ(backend.made.size(), 1u);

    open_one->open = false;
    request();
    settle();
    EXPECT_EQ(backend.made.size(), 2u);
    backend.made.back().created->open = false;
  }
}

TEST_F(Openers, AWindowClosedBeforeItIsStoredLeavesItsSlotEmpty) {
  // The backend still records the window, so made holds one entry, but a window that is already
  // closed must not turn up in the slot.
  backend.close_at_once = true;
  run([c = on_main]() { return edit_cue(c, 0); });
  EXPECT_EQ(backend.made.size(), 1u);
  EXPECT_EQ(host->in_slot(WindowSlot::popup), nullptr);
}

}  // namespace
}  // namespace qv::ui::windows
