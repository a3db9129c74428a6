// The cue text viewer in a real WebKitGTK window under Xvfb and openbox: it
// shows the selected cue's rich text fitted to the window, floats above
// other windows (_NET_WM_STATE_ABOVE) while a stand-in main window has the
// focus and drops to the normal level once another window is activated.
// A picture of each theme is saved for a person to look at.
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "platform/shell/window.h"
#include "state/global_store.h"
#include "ui/core/renderer.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// The store wants a server; this one returns at once and serves nothing.
class ViewerServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// Opens no windows. The fixture makes the viewer's window itself and hands it to the window root.
struct ViewerNoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// Both plain windows start at y 400, below the viewer, which spans 40 to 206. At x 40 and x 600,
// with a width of 400, they do not overlap each other either.
platform::shell::WindowOptions plain_window(std::string title, int x) {
  return {.title = std::move(title),
          .inner_size = {400, 300},
          .min_size = {400, 300},
          .position = platform::shell::PhysicalPoint{x, 400}};
}

// The X window id in decimal, a form that both xprop and xdotool accept.
std::string xid_of(platform::shell::Window& w) {
  return std::to_string(display::xid(GTK_WIDGET(w.native())));
}

// The parameter is whether the store's settings start with the dark theme.
class CueTextViewerPage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    const bool dark = GetParam();
    // The first function supplies the settings and the second drops what would be saved, so no
    // settings file is read or written.
    state::SettingsPlace place{[dark] {
                                 project::Settings s;
                                 s.dark_mode = dark;
                                 return s;
                               },
                               [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<ViewerServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      // In the second text the image source cannot load, so an `onerror` that reached the page
      // would run and change the document's title, which the test looks at.
      for (const char* text :
           {"<div><b>Stand by</b> for <span style=\"color: rgb(255, 107, 107);\">LX 12</span>"
            "</div><div><u>Go</u> on the <i>bow</i></div>",
            "<div>Blackout<img src=x onerror=\"document.title='hacked'\"></div>"}) {
        model::Cue c;
        c.id = "c" + std::to_string(p.cues.size());
        c.text = text;
        p.cues.push_back(std::move(c));
      }
    });
    store_->selected_cue.set(0);
    // The main window's part: its focus is the store's flag.
    main_ = std::make_unique<platform::shell::Window>(plain_window("Quorvelle - main", 40));
    // Set before the window is shown, so the first focus is heard too. This flag is the link
    // between activating the plain window and the viewer floating.
    main_->on_focus_changed([this](bool focused) { store_->main_window_focused.set(focused); });
    main_->show();
    other_ = std::make_unique<platform::shell::Window>(plain_window("Another application", 600));
    other_->show();

    host_ = std::make_shared<WindowHost>(store_, display::ui_context().get_executor(), backend_,
                                         program_window_contents(nullptr));
    w_ = std::make_shared<platform::shell::PageWindow>(
        platform::shell::WindowOptions{.title = "Quorvelle - Cue text",
                                       .inner_size = {500, 166},
                                       .min_size = {500, 166},
                                       .position = platform::shell::PhysicalPoint{40, 40}});
    desktop_ = std::make_shared<PageDesktop>(w_);
    // The viewer's window is shown only when its page is ready, and the handler is in place before
    // `load` can trigger it.
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
    ASSERT_TRUE(display::pump_until([&] {
      return ready_ && w_->window().is_visible() && main_->is_visible() && other_->is_visible();
    }));
    // The root gets a raw pointer to the platform window, so `w_` must outlive `root_`; TearDown
    // resets them in that order.
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host_,
        .context = std::make_shared<WindowContext>(WindowContext{host_, desktop_}),
        .kind = WindowKind::cue_text_viewer,
        .props = {.store = store_, .cue_index = 0, .cue_id = {}, .imports = nullptr},
        .window = &w_->window(),
        .centre_on = {},
    });
    root_ = renderer_.mount(w_->link(), window_root(WindowRootProps{links}));
    // Every test thus starts with the first cue's text already laid out.
    ASSERT_TRUE(fitted());
  }
  void TearDown() override {
    root_.reset();
    w_.reset();
    other_.reset();
    main_.reset();
  }

  // Gives null for a closed window or a failed script without failing the test, unlike a check.
  // The polls compare the answer with an expected value, so null simply reads as not yet.
  json eval(const std::string& body) {
    if (w_->window().is_closed()) return nullptr;
    auto r = display::await_task(w_->link()->eval_await(body));
    if (!r || !*r) return nullptr;
    return **r;
  }
  // The text is laid out at its final size and shown.
  bool fitted() {
    return display::pump_until([&] {
      return eval(
                 "const box = document.querySelector('.cue-text-fill .cue-text-content');"
                 "return !!box && box.classList.contains('cue-text-ready');") == true;
    });
  }
  // Asks the X server for the window's state and not the program, so it tells what the window
  // manager has really applied.
  bool floats() {
    return display::run("xprop -id " + xid_of(w_->window()) + " _NET_WM_STATE")
               .find("_NET_WM_STATE_ABOVE") != std::string::npos;
  }
  // Waits until the window is active, for at most 30 s.
  void activate(platform::shell::Window& w) {
    display::run("timeout 30 xdotool windowactivate --sync " + xid_of(w));
  }

  std::shared_ptr<state::GlobalStore> store_;
  ViewerNoBackend backend_;
  std::shared_ptr<WindowHost> host_;
  std::unique_ptr<platform::shell::Window> main_;
  std::unique_ptr<platform::shell::Window> other_;
  std::shared_ptr<platform::shell::PageWindow> w_;
  std::shared_ptr<PageDesktop> desktop_;
  bool ready_ = false;
  core::Renderer renderer_{display::ui_context().get_executor()};
  std::unique_ptr<core::Root> root_;
};

TEST_P(CueTextViewerPage, ShowsTheSelectedCuesTextFittedAndSanitised) {
  // Large: the window's height bounds it, not the main window's 72 px.
  const json size = eval(
      "return parseFloat(getComputedStyle(document.querySelector('.cue-text-body')).fontSize);");
  // An assertion, since reading a number out of null on the next line would throw.
  ASSERT_TRUE(size.is_number()) << size;
  EXPECT_GT(size.get<double>(), 30.0);
  EXPECT_EQ(eval("return document.querySelector('.cue-text-body b').textContent;"), "Stand by");
  // The inner callback runs in the frame after the outer one, so a frame with the current content
  // has been produced before the screenshot is taken.
  eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  EXPECT_TRUE(display::painted());
  display::screenshot("cue_text_viewer_dark");
  // The other theme's picture from the same window: what it shows does not
  // depend on the theme it opened in.
  store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
  // The theme change travels from the store to the page, so the picture waits for the body's class
  // to turn.
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return document.body.classList.contains('light');") == true; }));
  ASSERT_TRUE(fitted());
  eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  EXPECT_TRUE(display::painted());
  display::screenshot("cue_text_viewer_light");

  // The image adds nothing to the text content, so "Blackout" alone tells that the second cue is
  // shown.
  store_->selected_cue.set(1);
  ASSERT_TRUE(display::pump_until([&] {
    return eval("return document.querySelector('.cue-text-body').textContent;") == "Blackout";
  }));
  ASSERT_TRUE(fitted());
  // Two separate checks: the attribute did not reach the page, and its script did not run.
  EXPECT_EQ(eval("return document.querySelectorAll('.cue-text-body img[onerror]').length;"), 0);
  EXPECT_NE(eval("return document.title;"), "hacked");

  // There are two cues, so index 2 is the first one past the end. The outer box stays and only its
  // children go.
  store_->selected_cue.set(2);  // past the list
  EXPECT_TRUE(display::pump_until([&] {
    return eval("return document.querySelector('.cue-text-fill').childElementCount;") == 0;
  }));
}

TEST_P(CueTextViewerPage, FloatsAboveWhileTheMainWindowHasTheFocus) {
  activate(*main_);
  // The focus event, the store's flag and the window manager's answer follow each other
  // asynchronously, so the state is polled and not read once.
  EXPECT_TRUE(display::pump_until([&] { return floats(); }, 5s));
  activate(*other_);
  EXPECT_TRUE(display::pump_until([&] { return !floats(); }, 5s));
  activate(*main_);
  EXPECT_TRUE(display::pump_until([&] { return floats(); }, 5s));
}

// Opened dark; the light theme is pictured by switching it.
INSTANTIATE_TEST_SUITE_P(Dark, CueTextViewerPage, ::testing::Values(true));

}  // namespace
}  // namespace qv::ui::windows
