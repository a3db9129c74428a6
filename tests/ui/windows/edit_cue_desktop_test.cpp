// The cue editor in a real WebKitGTK window under Xvfb and openbox, opened
// by its opener through the shell's window backend, driven with xdotool:
// typing a name, Delete then Return, Ctrl+T, the window manager's close
// while a busy dialog shows, and Escape over a list and a context menu.
// Pictures of the editor in both themes with an audio track selected go
// under <build>/screenshots.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dsp/audio_analysis.h"
#include "mixer/track_entry.h"
#include "platform/shell/display.h"
#include "runtime/task.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/core/renderer.h"
#include "ui/windows/edit_cue/edit_cue_state.h"
#include "ui/windows/edit_cue/edit_cue_window.h"
#include "ui/windows/page_drawn.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/waveform_playhead_probe.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

class EditorServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

model::Project show() {
  model::Project p;
  for (int i = 0; i < 3; ++i) {
    model::Cue cue;
    cue.id = "c" + std::to_string(i);
    cue.name = "Cue " + std::to_string(i);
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
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->samplerate = 48000;
  audio.sourceinfo->frames = 48000 * 95;
  model::GoTrack go;
  go.mode = model::GoMode::StopAllCuesBefore;
  go.target = "c1";
  p.cues[1].tracks = {track("ta", "Overture", audio), track("tc", "Lights", model::ControlTrack{}),
                      track("tg", "Stop before", go)};
  return p;
}

class EditCuePage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<EditorServer>(), std::move(place));
    store_->project.set(show());
    store_->settings.update([](project::Settings& s) { s.dark_mode = true; });
    playback_ = std::make_shared<state::GlobalRowPlayback>(store_);
    auto services = std::make_shared<const WindowServices>(WindowServices{
        .go_links = [this] { return state::GoLinks(control_, *playback_, clocks_); },
        .playback = &control_,
        .dialogs = nullptr,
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
    open_editor();
  }
  // The second cue in the editor, once its page shows the name field.
  void open_editor() {
    editor_.reset();
    runtime::spawn(display::ui_context().get_executor(), [this](std::stop_token) {
      return edit_cue(WindowContext{host_, {}}, 1);
    });
    ASSERT_TRUE(display::pump_until([&] { return editor_ && !window_ids("Edit Cue$").empty(); }));
    ASSERT_TRUE(display::pump_until(
        [&] { return eval("return !!document.querySelector('input.fill');") == true; }));
    eval(testing::kTwoFrames);
  }
  void TearDown() override { host_.reset(); }

  json eval(const std::string& body) {
    auto page = editor_ ? editor_->page.lock() : nullptr;
    if (!page) return nullptr;
    auto r = display::await_task(page->eval_await(body));
    if (!r || !*r) return nullptr;
    return **r;
  }
  std::string window_ids(const std::string& name) {
    return display::run("xdotool search --name 'Quorvelle - " + name + "' 2>/dev/null");
  }
  void activate_editor() {
    display::run(
        "timeout 30 xdotool search --name 'Quorvelle - Edit Cue$' windowactivate --sync "
        "2>/dev/null");
    EXPECT_TRUE(display::pump_until([&] { return eval("return document.hasFocus();") == true; }));
  }
  // Each test waits for the keys' effect itself.
  void key(const std::string& keys) { display::run("xdotool key --delay 60 " + keys); }
  const model::Cue& cue() const { return store_->project.peek().cues[1]; }
  // The page has the size once its body has the size's class.
  void set_ui_size(model::UiSize size) {
    store_->settings.update([size](project::Settings& s) { s.ui_size = size; });
    const bool small = size == model::UiSize::Small, tiny = size == model::UiSize::Tiny;
    EXPECT_TRUE(display::pump_until([&] {
      return eval(std::string("const c = document.body.classList; return c.contains('ui-small') "
                              "=== ") +
                  (small ? "true" : "false") +
                  " && c.contains('ui-tiny') === " + (tiny ? "true" : "false") + ";") == true;
    }));
  }
  // On the screen, in the theme the settings ask for.
  void drawn() {
    testing::wait_drawn([this](const std::string& body) { return eval(body); },
                        store_->settings.peek().dark_mode);
  }

  core::Renderer renderer_{display::ui_context().get_executor()};
  ShellWindowBackend backend_{renderer_};
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<state::GlobalRowPlayback> playback_;
  timecode::ClockRegistry clocks_;
  state::testing::RecordingControl control_;
  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<EditCueState> editor_;
};

TEST_F(EditCuePage, TypedNameDeleteReturnCtrlTAndAHeldClose) {
  // Pictures with the audio track selected, in both themes, once drawn.
  drawn();
  display::screenshot("edit_cue_dark");
  store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
  drawn();
  display::screenshot("edit_cue_light");

  activate_editor();
  eval("const f = document.querySelector('input.fill'); f.focus(); f.select();");
  display::run("xdotool type --delay 60 'Overture and beginners'");
  ASSERT_TRUE(display::pump_until([&] { return cue().name == "Overture and beginners"; }))
      << cue().name;

  eval("document.activeElement.blur();");
  key("Delete");
  ASSERT_TRUE(display::pump_until([&] { return editor_->alerts->view.peek().visible; }));
  key("Return");
  ASSERT_TRUE(display::pump_until([&] { return cue().tracks.size() == 2; }));
  EXPECT_EQ(cue().tracks[0].id, "tc");

  key("ctrl+t");
  EXPECT_TRUE(display::pump_until([&] { return !window_ids("Edit cue text").empty(); }));

  // The window manager's close (openbox: Alt+F4) waits while a dialog shows.
  editor_->alerts->show_busy("Bouncing", std::nullopt);
  display::pump_for(300ms);
  activate_editor();
  key("alt+F4");
  display::pump_for(500ms);
  EXPECT_FALSE(window_ids("Edit Cue$").empty());
  editor_->alerts->hide();
  display::pump_for(200ms);
  activate_editor();
  key("alt+F4");
  EXPECT_TRUE(display::pump_until([&] { return window_ids("Edit Cue$").empty(); }));
}

// The multitrack dialog over the editor, for a person to check: a new cue
// with its name field, then tracks for the edited cue; the files on the
// project's outputs, a long stem among them.
TEST_F(EditCuePage, TheMultitrackDialogForANewCueAndForTheEditedCue) {
  store_->project.update([](model::Project& p) {
    for (const char* name : {"Main PA", "Monitors", "Delay speakers under the balcony"}) {
      model::Output o;
      o.id = std::string("o-") + name;
      o.name = name;
      p.outputs.push_back(o);
    }
  });
  const std::vector<std::filesystem::path> files = {
      "/music/Overture - drums.wav", "/music/Overture - bass.wav",
      "/music/Overture - strings and woodwinds, second desk, rehearsal mix.flac"};
  struct Shown {
    std::optional<std::string> target;
    const char* title;
    const char* picture;
  };
  for (const Shown& shown : {Shown{std::nullopt, "Add multitrack cue", "multitrack_dialog_new_cue"},
                             Shown{"c1", "Add multitrack", "multitrack_dialog_tracks"}}) {
    editor_->imports->multitrack_target_cue.set(shown.target);
    editor_->imports->multitrack_files.set(files);
    ASSERT_TRUE(display::pump_until([&] {
      return eval(
                 "const t = document.querySelector('.import-card .alert-title');"
                 " return t ? t.textContent : null;") == shown.title;
    })) << shown.title;
    EXPECT_EQ(eval("return document.querySelectorAll('.import-card .import-row').length;"), 3);
    // The name field only for a new cue.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.import-card *')].some("
                   "(e) => !e.childElementCount && e.textContent.trim() === 'Name:');"),
              !shown.target);
    drawn();
    display::screenshot(shown.picture);
    editor_->imports->close_multitrack();
    ASSERT_TRUE(display::pump_until(
        [&] { return eval("return document.querySelector('.import-card') === null;") == true; }));
  }
}

// At the editor's minimum size, with the audio track selected, every text of
// the selected track's pane shows whole in each UI size: no label, button or
// choice is cut short, no field is too narrow for its text or placeholder
// and nothing sticks out of the pane sideways.
TEST_F(EditCuePage, TheAudioPaneShowsEveryTextWholeAtTheMinimumSize) {
  ASSERT_EQ(eval("return [window.innerWidth, window.innerHeight];"), json::array({1024, 640}));
  const std::string cut_texts = R"(
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const pane = document.querySelector('.track-pane');
    if (!pane || !pane.querySelector('.audio-track-grid')) return ['no audio pane'];
    const box = pane.getBoundingClientRect();
    const ctx = document.createElement('canvas').getContext('2d');
    const cut = [];
    for (const el of pane.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const name = (el.value || el.placeholder || el.textContent || el.tagName).trim();
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) cut.push('outside: ' + name);
      if (el.tagName === 'INPUT') {
        const text = el.value || el.placeholder;
        if (!text) continue;
        const cs = getComputedStyle(el);
        ctx.font = cs.font;
        const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
        if (ctx.measureText(text).width > room + 0.5) cut.push('field: ' + text);
      } else if (el.childElementCount === 0 && el.textContent.trim() &&
                 el.scrollWidth > el.clientWidth + 0.5) {
        cut.push('text: ' + name);
      }
    }
    return cut;)";
  for (model::UiSize size : {model::UiSize::Normal, model::UiSize::Small, model::UiSize::Tiny}) {
    set_ui_size(size);
    EXPECT_EQ(eval(cut_texts), json::array()) << static_cast<int>(size);
  }
  set_ui_size(model::UiSize::Normal);
  drawn();
  display::screenshot("edit_cue_audio_pane_minimum");
}

// At the editor's minimum size, in each UI size and again after the size
// changed under it, a path longer than its field shows its end, the file
// name whole; and the pane, taller than its room, scrolls by a bar that
// takes room of its own (not an overlay seen only while scrolling) and
// brings the Loudness row whole into view. A picture of each size.
TEST_F(EditCuePage, ALongPathShowsItsFileNameAndThePaneScrollsInEveryUiSize) {
  const std::string file = "Overture and beginners.wav";
  const std::string path = "/home/operator/Shows/Spring gala 2027/Act one/Audio/" + file;
  store_->project.update([&](model::Project& p) { p.cues[1].tracks[0].audio()->path = path; });
  const std::string pane = "const pane = document.querySelector('.track-pane > .content');";
  const std::string path_shown = std::string(testing::kTwoFrames) + pane +
                                 "const f = [...pane.querySelectorAll('input')].find("
                                 "(i) => i.value === " +
                                 json(path).dump() + R"();
    if (!f) return ['no path field'];
    const cs = getComputedStyle(f);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = cs.font;
    const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const out = [];
    if (f.scrollLeft + f.clientWidth < f.scrollWidth - 1)
      out.push('end hidden: ' + [f.scrollLeft, f.clientWidth, f.scrollWidth]);
    const name = ctx.measureText()" +
                                 json(file).dump() +
                                 R"().width;
    if (name > room + 0.5) out.push('file name ' + name + ' px in ' + room + ' px');
    return out;)";
  const std::string loudness_reached = pane + R"(
    const out = [];
    const cs = getComputedStyle(pane);
    const bar = pane.offsetWidth - pane.clientWidth - parseFloat(cs.borderLeftWidth) -
                parseFloat(cs.borderRightWidth);
    if (bar < 8) out.push('scroll bar ' + bar + ' px wide');
    if (pane.scrollHeight <= pane.clientHeight) out.push('the pane fits: nothing to check');
    const label = [...pane.querySelectorAll('.label')].find((l) => l.textContent === 'Loudness');
    if (!label) return ['no Loudness label'];
    const row = label.nextElementSibling;
    row.scrollIntoView({block: 'nearest'});
    await new Promise((r) => requestAnimationFrame(r));
    const top = pane.getBoundingClientRect().top + pane.clientTop;
    for (const el of [label, row]) {
      const r = el.getBoundingClientRect();
      if (r.top < top - 0.5 || r.bottom > top + pane.clientHeight + 0.5)
        out.push('cut: ' + el.textContent + ' ' + [r.top, r.bottom, top, pane.clientHeight]);
    }
    pane.scrollTop = 0;
    return out;)";
  struct Size {
    model::UiSize size;
    const char* picture;
  };
  for (const Size& s :
       {Size{model::UiSize::Normal, "edit_cue_minimum_normal"},
        Size{model::UiSize::Small, "edit_cue_minimum_small"},
        Size{model::UiSize::Tiny, "edit_cue_minimum_tiny"}, Size{model::UiSize::Normal, nullptr}}) {
    set_ui_size(s.size);
    EXPECT_EQ(eval(path_shown), json::array()) << static_cast<int>(s.size);
    if (s.picture) {
      drawn();
      display::screenshot(s.picture);
    }
    EXPECT_EQ(eval(loudness_reached), json::array()) << static_cast<int>(s.size);
  }
  store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
  drawn();
  display::screenshot("edit_cue_minimum_normal_light");
}

// A playing track's playhead and played colour move by the page's own frame
// loop, with nothing sent from here meanwhile.
TEST_F(EditCuePage, APlayingTracksPlayheadMovesWithNoPatch) {
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  store_->cue_manager.update([&](playback::CueManager& registry) {
    auto entry = std::make_shared<mixer::AudioTrackEntry>();
    entry->source_frames = 48000ull * 95;
    registry.cues["c1"].tracks.emplace(
        "ta",
        playback::TrackEntry::make_audio(entry, {}, model::Duration(20, 0), {}, now_ms - 5000));
    registry.tracks["ta"] = "c1";
  });
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return !!document.querySelector('.waveform.playing');") == true; }));
  testing::expect_playhead_moved_alone(eval(std::string(testing::kPlayheadProbe)));
  display::screenshot("waveform_playing");
}

// A real 10 s file analysed, with trims, fades, three automation points and
// two markers: pictures in both themes with the Ctrl read-out, a drag of the
// trim-start handle with the pointer, the strip drawn as the drawing over
// its scrollbar alone, and then Escape: a list takes it, over the strip's
// context menu it closes the window, and a quick double press over a list
// closes both; the drag stays.
TEST_F(EditCuePage, WaveformOfARealFileATrimDragAndEscape) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv_wf_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "tone.wav";
  display::run("sox -n -r 48000 -c 2 '" + wav.string() +
               "' synth 10 sine 220 tremolo 0.7 60 fade q 0.5 10 2 2>/dev/null");
  ASSERT_TRUE(std::filesystem::exists(wav)) << "sox made no file";
  auto analysed = dsp::analyze(wav, dsp::Loudness::measure, dsp::Waveform::build, -60.0);
  ASSERT_TRUE(analysed && analysed->info && analysed->waveform);
  store_->project.update([&](model::Project& p) {
    auto& a = *p.cues[1].tracks[0].audio();
    a.path = wav.string();
    a.sourceinfo = analysed->info;
    a.waveform = analysed->waveform;
    a.start = model::Duration(1, 0);
    a.end = model::Duration(9, 0);
    a.fadein = model::Duration(1, 500'000'000);
    a.fadeout = model::Duration(2, 0);
    a.envelope.points = {{2.5f, 0.0f}, {5.0f, -12.0f}, {7.0f, 4.5f}};
    a.markers = {{.id = 1, .position = model::Duration(3, 0)},
                 {.id = 12, .position = model::Duration(6, 250'000'000)}};
  });
  ASSERT_TRUE(display::pump_until([&] {
    return eval("return !!document.querySelector('circle[data-grip=\"trim-start\"]');") == true;
  }));
  display::pump_for(300ms);

  // The drawing area's place in the window, and the window's on the screen.
  const json area = eval(
      "const r = document.querySelector('.waveform-content').getBoundingClientRect();"
      "return [r.left, r.top, r.width, r.height];");
  ASSERT_TRUE(area.is_array()) << area.dump();
  const std::string win = window_ids("Edit Cue$");
  const std::string id = win.substr(0, win.find('\n'));
  activate_editor();
  const double left = area[0].get<double>(), top = area[1].get<double>();
  const double width = area[2].get<double>(), height = area[3].get<double>();
  auto move_to = [&](double x, double y) {
    display::run("xdotool mousemove --window " + id + " " + std::to_string(static_cast<int>(x)) +
                 " " + std::to_string(static_cast<int>(y)));
    display::pump_for(150ms);
  };

  // The read-out while Ctrl is held over the middle of the file.
  move_to(left + width * 0.55, top + height / 2);
  display::run("xdotool keydown ctrl");
  display::pump_for(100ms);
  move_to(left + width * 0.55 + 1, top + height / 2);
  display::pump_for(400ms);
  display::screenshot("waveform_dark");
  store_->settings.update([](project::Settings& s) { s.dark_mode = false; });
  drawn();
  display::screenshot("waveform_light");
  display::run("xdotool keyup ctrl");
  display::pump_for(200ms);

  // Drag the trim-start handle (at 1 s, near the bottom) to 30 % of the view.
  const json handle = eval(
      "const r = document.querySelector('circle[data-grip=\"trim-start\"]')"
      ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  ASSERT_TRUE(handle.is_array()) << handle.dump();
  move_to(handle[0].get<double>(), handle[1].get<double>());
  display::run("xdotool mousedown 1");
  display::pump_for(150ms);
  const int target_x = static_cast<int>(left + width * 0.3);
  move_to(target_x - 20, handle[1].get<double>());
  move_to(target_x, handle[1].get<double>());
  display::run("xdotool mouseup 1");
  display::pump_for(300ms);
  const double seconds = cue().tracks[0].audio()->start.as_seconds_f64();
  const double expected = 10.0 * (target_x - left) / width;
  // Within two pixels: the pointer lands on whole pixels of the window, while
  // the view's left edge and width are the page's fractional layout.
  EXPECT_NEAR(seconds, expected, 2 * 10.0 / width) << "trim start " << seconds;

  // Nothing is drawn between the drawing and its scrollbar.
  EXPECT_EQ(
      eval(R"(
    const w = document.querySelector('.waveform');
    const r = w.getBoundingClientRect();
    const [c, b] = [...w.children].map((e) => e.getBoundingClientRect());
    const near = (x, y) => Math.abs(x - y) < 0.5;
    return [[...w.children].map((e) => e.className), Math.round(r.height),
            near(c.top, r.top) && near(c.bottom, b.top), near(b.bottom, r.bottom)];)"),
      json::array({json::array({"waveform-content", "wf-scrollbar-track"}), 140, true, true}));
  ASSERT_EQ(eval("return [window.innerWidth, window.innerHeight];"), json::array({1024, 640}));
  store_->settings.update([](project::Settings& s) { s.dark_mode = true; });
  drawn();
  display::screenshot("edit_cue_minimum_waveform", std::stoul(id));

  // A list open in the track pane takes Escape; the window stays.
  auto open_list = [&] {
    activate_editor();
    eval("document.querySelector('.track-pane .dropdown-container button').click();");
    ASSERT_TRUE(display::pump_until(
        [&] { return eval("return !!document.querySelector('.dropdown-global');") == true; }));
  };
  open_list();
  key("Escape");
  ASSERT_TRUE(display::pump_until(
      [&] { return eval("return !document.querySelector('.dropdown-global');") == true; }));
  display::pump_for(300ms);
  ASSERT_FALSE(window_ids("Edit Cue$").empty());

  // Over the strip's context menu Escape is the window's, and what was
  // edited stays.
  // Clicked again while no menu shows: a busy machine was seen to lose the
  // click after the list's Escape.
  const auto menu_open = [&] {
    return eval("return !!document.querySelector('.context-menu-popup');") == true;
  };
  for (int attempt = 0; attempt < 3 && !menu_open(); ++attempt) {
    move_to(left + width * 0.5, top + height / 2);
    display::run("xdotool click 3");
    display::pump_until(menu_open);
  }
  ASSERT_TRUE(menu_open());
  activate_editor();
  key("Escape");
  EXPECT_TRUE(display::pump_until([&] { return window_ids("Edit Cue$").empty(); }));
  EXPECT_EQ(cue().tracks[0].audio()->start.as_seconds_f64(), seconds);

  // Two at once over a list: the list, then the window.
  open_editor();
  open_list();
  display::run("xdotool key Escape Escape");
  EXPECT_TRUE(display::pump_until([&] { return window_ids("Edit Cue$").empty(); }));
  display::pump_for(300ms);
  EXPECT_EQ(cue().tracks[0].audio()->start.as_seconds_f64(), seconds);
  EXPECT_EQ(cue().tracks.size(), 3u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::ui::windows
