// The Outputs tab in a real WebKitGTK window under Xvfb and openbox, with a
// private PulseAudio server behind the device volume: pictures of a plug-in
// bridge output and a PulseAudio output in both themes, and an xdotool drag
// of the Device Volume slider that moves the sink's volume as pactl reads it,
// the slider never jumping back while it is held.
#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/audio/audio_host.h"
#include "platform/pulse_server.h"
#include "platform/shell/display.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/core/renderer.h"
#include "ui/windows/settings/settings_window.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows::outputs_desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// Returns from serve at once, so the store gets its contents from the fixture and from the
// window's own edits.
class QuietServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// What the settings window needs, plus a slot through which the page gets back to the test. The
// comparison is of pointers, not of what they point to.
struct ProbeProps {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<const settings::DeviceVolumeAccess> access;
  std::shared_ptr<std::weak_ptr<core::PageHost>> page;
  bool operator==(const ProbeProps&) const = default;
};
// Wraps the settings window in a component because use_page works during a render. The slot holds
// a weak pointer, so the test does not keep a closed window's page alive.
core::VNode render_probe(const ProbeProps& props) {
  *props.page = core::use_page();
  return settings::settings_window(settings::SettingsWindowProps{
      .store = props.store, .interfaces = nullptr, .device_volume = props.access});
}
const core::FunctionComponent<ProbeProps> probe{"outputs_probe", render_probe};

// Serves as the bridge output's device and as the id in the store's bridge list; the two must
// match for the tab to find the device.
constexpr const char* kBridgeId = "6f1c2a4e-8b0d-4c3e-9a7f-1d2e3f4a5b6c";

// One output of each kind, with the values the pictures should show. The ids o1 and o2 double as
// element ids of the rows, and the PulseAudio device names the sink that the private server
// creates.
model::Project show() {
  model::Project p;
  model::Output bridge;
  bridge.id = "o1";
  bridge.name = "Stage plug-in";
  bridge.type = "VST Bridge";
  bridge.device = kBridgeId;
  bridge.device_rate = 48000;
  bridge.device_format = "F32";
  bridge.bridge_status = "Connected";
  bridge.errors = {.buffer = 1, .network = 0, .disk = 2};
  bridge.equalizer.bands.resize(1);
  model::Output pulse;
  pulse.id = "o2";
  pulse.name = "FOH";
  pulse.type = "PulseAudio";
  pulse.device = "pulse:qvtest";
  pulse.device_rate = 48000;
  pulse.device_format = "F32";
  pulse.volume = 0.5;
  pulse.backup = "o1";
  p.outputs = {bridge, pulse};
  p.settings.defaultoutput = "o2";
  return p;
}

class OutputsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    QV_REQUIRE_PULSE(server_);
    // A known start: the test waits for this 30% on the page and takes more than 30 as proof that
    // the sink moved.
    ASSERT_EQ(server_.pactl({"set-sink-volume", "qvtest", "30%"}), 0);
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<QuietServer>(), std::move(place));
    store_->project.set(show());
    // The lists are filled by hand with the ids that show() uses.
    store_->devices.set(state::DevicesByHost{
        {"PulseAudio",
         {output::AudioDevice{
             .id = "pulse:qvtest", .name = "Null Output", .detail = {}, .channels = 2}}}});
    store_->bridge_devices.set(
        {output::AudioDevice{.id = kBridgeId, .name = "Stage", .detail = {}, .channels = 2}});
    store_->settings.update([](project::Settings& s) { s.dark_mode = true; });
    access_ = settings::DeviceVolumeAccess::over_hosts(&pool_, hosts_);
    WindowContents contents;
    // The settings window gets the probe as its content, which is how page_ is filled.
    contents.set(WindowKind::settings, [this](const WindowProps& p) {
      return probe(ProbeProps{p.store, access_, page_});
    });
    host_ = std::make_shared<WindowHost>(store_, display::ui_context().get_executor(), backend_,
                                         std::move(contents));
    // The window opens in a task on the UI context, so nothing happens until the pumping below
    // runs it.
    runtime::spawn(display::ui_context().get_executor(), [this](std::stop_token) {
      return open_settings(WindowContext{host_, {}});
    });
    ASSERT_TRUE(display::pump_until([&] { return !window_ids().empty(); }));
    // The window can exist before its page has rendered. Until then eval gives null, which is not
    // equal to true, and the wait goes on.
    ASSERT_TRUE(display::pump_until(
        [&] { return eval("return !!document.querySelector('.grid-2-stretch');") == true; }));
    eval(kTwoFrames);
  }
  // The windows close first, while the store, pool and backend they use are still there.
  void TearDown() override { host_.reset(); }

  // Runs the text as the body of an async function, so it may use await and has to return its
  // result. A closed page or a failed script gives null.
  json eval(const std::string& body) {
    auto page = page_->lock();
    if (!page) return nullptr;
    auto r = display::await_task(page->eval_await(body));
    if (!r || !*r) return nullptr;
    return **r;
  }
  std::string window_ids() {
    // Prints one id per line and nothing while no such window exists. The dollar sign keeps out
    // longer titles with the same beginning.
    return display::run("xdotool search --name 'Quorvelle - Settings$' 2>/dev/null");
  }
  // Rows carry their output's id.
  void select(const std::string& id) {
    eval("document.getElementById('" + id + "').click();");
    display::pump_for(300ms);
  }
  // The Device Volume row's percentage, "" while absent.
  std::string percent() {
    // An empty cell means that the device has no volume; a missing cell gives a marker text
    // instead, so the two are not confused.
    const json text = eval(
        "const t = document.querySelector('.grid-2-stretch .width-60');"
        "return t ? t.textContent : null;");
    return text.is_string() ? text.get<std::string>() : "<none>";
  }
  int pactl_percent() {
    std::string out;
    server_.pactl({"get-sink-volume", "qvtest"}, &out);
    // The percentage follows the first slash, as in "26214 /  40% /": stoi skips the blanks and
    // stops at the percent sign. No slash gives -1.
    const auto slash = out.find('/');
    return slash == std::string::npos ? -1 : std::stoi(out.substr(slash + 1));
  }
  // Switches the theme through the store and waits for the page's class and two frames, so that
  // the picture shows the new colours. It leaves the light theme on.
  void pictures(const std::string& name) {
    for (bool dark : {true, false}) {
      store_->settings.update([dark](project::Settings& s) { s.dark_mode = dark; });
      const std::string theme = dark ? "dark" : "light";
      EXPECT_TRUE(display::pump_until([&] {
        return eval("return document.body.classList.contains('" + theme + "');") == true;
      }));
      eval(kTwoFrames);
      EXPECT_TRUE(display::painted());
      display::screenshot("settings_outputs_" + name + (dark ? "_dark" : "_light"));
    }
  }

  // The order of the members matters: the hosts take the server's address when they are built, and
  // the pool, declared after the hosts, ends its threads before them.
  test::PulseServer server_{{"sink_name=qvtest channels=2"}};
  platform::audio::Hosts hosts_{{.pulse_server = server_.address()}};
  runtime::BlockingPool pool_{2};
  std::shared_ptr<const settings::DeviceVolumeAccess> access_;
  core::Renderer renderer_{display::ui_context().get_executor()};
  ShellWindowBackend backend_{renderer_};
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<std::weak_ptr<core::PageHost>> page_ =
      std::make_shared<std::weak_ptr<core::PageHost>>();
  // The first callback runs ahead of a paint and the nested one in the following frame, so by then
  // the earlier state has been drawn.
  static constexpr const char* kTwoFrames =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
};

TEST_F(OutputsPage, PicturesAndADragOfTheDeviceVolume) {
  select("o1");
  EXPECT_EQ(percent(), "");  // a plug-in bridge has no device volume
  pictures("bridge");
  select("o2");
  // The volume is read on the pool, so the row is filled some time after the selection.
  ASSERT_TRUE(display::pump_until([&] { return percent() == "30%"; }))
      << percent() << " with the sink at " << pactl_percent() << "%";
  pictures("pulse");

  // The slider's thumb, and the window's place on the screen.
  const json slider = eval(
      "const label = [...document.querySelectorAll('.grid-2-stretch > div')]"
      "    .find((d) => d.textContent === 'Device Volume');"
      "const s = label.nextElementSibling.querySelector('input[type=range]');"
      "const r = s.getBoundingClientRect();"
      "return [r.left, r.top + r.height / 2, r.width, Number(s.dataset.percent || 0)];");
  // Without the label or the slider there is no array, and the test ends before it computes
  // coordinates.
  ASSERT_TRUE(slider.is_array()) << slider.dump();
  const double left = slider[0].get<double>(), y = slider[1].get<double>();
  const double width = slider[2].get<double>(), pct = slider[3].get<double>();
  const std::string win = window_ids();
  const std::string id = win.substr(0, win.find('\n'));
  // Waits until the window is active; the timeout keeps a missing activation from hanging the
  // test.
  display::run("timeout 30 xdotool windowactivate --sync " + id + " 2>/dev/null");
  auto move_to = [&](double x) {
    display::run("xdotool mousemove --window " + id + " " + std::to_string(static_cast<int>(x)) +
                 " " + std::to_string(static_cast<int>(y)));
    display::pump_for(120ms);
  };
  // The formula takes a thumb 22 px wide, whose centre runs from 11 px inside the left edge to 11
  // px inside the right one. With a width of 222 and 30 percent it lies 200 * 0.3 + 11 = 71 px
  // from the left.
  const double thumb = left + (width - 22) * pct / 100 + 11;
  move_to(thumb);
  display::run("xdotool mousedown 1");
  display::pump_for(150ms);
  int shown_before = 0;
  bool pactl_moved = false;
  for (int step = 1; step <= 10; ++step) {
    // Ten equal steps from the thumb to 80% of the slider's width; step 5 is half-way.
    move_to(thumb + (left + width * 0.8 - thumb) * step / 10);
    const std::string text = percent();
    ASSERT_FALSE(text.empty());
    const int shown = std::stoi(text);
    // The drag goes one way, so a smaller number means that an older volume read back from the
    // device replaced the one being dragged.
    EXPECT_GE(shown, shown_before) << "the slider jumped back at step " << step;
    shown_before = shown;
    // One reading above the start is enough to show that writes go out before the button is
    // released.
    if (pactl_percent() > 30) pactl_moved = true;
  }
  display::run("xdotool mouseup 1");
  // A busy machine may still be on the last moves.
  EXPECT_TRUE(display::pump_until([&] {
    // The digit check comes before stoi, which would throw on a text without a number.
    const std::string text = percent();
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::stoi(text) > 60;
  })) << percent();
  if (const std::string text = percent(); !text.empty() && std::isdigit(text[0]))
    shown_before = std::stoi(text);
  EXPECT_TRUE(pactl_moved) << "the sink did not follow while the slider was held";
  EXPECT_GT(shown_before, 60);
  // After the release the sink has to end at exactly the percentage shown, not at one of the
  // values passed on the way.
  ASSERT_TRUE(display::pump_until([&] { return pactl_percent() == shown_before; }))
      << pactl_percent() << " against " << shown_before;
}

}  // namespace
}  // namespace qv::ui::windows::outputs_desktop
