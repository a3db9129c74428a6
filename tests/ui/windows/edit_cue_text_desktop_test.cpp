// The cue text editor in a real WebKitGTK window under Xvfb, typed into
// with xdotool: the stored HTML holds the theme's red and an underline, and
// Escape closes the window with the text kept. A picture of each theme is
// saved for a person to look at.
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "project/cue_html.h"
#include "state/global_store.h"
#include "ui/core/renderer.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// serve() returns at once and never touches its links, so nothing from a remote server reaches the
// store while the test types.
class CueTextServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// Yields no window for any request. SetUp builds the editor's window itself, so the host has no
// need of one from here.
struct CueTextNoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// The parameter is the dark_mode setting. SetUp leaves a shown, wired and focused editor on cue 0,
// so a test can send keys straight away.
class CueTextEditorPage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    const bool dark = GetParam();
    // Settings come from memory with only dark_mode changed from its default, and the second
    // callback drops what it is handed, so nothing is saved through this place.
    state::SettingsPlace place{[dark] {
                                 project::Settings s;
                                 s.dark_mode = dark;
                                 return s;
                               },
                               [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<CueTextServer>(), std::move(place));
    // The cue's index and id must agree with cue_index 0 and cue_id "c1" in the props below.
    store_->project.update([](model::Project& p) {
      model::Cue c;
      c.id = "c1";
      c.text = "Stand by";
      p.cues.push_back(c);
    });
    host_ = std::make_shared<WindowHost>(store_, display::ui_context().get_executor(), backend_,
                                         program_window_contents(nullptr));
    w_ = std::make_shared<platform::shell::PageWindow>(
        platform::shell::WindowOptions{.title = "Quorvelle - Edit cue text",
                                       .inner_size = {800, 400},
                                       .min_size = {800, 400},
                                       .position = platform::shell::PhysicalPoint{40, 40}});
    desktop_ = std::make_shared<PageDesktop>(w_);
    // Registered before load() so that the ready signal cannot arrive unheard. The window is shown
    // from this callback, which is why the wait below asks for both conditions.
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
    ASSERT_TRUE(display::pump_until([&] { return ready_ && w_->window().is_visible(); }));
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host_,
        .context = std::make_shared<WindowContext>(WindowContext{host_, desktop_}),
        .kind = WindowKind::edit_cue_text,
        .props = {.store = store_, .cue_index = 0, .cue_id = "c1", .imports = nullptr},
        .window = &w_->window(),
        .centre_on = {},
    });
    root_ = renderer_.mount(w_->link(), window_root(WindowRootProps{links}));
    // Waits for the wiring mark as well as the red variable. Keys sent earlier could reach an
    // editor that does not report its input yet, or a colour command with an empty value.
    ASSERT_TRUE(display::pump_until([&] {
      return eval(
                 "const el = document.querySelector('.cue-rich-editor');"
                 "return !!el && el.dataset.cueRichWired === '1' && "
                 "getComputedStyle(document.body).getPropertyValue('--cue-rich-color-red')"
                 ".trim() !== '';") == true;
    }));
    // Synthetic keys go to the active window, so this one has to be made active first. --sync
    // blocks until that has happened, and timeout limits the block to 30 seconds.
    display::run("timeout 30 xdotool windowactivate --sync " +
                 std::to_string(display::xid(GTK_WIDGET(w_->window().native()))));
    ASSERT_TRUE(display::pump_until([&] { return eval("return document.hasFocus();") == true; }))
        << "the page never had the keys";
  }
  // The root is mounted on the window's link, so it goes before the window does.
  void TearDown() override {
    root_.reset();
    w_.reset();
  }

  // A closed window, a failed evaluation and an empty answer all come back as JSON null. That
  // compares unequal to true, so a polling caller simply tries again until its own time runs out.
  json eval(const std::string& body) {
    if (w_->window().is_closed()) return nullptr;
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) return nullptr;
    return **r;
  }
  // Refers into the store's current project; copy the string to keep a value across later updates.
  const std::string& text() const { return store_->project.peek().cues[0].text; }
  // A key travels through the X server and the page before the store changes, so this pumps the
  // loop for up to five seconds instead of looking once.
  bool text_holds(std::string_view what) {
    return display::pump_until([&] { return text().find(what) != std::string::npos; }, 5s);
  }

  std::shared_ptr<state::GlobalStore> store_;
  CueTextNoBackend backend_;
  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<platform::shell::PageWindow> w_;
  std::shared_ptr<PageDesktop> desktop_;
  bool ready_ = false;
  core::Renderer renderer_{display::ui_context().get_executor()};
  std::unique_ptr<core::Root> root_;
};

TEST_P(CueTextEditorPage, TypedTextIsStoredColouredAndUnderlinedAndEscapeKeepsIt) {
  const bool dark = GetParam();
  // The seed is selected: typing replaces it.
  display::run("xdotool type --delay 40 Hello");
  ASSERT_TRUE(text_holds("Hello")) << text();
  EXPECT_EQ(text().find("Stand by"), std::string::npos) << text();

  display::run("xdotool key ctrl+a");
  // Gives the page time to apply the selection; the colour command acts on whatever is selected
  // when it runs.
  display::pump_for(200ms);
  display::run("xdotool key ctrl+1");
  const std::string red = dark ? "rgb(255, 107, 107)" : "rgb(134, 31, 46)";
  const std::string hex = dark ? "#ff6b6b" : "#861f2e";
  // Either notation of the same colour passes: #ff6b6b is rgb(255, 107, 107) and #861f2e is
  // rgb(134, 31, 46).
  ASSERT_TRUE(display::pump_until(
      [&] {
        return text().find(red) != std::string::npos || text().find(hex) != std::string::npos;
      },
      5s))
      << text();
  display::run("xdotool key ctrl+u");
  ASSERT_TRUE(text_holds("underline")) << text();
  // What is stored is what the sanitiser lets through, unchanged by it.
  EXPECT_EQ(project::sanitized_cue_html(text()), text());
  display::pump_for(300ms);
  display::screenshot(dark ? "edit_cue_text_dark" : "edit_cue_text_light");

  // A copy, not a reference, so that the comparison after Escape is against the earlier text.
  const std::string before = text();
  display::run("xdotool key Escape");
  ASSERT_TRUE(display::pump_until([&] { return w_->window().is_closed(); }, 5s));
  EXPECT_EQ(text(), before);
}

INSTANTIATE_TEST_SUITE_P(Themes, CueTextEditorPage, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace qv::ui::windows
