// The three track panes in the cue editor in a real WebKitGTK window under
// Xvfb and openbox: pictures of each pane in both themes under
// <build>/screenshots, and a volume slider dragged with xdotool, which must
// raise the volume steadily (the page keeps its own value while the range
// is held, so re-renders do not make the thumb jump back).
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/shell/display.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/core/renderer.h"
#include "ui/windows/edit_cue/edit_cue_state.h"
#include "ui/windows/edit_cue/edit_cue_window.h"
#include "ui/windows/page_drawn.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// Opens the cue editor as a real desktop window on a small show, photographs its panes and drags a
// slider with a real pointer. SetUp() fills a store, spawns the opening of the window and pumps
// the UI context until the editor has mounted and its slider exists. After that, scripts run in
// the page through eval(), pointer moves come from xdotool, and the outcome is read from the
// store. Nothing in the window advances unless the test pumps, so each outside action is followed
// by a pump or a wait. The server here does nothing and is there because the store is created with
// one.
class PanesServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

model::Project panes_show() {
  model::Project p;
  for (int i = 0; i < 3; ++i) {
    model::Cue cue;
    cue.id = "c" + std::to_string(i);
    cue.name = i == 0 ? "Walk-in" : "Cue " + std::to_string(i);
    cue.number = static_cast<std::uint32_t>(i + 1);
    p.cues.push_back(cue);
  }
  auto track = [](std::string id, std::string name, model::TrackKind kind) {
    model::Track t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.kind = std::move(kind);
    return t;
  };
  model::AudioTrack audio;
  audio.path = "/music/Overture.wav";
  audio.output = "main";
  // The drag computes where the thumb starts from this value, so the two have to change together.
  audio.volume = 0.25;
  audio.fadein = model::Duration(2, 0);
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->loudness = -18.2;
  audio.sourceinfo->truepeakdb = -3.1;
  audio.sourceinfo->samplerate = 48000;
  // 95 s at 48 kHz are 4,560,000 frames; at 6 bytes a frame plus a 44-byte WAV header that gives
  // the file size below.
  audio.sourceinfo->frames = 48000 * 95;
  audio.sourceinfo->channels = 2;
  audio.sourceinfo->bitdepth = 24;
  audio.sourceinfo->codec = "pcm_s24le";
  audio.sourceinfo->extension = "wav";
  audio.sourceinfo->filesize = 27'360'044;
  audio.sourceinfo->soundstart = model::Duration(0, 120'000'000);
  audio.sourceinfo->soundend = model::Duration(94, 800'000'000);
  model::ControlTrack control;
  // Must equal the id of the control device added below, just as the go track's target must equal
  // the timecode source's id.
  control.device = "ma3";
  control.command = model::Command{model::GrandMa{
      model::GrandMaCustomDuration{"Go+ Executor 201", "Off Executor 201", model::Duration(5, 0)}}};
  model::GoTrack go;
  go.mode = model::GoMode::TimecodeStart;
  go.target = "ltc";
  // 3600 s is one hour, which the end of the test expects to read as 01:00:00:00.
  go.startoverride = model::Duration(3600, 0);
  p.cues[1].tracks = {track("ta", "Overture", audio), track("tc", "Lights", control),
                      track("tg", "Timecode", go)};
  model::Output main;
  main.id = "main";
  main.name = "Main PA";
  p.outputs = {main};
  p.control_devices = {model::ControlDevice{
      .id = "ma3", .name = "grandMA3", .device_type = model::GrandMA3Config{}}};
  model::TimecodeSource ltc;
  ltc.id = "ltc";
  ltc.name = "LTC out";
  p.timecode_sources = {ltc};
  return p;
}

class TrackPanesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    // Loads default settings and drops every save, so switching themes here leaves the user's own
    // settings alone.
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<PanesServer>(), std::move(place));
    store_->project.set(panes_show());
    // pictures() takes its first picture as the dark one, so the theme has to be dark before it is
    // called.
    store_->settings.update([](project::Settings& s) { s.dark_mode = true; });
    playback_ = std::make_shared<state::GlobalRowPlayback>(store_);
    auto services = std::make_shared<const WindowServices>(WindowServices{
        .go_links = [this] { return state::GoLinks(control_, *playback_, clocks_); },
        .playback = &control_,
        .dialogs = nullptr,
        .pool = nullptr,
    });
    WindowContents contents;
    contents.set(WindowKind::edit_cue, [this, services](const WindowProps& p) {
      return edit_cue_window(EditCueProps{
          .store = p.store,
          .cue_index = p.cue_index,
          .cue_id = p.cue_id,
          .services = services,
          .mounted = [this](const std::shared_ptr<EditCueState>& s) { editor_ = s; },
      });
    });
    host_ = std::make_shared<WindowHost>(store_, display::ui_context().get_executor(), backend_,
                                         std::move(contents));
    // Spawned, not waited for: the pumping below is what lets the window open.
    runtime::spawn(display::ui_context().get_executor(), [this](std::stop_token) {
      return edit_cue(WindowContext{host_, {}}, 1);
    });
    // Both are needed: the callback shows that the editor has mounted, the search that the window
    // manager shows a window xdotool can drive.
    ASSERT_TRUE(display::pump_until([&] { return editor_ && !window_ids().empty(); }));
    // While the page cannot answer, eval() gives null, which is not equal to true, so this simply
    // keeps waiting.
    ASSERT_TRUE(display::pump_until([&] {
      return eval("return !!document.querySelector('.content-panel input[type=range]');") == true;
    }));
    eval(testing::kTwoFrames);
  }
  void TearDown() override { host_.reset(); }

  // Runs `body` as a function body in the page and pumps until it answers. Null stands for no
  // editor yet, a page already gone or a script without a result, so callers check the type before
  // using the value.
  json eval(const std::string& body) {
    auto page = editor_ ? editor_->page.lock() : nullptr;
    if (!page) return nullptr;
    auto r = display::await_task(page->eval_await(body));
    if (!r || !*r) return nullptr;
    return **r;
  }
  std::string window_ids() {
    // The $ ties the match to the end of the title; with no such window the result is empty.
    return display::run("xdotool search --name 'Quorvelle - Edit Cue$' 2>/dev/null");
  }
  // On the screen, in the theme the settings ask for.
  void drawn() {
    testing::wait_drawn([this](const std::string& body) { return eval(body); },
                        store_->settings.peek().dark_mode);
  }
  void pictures(const std::string& name) {
    // Waits for the theme to reach the screen before each picture, or the picture could still show
    // the previous one.
    drawn();
    display::screenshot(name + "_dark");
    store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
    drawn();
    display::screenshot(name + "_light");
    // Goes back to dark for the next call without waiting; that call's drawn() does the waiting.
    store_->settings.update([](project::Settings& s) { s.dark_mode = true; });
  }
  // Reads the project, not the slider, so a drag counts only once it has reached the store.
  double volume() const { return store_->project.peek().cues[1].tracks[0].audio()->volume; }

  // Declared before the backend, which keeps using it and so must be destroyed first.
  core::Renderer renderer_{display::ui_context().get_executor()};
  ShellWindowBackend backend_{renderer_};
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<state::GlobalRowPlayback> playback_;
  timecode::ClockRegistry clocks_;
  state::testing::RecordingControl control_;
  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<EditCueState> editor_;
};

TEST_F(TrackPanesPage, PicturesOfTheThreePanesAndASteadySliderDrag) {
  pictures("track_audio");

  // The thumb's centre on the screen: the window's content origin plus the
  // element's client rectangle.
  display::run(
      "timeout 30 xdotool search --name 'Quorvelle - Edit Cue$' windowactivate --sync 2>/dev/null");
  // The pointer events go to whatever is on top, so the window must be active before the drag.
  EXPECT_TRUE(display::pump_until([&] { return eval("return document.hasFocus();") == true; }));
  const json box = eval(
      "const s = document.querySelector('.content-panel input[type=range]');"
      "s.scrollIntoView({block: 'center'});"  // the pane scrolls; the slider sits low in it
      "const r = s.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  ASSERT_TRUE(box.is_array());
  const std::string geometry =
      display::run("xdotool search --name 'Quorvelle - Edit Cue$' getwindowgeometry --shell");
  // Reads one number from KEY=value lines: for "X=120" it skips the key and the equals sign, and
  // stoi stops at the line's end. A missing key gives 0.
  auto field = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
  };
  // The thumb's centre cannot reach the ends of the track: it travels from half a thumb inside the
  // left edge to half a thumb inside the right, a range of width minus 22.
  const double thumb = 22;
  const double left = box[0].get<double>();
  const double width = box[2].get<double>();
  const int y = field("Y") + static_cast<int>(box[1].get<double>() + box[3].get<double>() / 2);
  // Volume 0.25 puts the thumb at position 0.5 of a scale that ends at the
  // ceiling's position, sqrt(10^(2.1/20)).
  const double at = 0.5 / std::pow(10.0, 2.1 / 40);
  // With a 322-pixel slider, the centre lies 11 + 300 * 0.443, about 144 pixels, from its left
  // edge.
  const int x0 = field("X") + static_cast<int>(left + thumb / 2 + (width - thumb) * at);
  display::run("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y) +
               " mousedown 1");
  // Lets the press be handled before the first reading, so that `seen` starts from the held thumb.
  display::pump_for(200ms);
  std::vector<double> seen{volume()};
  // Twelve moves of 6 pixels take the pointer 72 pixels to the right. The pause after each gives
  // the page time to report the value and the editor time to redraw.
  for (int step = 1; step <= 12; ++step) {
    display::run("xdotool mousemove " + std::to_string(x0 + step * 6) + " " + std::to_string(y));
    display::pump_for(120ms);
    seen.push_back(volume());
  }
  display::run("xdotool mouseup 1");
  // A busy machine may still be on the last moves.
  EXPECT_TRUE(display::pump_until([&] { return volume() > 0.3; }));
  seen.push_back(volume());
  // Equal neighbours are allowed, since two readings may fall between updates; a smaller value
  // means that the thumb jumped back.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << i;
  EXPECT_GT(seen.back(), 0.3);
  // 2.1 dB is a gain of about 1.274; the tiny margin absorbs floating-point rounding.
  EXPECT_LE(seen.back(), std::pow(10.0, 2.1 / 20) + 1e-9);  // under the ceiling

  // Selects the track through the editor's state; the wait inside pictures() gives the new pane
  // time to be drawn.
  editor_->selected.set(1);
  pictures("track_control");
  editor_->selected.set(2);
  pictures("track_go");
  EXPECT_EQ(eval("return document.querySelector('.content-panel input.timecode-display').value;"),
            "01:00:00:00");
}

}  // namespace
}  // namespace qv::ui::windows
