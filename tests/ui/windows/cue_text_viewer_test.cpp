/*
 * Tests the cue text viewer on a headless page with a fake window, so no display is needed.
 * Changes go into the store or arrive as key messages, `settle` runs the work they cause, and the
 * results are read from the page's HTML or from what the fake window recorded. The viewer is
 * mounted through the real window root, wrapped in a component that hands the window's alert store
 * to the test. `mount` returns the root, which the test must hold for as long as it wants the
 * viewer to live.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "project/project_file.h"
#include "state/alert_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/cue_text_viewer/cue_text_viewer_window.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

// Records each `set_keep_above` call in order and notes a close in `open`; the other answers are
// fixed.
struct FakeViewerWindow final : DesktopWindow {
  bool open = true;
  std::vector<bool> above;
  bool is_open() const override { return open; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override { open = false; }
  void set_keep_above(bool a) override { above.push_back(a); }
};

struct NoViewerBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// The viewer as registered, with the window's dialog handed out.
struct SpiedProps {
  WindowProps props;
  std::shared_ptr<state::AlertStore>* alerts = nullptr;
  // Only the store is compared, so props that differ just in the cue or the `alerts` pointer count
  // as equal.
  bool operator==(const SpiedProps& o) const { return props.store == o.props.store; }
};
// The context can only be read while rendering, so the alert store is copied out here, on each
// render, before the registered viewer is made. `alerts` must point to a live pointer.
core::VNode render_spied(const SpiedProps& p) {
  *p.alerts = core::use_context<state::AlertStore>();
  return *program_window_contents(nullptr).make(WindowKind::cue_text_viewer, p.props);
}
const core::FunctionComponent<SpiedProps> spied{"spied_cue_text_viewer", render_spied};

struct CueTextViewerTest : ::testing::Test {
  // Declared first and so destroyed last, as the renderer and the host work on its executor.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  NoViewerBackend backend;
  std::shared_ptr<FakeViewerWindow> window = std::make_shared<FakeViewerWindow>();
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<state::AlertStore> alerts;

  void SetUp() override {
    WindowContents contents;
    contents.set(WindowKind::cue_text_viewer, [this](const WindowProps& p) {
      return spied(SpiedProps{p, &alerts});
    });
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, std::move(contents));
    store->project.update([](model::Project& p) {
      // One text with markup, one empty, one with a line break and one that is nothing but an
      // image with a handler: the cases the first test goes through by index.
      for (const char* text :
           {"<b>Enter</b> left", "", "Plain\nline", "<img src=x onerror=go()>"}) {
        model::Cue cue;
        cue.id = "cue-" + std::to_string(p.cues.size());
        cue.text = text;
        p.cues.push_back(std::move(cue));
      }
    });
  }
  // A context that has run out of work is stopped and would run nothing more, hence `restart`
  // before each `poll`. Only handlers that are ready run; no timer is waited for.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  std::unique_ptr<core::Root> mount() {
    // There is no platform window, so `.window` is null and the viewer reaches the fake one
    // through its context.
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = std::make_shared<WindowContext>(WindowContext{host, window}),
        .kind = WindowKind::cue_text_viewer,
        .props = {.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    auto root = renderer.mount(page, window_root(WindowRootProps{links}));
    settle();
    return root;
  }
  void select(std::size_t index) {
    store->selected_cue.set(index);
    settle();
  }
  // Sends the page's message for a pressed key; of the modifiers only Ctrl is named.
  void key(const char* code, bool ctrl = false) {
    page->send_on_channel(0, {{"type", "keydown"}, {"code", code}, {"ctrl", ctrl}});
    settle();
  }
  std::string inner_html(core::NodeId node) {
    // Cuts the element's own tags off: `<div class="x"><b>a</b></div>` gives `<b>a</b>`. The first
    // `>` must end the opening tag, so its attributes may not contain one.
    const std::string outer = page->html(node);
    const auto from = outer.find('>') + 1;
    return outer.substr(from, outer.rfind("</") - from);
  }
  // The shown text, or none while the viewer is empty.
  std::optional<std::string> shown() {
    auto fill = page->query_one(".center-container.full.overflow-hidden.cue-text-fill");
    EXPECT_TRUE(fill.has_value());
    if (!fill) return std::nullopt;
    // The missing body is what means empty, and the outer box must then hold nothing. A body that
    // is there without content gives "" and not none.
    auto body = page->query_one(".cue-text-fill .cue-text-body");
    if (!body) {
      EXPECT_EQ(inner_html(*fill), "");
      return std::nullopt;
    }
    return inner_html(*body);
  }
};

TEST_F(CueTextViewerTest, FollowsTheSelectionAtOnceAndIsEmptyWithoutText) {
  select(0);
  auto root = mount();
  EXPECT_EQ(shown(), "<b>Enter</b> left");
  // Case 3 differs from case 1: its text is not empty in the store, so the body is shown, but
  // sanitising leaves nothing in it. Case 1 has no text and so no body.
  struct Case {
    std::size_t selected;
    std::optional<std::string> shown;
  };
  for (const Case& c :
       {Case{2, "Plain<br>line"}, Case{1, std::nullopt}, Case{0, "<b>Enter</b> left"},
        Case{9, std::nullopt},  // past the list: no cue selected
        Case{3, ""}}) {
    select(c.selected);
    EXPECT_EQ(shown(), c.shown) << c.selected;
  }
  // A changed text shows at once too, and emptying it empties the window.
  select(0);
  store->project.update([](model::Project& p) { p.cues[0].text = "<i>Exit</i> right"; });
  settle();
  EXPECT_EQ(shown(), "<i>Exit</i> right");
  store->project.update([](model::Project& p) { p.cues[0].text.clear(); });
  settle();
  EXPECT_EQ(shown(), std::nullopt);
}

// Texts from a project file that a page must not run show sanitised; the
// store keeps them as the file has them.
TEST_F(CueTextViewerTest, HostileTextsFromAFileShowSanitised) {
  auto loaded =
      project::load_project(QV_SOURCE_DIR "/tests/data/project/hostile_cue_text.qvproject");
  ASSERT_TRUE(loaded) << loaded.error().text;
  // Replaces the whole project, including the four cues from SetUp, so the indices are now those
  // of the file.
  store->project.set(loaded->project);
  auto root = mount();
  const std::vector<std::string> expected = {
      "<p>Hi</p>",
      "<p>Before</p>",
      "<a>Go</a>",
      "<span style=\"color: #ff6b6b;\">Red</span>",
      "<span style=\"font-weight: bold;\">Bold</span> and <b>b</b>",
      "&lt;3 &gt;",  // shows as typed
  };
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(loaded->project.cues.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    select(i);
    EXPECT_EQ(shown(), expected[i]) << i;
  }
  EXPECT_EQ(store->project.peek(), loaded->project);
}

TEST_F(CueTextViewerTest, FloatsWhileTheMainWindowHasTheFocus) {
  auto root = mount();
  store->main_window_focused.set(false);
  settle();
  store->main_window_focused.set(true);
  settle();
  // The first `true` comes from the mount, before the test touches the flag; the other two follow
  // the changes.
  EXPECT_EQ(window->above, (std::vector<bool>{true, false, true}));
}

TEST_F(CueTextViewerTest, EscapeWithAnyModifiersClosesUnlessTheDialogTakesIt) {
  auto root = mount();
  key("KeyA");
  key("Enter");
  EXPECT_TRUE(window->open);

  // Filled by `render_spied` during the mount.
  ASSERT_TRUE(alerts);
  alerts->show(
      {.title = "Remove cue", .yes = "Remove", .cancel = state::CancelButton::shown},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
  settle();
  key("Escape");  // the dialog's
  EXPECT_FALSE(alerts->view.peek().visible);
  EXPECT_TRUE(window->open);
  // With the dialog gone the same key reaches the viewer, and Ctrl does not stop it from closing.
  key("Escape", true);
  EXPECT_FALSE(window->open);
}

}  // namespace
}  // namespace qv::ui::windows
