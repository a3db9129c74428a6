// The settings window in a real WebKitGTK window under Xvfb and openbox,
// opened by its opener through the shell's window backend and driven with
// xdotool: Escape with a dropdown open closes only the dropdown, and
// Ctrl+Backspace on a device asks before Return removes it; a Remote
// timecode output started with Test runs its Position read-out. Pictures of
// each tab in both themes go under <build>/screenshots.
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/interface_addresses.h"
#include "platform/shell/display.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "timecode/clock.h"
#include "ui/core/component.h"
#include "ui/windows/desktop_window_fixture.h"
#include "ui/windows/page_drawn.h"
#include "ui/windows/settings/settings_window.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows::settings_desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// The settings window's content with its page noted for the test.
struct ProbeProps {
  std::shared_ptr<state::GlobalStore> store;
  // The fixture holds this same pointer, so what a render stores here is at once readable by the
  // test.
  std::shared_ptr<std::weak_ptr<core::PageHost>> page;
  std::shared_ptr<settings::InterfaceScan> interfaces;
  // Shared pointers compare by address, so two props are equal when they name the same objects,
  // whatever has changed inside them.
  bool operator==(const ProbeProps&) const = default;
};
// Wraps the real settings window unchanged. The page is noted during the render because that is
// where the hook can be asked for it; the fixture's eval() then runs its scripts on that page.
core::VNode render_probe(const ProbeProps& props) {
  *props.page = core::use_page();
  return settings::settings_window(settings::SettingsWindowProps{props.store, props.interfaces});
}
const core::FunctionComponent<ProbeProps> probe{"settings_probe", render_probe};

// The order matters to the key test: d1 comes first and is the one selected when the tab opens, so
// removing it leaves d2 at index 0.
model::Project show() {
  model::Project p;
  model::GrandMA3Config ma3;
  ma3.ip = "10.0.0.20";
  p.control_devices = {
      {.id = "d1", .name = "Lighting desk", .device_type = ma3},
      {.id = "d2", .name = "Wing FOH", .device_type = model::BehringerConfig{}},
      {.id = "d3", .name = "Spare", .device_type = model::NoDevice{}},
  };
  model::Output main;
  main.id = "o1";
  main.name = "Main PA";
  p.outputs = {main};
  model::TimecodeSource ltc;
  ltc.id = "tc1";
  ltc.name = "Show LTC";
  // Refers to the id of the output above.
  ltc.output = "o1";
  ltc.artnet = true;
  model::TimecodeSource input;
  input.id = "tc2";
  input.name = "Desk timecode";
  input.kind = model::TimecodeKind::Input;
  input.host = "Art-Net";
  p.timecode_sources = {ltc, input};
  return p;
}

// SetUp opens the window through its opener and returns only once its tabs can be clicked. The
// tests then read the page with eval(), send real keys with key(), and compare both with the
// store.
class SettingsPage : public window_tests::DesktopWindows<> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    WindowContents contents;
    // One scan is shared by every render: the content lambda keeps its own copy of the pointer.
    auto interfaces = std::make_shared<settings::InterfaceScan>(
        settings::InterfaceScan{.pool = &pool_, .list = platform::ipv4_interfaces});
    contents.set(WindowKind::settings, [this, interfaces](const WindowProps& p) {
      return probe(ProbeProps{p.store, page_, interfaces});
    });
    make_host(std::move(contents), window_tests::settings_with_dark_mode(true));
    // Set before the window opens, so its first render already has the devices, output and
    // timecode sources.
    store_->project.set(show());
    // The id is that of the first timecode source in show(), which ties this 25 fps clock to the
    // source that the Start button runs.
    const std::vector<timecode::ClockSpec> clocks{{"tc1", model::FrameRate::Fps25, {}}};
    registries_->clocks.sync(clocks);
    runtime::spawn(display::ui_context().get_executor(), [this](std::stop_token) {
      return open_settings(WindowContext{host_, {}});
    });
    // Two waits are needed: the window can be found by its title before its page has drawn any
    // tab. Until a page exists eval() gives null, which is not equal to true, so the polling goes
    // on.
    ASSERT_TRUE(display::pump_until([&] { return !window_ids().empty(); }));
    ASSERT_TRUE(display::pump_until(
        [&] { return eval("return !!document.querySelector('.tab-btn');") == true; }));
    eval(testing::kTwoFrames);
  }
  // The host goes first, while pool_ and page_ still exist, because members are destroyed only
  // after TearDown.
  void TearDown() override { host_.reset(); }

  // Runs the body as a script in the page and pumps until its answer is there. Null stands for a
  // page that is gone, a task without a result, a failed script and a script that returned null,
  // so callers compare with the exact value they expect.
  json eval(const std::string& body) {
    auto page = page_->lock();
    if (!page) return nullptr;
    auto r = display::await_task(page->eval_await(body));
    if (!r || !*r) return nullptr;
    return **r;
  }
  // Empty output means no such window. The `$` ties the match to the end of the title.
  std::string window_ids() {
    return display::run("xdotool search --name 'Quorvelle - Settings$' 2>/dev/null");
  }
  // xdotool's keys go to whichever window has the focus, so call this before key(). The timeout
  // bounds the --sync wait, and the page itself is then asked whether it has the focus.
  void activate() {
    display::run(
        "timeout 30 xdotool search --name 'Quorvelle - Settings$' windowactivate --sync "
        "2>/dev/null");
    EXPECT_TRUE(display::pump_until([&] { return eval("return document.hasFocus();") == true; }));
  }
  // Each test waits for the keys' effect itself.
  void key(const std::string& keys) { display::run("xdotool key --delay 60 " + keys); }
  void tab(const std::string& title) {
    // Dumped as JSON, the title becomes a quoted script string and can be pasted into both scripts
    // below.
    const std::string quoted = json(title).dump();
    eval("for (const b of document.querySelectorAll('.tab-btn')) if (b.textContent === " + quoted +
         ") b.click();");
    EXPECT_TRUE(display::pump_until([&] {
      return eval("return document.querySelector('.tab-btn.active')?.textContent === " + quoted +
                  ";") == true;
    })) << title;
  }
  // On the screen, in the theme the settings ask for.
  void drawn() {
    testing::wait_drawn([this](const std::string& body) { return eval(body); },
                        store_->settings.peek().dark_mode);
  }
  // Dark comes first and light last, so the window is left in the light theme, with this tab open,
  // for whatever the test does next. For "outputs" the files are settings_outputs_dark and
  // settings_outputs_light.
  void pictures(const std::string& title, const std::string& name) {
    for (bool dark : {true, false}) {
      store_->settings.update([dark](project::Settings& s) { s.dark_mode = dark; });
      tab(title);
      drawn();
      display::screenshot("settings_" + name + (dark ? "_dark" : "_light"));
    }
  }

  // The interface scan points here with a plain pointer, so the pool has to outlive the windows
  // using it.
  runtime::BlockingPool pool_{1};
  std::shared_ptr<std::weak_ptr<core::PageHost>> page_ =
      std::make_shared<std::weak_ptr<core::PageHost>>();
};

// Control Devices is pictured last because the key presses that follow need that tab open.
TEST_F(SettingsPage, EscapeAndRemovalKeysAndPicturesOfEveryTab) {
  pictures("Outputs", "outputs");
  pictures("Timecode", "timecode");
  pictures("General", "general");
  pictures("Control Devices", "control_devices");

  activate();
  eval("document.querySelector('.dropdown-container button').click();");
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return !!document.querySelector('.dropdown-global');") == true; }));
  display::screenshot("settings_control_devices_dropdown_light");
  key("Escape");
  EXPECT_TRUE(display::pump_until(
      [&] { return eval("return !document.querySelector('.dropdown-global');") == true; }));
  // The same Escape must not also have reached the window.
  EXPECT_FALSE(window_ids().empty());

  // Takes the focus off any control, such as the dropdown button just used, so the next keys are
  // not handled by it.
  eval("document.activeElement && document.activeElement.blur();");
  key("ctrl+BackSpace");
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return !!document.querySelector('.alert-card');") == true; }));
  display::screenshot("settings_remove_device_light");
  key("Return");
  // Three devices less the confirmed one. The removal arrives through the window's own event loop,
  // hence the wait.
  ASSERT_TRUE(
      display::pump_until([&] { return store_->project.peek().control_devices.size() == 2; }));
  EXPECT_EQ(store_->project.peek().control_devices[0].id, "d2");

  // With neither a dropdown nor a question open, Escape now closes the window.
  key("Escape");
  EXPECT_TRUE(display::pump_until([&] { return window_ids().empty(); }));
}

// Typed into the real page, a password no browser can send stays unsaved
// and the field says why, in the theme's red under it.
TEST_F(SettingsPage, APasswordNoBrowserCanSendIsRefusedUnderTheField) {
  tab("General");
  eval(
      "const f = document.querySelector('input[type=password]');"
      "f.scrollIntoView({block: 'center'}); f.focus(); f.value = 'p\\u00e4ss';"
      "f.dispatchEvent(new Event('input', {bubbles: true}));");
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return !!document.querySelector('.field-refusal');") == true; }));
  drawn();
  display::screenshot("settings_general_password_refused");
  EXPECT_EQ(eval("return document.querySelector('.field-refusal').textContent;"),
            "A browser cannot send \u201c\xc3\xa4\u201d in a password: use only A-Z, a-z, "
            "0-9, punctuation and spaces. Not saved.");
  EXPECT_EQ(store_->settings.peek().remote_password, "");
}

TEST_F(SettingsPage, TestStartRunsTheTimecodePosition) {
  tab("Timecode");
  // Finds the label by its text and reads the element after it; the result is null if there is no
  // such row.
  const std::string position =
      "for (const l of document.querySelectorAll('.grid-2-stretch .label'))"
      "  if (l.textContent === 'Position') return l.nextElementSibling.textContent;"
      "return null;";
  ASSERT_EQ(eval(position), "--:--:--:--");
  eval(
      "for (const b of document.querySelectorAll('button'))"
      "  if (b.textContent === 'Start') b.click();");
  // A null from eval() would also end this wait, which is why both readings are checked to be
  // strings further down.
  ASSERT_TRUE(display::pump_until([&] { return eval(position) != "--:--:--:--"; }));
  drawn();
  const json first = eval(position);
  display::screenshot("settings_timecode_running_1");
  EXPECT_TRUE(display::pump_until([&] { return eval(position) != first; }));
  drawn();
  const json second = eval(position);
  display::screenshot("settings_timecode_running_2");
  ASSERT_TRUE(first.is_string() && second.is_string());
  // Comparing as text is enough because the fields have a fixed width with leading zeros:
  // "00:00:01:05" sorts before "00:00:02:00".
  EXPECT_LT(first.get<std::string>(), second.get<std::string>());
  // The first six characters are the hours and minutes, so the run began at zero and not at some
  // other time of day.
  EXPECT_EQ(first.get<std::string>().substr(0, 6), "00:00:");

  eval(
      "for (const b of document.querySelectorAll('button'))"
      "  if (b.textContent === 'Stop') b.click();");
  // Stopping brings back the placeholder instead of leaving the last position standing.
  EXPECT_TRUE(display::pump_until([&] { return eval(position) == "--:--:--:--"; }));
}

}  // namespace
}  // namespace qv::ui::windows::settings_desktop
