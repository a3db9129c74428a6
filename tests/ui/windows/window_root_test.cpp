/*
 * Mounts the window root on headless pages and checks what it puts around a window's content:
 * stylesheets, contexts, button hints, the alert dialog and the scripts that set the body class. A
 * probe component serves as the content; it shows its props as page attributes and passes messages
 * and the alert store back to the fixture through pointers. Tests call settle() after an event or
 * a state change, which polls the io_context so that the renderer catches up before the page is
 * read.
 */
#include "ui/windows/window_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "state/alert_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/button.h"
#include "ui/widgets/theme.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows {
namespace {

// Content that shows the cue it was given and hands its messages to the
// test, with the root's dialog model.
struct ProbeProps {
  std::string cue_id;
  // Both pointers lead to fixture members, which must outlive the mounted root. The defaulted
  // comparison looks at the addresses, so a message added to seen does not make the props differ.
  std::vector<std::string>* seen = nullptr;
  std::shared_ptr<state::AlertStore>* alerts = nullptr;
  bool operator==(const ProbeProps&) const = default;
};

core::VNode render_probe(const ProbeProps& props) {
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();
  *props.alerts = core::use_context<state::AlertStore>();
  core::use_first([&] {
    // Copies the pointer instead of referring to props, because the handler runs long after this
    // render has returned.
    messages->handler = [seen = props.seen](const nlohmann::json& m) {
      // A missing field reads as an empty string, so a mouseup without a code is recorded as
      // "mouseup:".
      seen->push_back(m.value("type", "") + ":" + m.value("code", ""));
    };
    return true;
  });
  return core::el("div")
      .attr("class", "probe")
      .attr("data-cue", props.cue_id)
      .attr("data-host", context && context->host ? "yes" : "no");
}
const core::FunctionComponent<ProbeProps> probe{"probe", render_probe};

// The tests mount roots on pages themselves, so the host needs a backend only to be constructed.
struct NoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

struct WindowRootTest : ::testing::Test {
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  NoBackend backend;
  std::vector<std::string> seen;
  std::shared_ptr<state::AlertStore> alerts;
  std::shared_ptr<WindowHost> host;

  void SetUp() override {
    WindowContents contents;
    // Only the cue editor gets content. The settings kind is left without any, and the test for a
    // root standing alone depends on that.
    contents.set(WindowKind::edit_cue, [this](const WindowProps& p) {
      return probe(ProbeProps{p.cue_id, &seen, &alerts});
    });
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, std::move(contents));
  }
  // poll() runs what is ready and does not wait for timers, so work due later stays undone.
  // restart() is needed because a context that ran dry refuses further work.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Mounts on the fixture's page unless another is given. The caller holds the returned root for
  // as long as it reads the page.
  std::unique_ptr<core::Root> mount(WindowKind kind, std::shared_ptr<core::HeadlessPage> on = {}) {
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = std::make_shared<WindowContext>(WindowContext{host, {}}),
        .kind = kind,
        .props = {.store = store, .cue_index = 2, .cue_id = "cue-7", .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    auto root = renderer.mount(on ? on : page, window_root(WindowRootProps{links}));
    settle();
    return root;
  }
  void key(const char* code) {
    // The root's page-event installation is the page's first channel.
    page->send_on_channel(0, {{"type", "keydown"}, {"code", code}});
    settle();
  }
};

TEST_F(WindowRootTest, TheContentSitsUnderTheStylesheetsWithTheHostAndItsCue) {
  auto root = mount(WindowKind::edit_cue);
  EXPECT_EQ(page->query("link[rel=stylesheet]").size(), widgets::kStylesheets.size());
  auto probes = page->query(".probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(page->attribute(probes[0], "data-cue"), "cue-7");
  EXPECT_EQ(page->attribute(probes[0], "data-host"), "yes");
}

// The small windows draw no tooltip of their own: a button's hint is the
// page's native title there, and the styled tooltip everywhere else.
TEST_F(WindowRootTest, ButtonHintsAreTheStyledTooltipOrTheNativeTitleAsTheWindowsRuleSays) {
  WindowContents contents;
  for (const WindowRule& rule : window_table()) {
    contents.set(rule.kind, [](const WindowProps&) {
      return widgets::default_button(widgets::DefaultButtonProps{.text = "Go", .hint = "Hint"});
    });
  }
  // Takes the place of the host from SetUp. It must happen before the mounts below, since mount()
  // copies the host into the links.
  host = std::make_shared<WindowHost>(store, io.get_executor(), backend, std::move(contents));
  const std::vector<WindowKind> native = {WindowKind::clock, WindowKind::meters,
                                          WindowKind::edit_cue_text, WindowKind::cue_text_viewer};
  for (const WindowRule& rule : window_table()) {
    SCOPED_TRACE(rule.own_title);
    // A fresh page for each kind, so the counts below cover one root only.
    auto on = std::make_shared<core::HeadlessPage>();
    auto root = mount(rule.kind, on);
    const bool titled = std::ranges::find(native, rule.kind) != native.end();
    auto buttons = on->query("button");
    ASSERT_EQ(buttons.size(), 1u);
    // A missing title attribute counts as an empty one. Each kind must show the hint in exactly
    // one of the two ways, so that it is neither lost nor shown twice.
    EXPECT_EQ(on->attribute(buttons[0], "title").value_or(""), titled ? "Hint" : "");
    EXPECT_EQ(on->query(".tooltip").size(), titled ? 0u : 1u);
  }
}

TEST_F(WindowRootTest, AKindWithoutContentOpensTheRootAlone) {
  auto root = mount(WindowKind::settings);
  EXPECT_EQ(page->query(".probe").size(), 0u);
  EXPECT_EQ(page->query("link[rel=stylesheet]").size(), widgets::kStylesheets.size());
}

TEST_F(WindowRootTest, TheDialogTakesEveryKeyFirstAndTheRestReachTheContent) {
  auto root = mount(WindowKind::edit_cue);
  // The probe fills this in when it renders, so a null here means that the content never rendered.
  ASSERT_TRUE(alerts);
  key("KeyA");
  page->send_on_channel(0, {{"type", "mouseup"}, {"button", 0}});
  settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"keydown:KeyA", "mouseup:"}));

  alerts->show(
      {.title = "Remove track", .yes = "Remove", .cancel = state::CancelButton::shown},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
  settle();
  EXPECT_EQ(page->query(".alert-background").size(), 1u);
  key("Space");
  key("Escape");
  EXPECT_FALSE(alerts->view.peek().visible);
  EXPECT_EQ(page->query(".alert-background").size(), 0u);
  // Still the two messages from before the dialog opened: neither Space, which did nothing
  // visible, nor Escape, which closed it, got through to the content.
  EXPECT_EQ(seen.size(), 2u);
  key("Escape");  // nothing open: the content's
  EXPECT_EQ(seen.back(), "keydown:Escape");
}

// One settings change restyles every open window, each once.
TEST_F(WindowRootTest, ASettingsChangeRestylesEveryOpenWindow) {
  auto other = std::make_shared<core::HeadlessPage>();
  auto editor = mount(WindowKind::edit_cue);
  auto settings = mount(WindowKind::settings, other);
  // Picks the body class scripts out of everything the page was sent, in order, so the last one is
  // the style now in force.
  auto styles = [](const core::HeadlessPage& p) {
    std::vector<std::string> out;
    for (const auto& s : p.scripts()) {
      if (s.text.find("document.body.className") != std::string::npos) out.push_back(s.text);
    }
    return out;
  };
  const auto start = store->settings.peek();
  struct Step {
    bool dark;
    model::UiSize size;
  };
  // Each step is relative to the starting settings. The second one keeps dark mode and changes the
  // size alone, which counts on a starting size other than Tiny.
  const Step steps[] = {{!start.dark_mode, start.ui_size},
                        {!start.dark_mode, model::UiSize::Tiny},
                        {start.dark_mode, model::UiSize::Small}};
  // Mounting may already have sent scripts, so the steps count up from here. Both pages must start
  // level because one counter serves them both.
  std::size_t count = styles(*page).size();
  ASSERT_EQ(styles(*other).size(), count);
  for (const Step& step : steps) {
    store->settings.update([&](project::Settings& s) {
      s.dark_mode = step.dark;
      s.ui_size = step.size;
    });
    settle();
    // Exactly one more script per page and step: a window that was skipped and one that was styled
    // twice both fail.
    ++count;
    for (const core::HeadlessPage* p : {page.get(), other.get()}) {
      const auto got = styles(*p);
      ASSERT_EQ(got.size(), count);
      EXPECT_EQ(got.back(), widgets::body_class_script(step.dark, step.size));
    }
  }
}

}  // namespace
}  // namespace qv::ui::windows
