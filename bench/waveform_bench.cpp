// The waveform editor's redraw costs on a one-hour track (48 kHz and 96 kHz
// at 1024 frames per peak: 168 750 and 337 500 peaks), H = 140, scrolled to
// the middle of the file:
//   BM_PeakPath       the outline text alone, at zoom 1 and 32, w = 1920 and
//                     800 (goal: <= 1 ms at zoom 1, <= 0.2 ms at zoom 32);
//   BM_ScrollRedraw   one scroll step: the editor renders, diffs and sends
//                     its patch to the headless page as JSON (goal <= 4 ms);
//   BM_PointDragStep  one drag step of a point among 200: store write,
//                     automation push, redraw (goal: well inside 16 ms).
// scripts/bench.sh sets BM_PeakPath beside numpy's maximum.reduceat with
// shortest-f32 formatting of the same slice.
//
//   build/release/bench/qv_waveform_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/row_playback.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "support/recording_control.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/waveform/waveform_editor.h"
#include "ui/windows/waveform/waveform_geometry.h"

namespace {

namespace core = qv::ui::core;
namespace state = qv::state;
namespace model = qv::model;
namespace asio = qv::runtime::asio;
namespace reactive = qv::reactive;
namespace wf = qv::ui::windows::waveform;

// One hour divides into whole peaks at both rates (3600 * 48000 / 1024 = 168750), so the integer
// division in hour_of_peaks drops nothing.
constexpr std::uint64_t kHourSeconds = 3600;

// The seed is fixed, so each call yields the same noise and timings from different runs can be
// compared.
model::WaveformResult hour_of_peaks(std::uint32_t rate_hz) {
  model::WaveformResult w;
  w.sample_rate_hz = rate_hz;
  w.peaks.resize(kHourSeconds * rate_hz / 1024);
  std::uint32_t s = 1;
  for (float& v : w.peaks) {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits of s fit a float exactly, so v stays in [0, 1) and cannot round up to 1. The
    // first s is 1664525 + 1013904223 = 1015568748, which gives 3967065 / 16777216, about 0.236.
    v = static_cast<float>(s >> 8) / static_cast<float>(1u << 24);
  }
  return w;
}

void BM_PeakPath(benchmark::State& st) {
  const auto rate = static_cast<std::uint32_t>(st.range(0));
  const double zoom = static_cast<double>(st.range(1));
  const auto width = static_cast<std::uint32_t>(st.range(2));
  const auto peaks = hour_of_peaks(rate);
  const double cw = wf::content_width(zoom, width);
  const double scroll = wf::max_scroll(cw, width) / 2;
  // Peaks, content width and scroll are worked out before the loop, so a pass times peak_path
  // alone. DoNotOptimize keeps the unused result from being dropped.
  for (auto _ : st) benchmark::DoNotOptimize(wf::peak_path(peaks, cw, width, 140.0f, scroll));
}
// Two values in each list make eight runs. The order of the lists has to match range(0), range(1)
// and range(2) above.
BENCHMARK(BM_PeakPath)
    ->ArgNames({"hz", "zoom", "width"})
    ->ArgsProduct({{48000, 96000}, {1, 32}, {1920, 800}})
    ->Unit(benchmark::kMicrosecond);

// The store is created with a remote server; this one returns from serve at once, so no network
// work mixes with the timings.
class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

// Answers as if nothing were playing, with default times, so playback brings no change between two
// timed steps.
class NotPlaying final : public model::RowPlayback {
 public:
  bool cue_is_playing(std::string_view) const override { return false; }
  model::Duration cue_get_length_playing(std::string_view) const override { return {}; }
  model::Duration cue_get_elapsed(std::string_view) const override { return {}; }
  model::Duration cue_get_remaining(std::string_view) const override { return {}; }
  model::AnimationTiming cue_get_animation_timing(std::string_view) const override { return {}; }
  bool track_is_playing(std::string_view) const override { return false; }
  bool track_is_finished(std::string_view) const override { return false; }
  model::Duration track_time_until_start(std::string_view) const override { return {}; }
  model::Duration track_elapsed(std::string_view) const override { return {}; }
  model::Duration track_remaining(std::string_view) const override { return {}; }
  model::AnimationTiming track_timing(std::string_view) const override { return {}; }
  bool project_tag_satisfies(std::string_view, bool) const override { return true; }
  bool track_marker_unresolved(std::string_view) const override { return false; }
};

// The editor mounted on a headless page over a one-hour 48 kHz track with
// `points` automation points, 1920 x 122 px, zoom 1.
struct Editor {
  explicit Editor(std::size_t points) {
    // Settings load as defaults and saving does nothing, so the bench leaves the user's settings
    // alone.
    store = state::GlobalStore::create(std::make_shared<NoServer>(),
                                       state::SettingsPlace{[] { return qv::project::Settings{}; },
                                                            [](const qv::project::Settings&) {}});
    model::Project project;
    model::Cue cue;
    cue.id = "c";
    model::AudioTrack audio;
    audio.sourceinfo = model::AudioSourceInfo{};
    audio.sourceinfo->samplerate = 48000;
    audio.sourceinfo->frames = kHourSeconds * 48000;
    audio.waveform = hour_of_peaks(48000);
    for (std::size_t i = 0; i < points; ++i) {
      // Points sit in the middle of equal time slices, with levels cycling from -6 to 6. With 200
      // points, point 100 is at 3600 * 100.5 / 200 = 1809 s with level 100 % 13 - 6 = 3. The cast
      // comes before the subtraction because i % 13 is unsigned and would wrap below zero.
      audio.envelope.points.push_back(
          {static_cast<float>(kHourSeconds * (i + 0.5) / points), static_cast<float>(i % 13) - 6});
    }
    model::Track track;
    track.id = "t";
    track.kind = audio;
    cue.tracks.push_back(track);
    project.cues.push_back(cue);
    store->project.set(project);
    scope.provide<model::RowPlayback>(std::make_shared<NotPlaying>());
    root = renderer.mount(page,
                          qv::ui::windows::waveform_editor(qv::ui::windows::WaveformEditorProps{
                              .store = store,
                              .cue_id = "c",
                              .track_id = "t",
                              .control = &control,
                              .zoom = &zoom,
                              .scroll = &scroll,
                          }),
                          &scope);
    settle();
    // The size is reported by hand. The settle above has to come first, since it draws the element
    // that is looked up here.
    page->fire(*page->query_one(".waveform-content"), core::EventType::resize,
               core::ResizeEvent{1920, 122});
    settle();
  }
  void settle() {
    // An io_context that ran out of work is stopped, and poll would then return without running
    // newly posted handlers; restart clears that. The flush comes last so that it renders what the
    // handlers changed.
    io.restart();
    io.poll();
    renderer.flush();
  }

  // Declared before renderer, whose initialiser takes its executor.
  asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store;
  core::Scope scope;
  state::testing::RecordingControl control;
  reactive::Signal<double> zoom{1.0};
  reactive::Signal<double> scroll{0.0};
  // Declared last and so destroyed first, while the page, scope, control and signals handed to the
  // mounted tree still exist.
  std::unique_ptr<core::Root> root;
};

void BM_ScrollRedraw(benchmark::State& st) {
  Editor editor(20);
  editor.zoom.set(static_cast<double>(st.range(0)));
  // Draws the new zoom now, so that the first timed step does not pay for it.
  editor.settle();
  const double limit = wf::max_scroll(wf::content_width(editor.zoom.peek(), 1920), 1920);
  double at = limit / 2;
  for (auto _ : st) {
    // Steps by one from the middle to the limit, then starts at the middle again: with a limit of
    // 100, at goes 51, 52, up to 100, then 50.
    at = at + 1 > limit ? limit / 2 : at + 1;
    editor.scroll.set(at);
    editor.renderer.flush();
  }
}
BENCHMARK(BM_ScrollRedraw)->ArgName("zoom")->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_PointDragStep(benchmark::State& st) {
  Editor editor(200);
  const auto point = editor.page->query_one("circle[data-grip=\"point\"][data-index=\"100\"]");
  if (!point) {
    st.SkipWithError("no point drawn");
    return;
  }
  core::PointerEvent press;
  press.page_y = 60;
  editor.page->fire(*point, core::EventType::mousedown, press);
  // Lets the press take effect first, so the first timed move already continues a drag.
  editor.settle();
  double y = 60;
  for (auto _ : st) {
    // y climbs to 101 and then restarts at 20, so each move carries a different height from the
    // one before. No release is sent, so the drag goes on for the whole loop.
    y = y > 100 ? 20 : y + 1;
    nlohmann::json move{{"type", "mousemove"}, {"pageX", 960}, {"pageY", y}};
    for (std::size_t i = 0; i < 4; ++i) {
      // The move goes to whichever of the first four channels are open, so the bench need not know
      // which one the drag listens on.
      if (editor.page->channel_open(i)) editor.page->send_on_channel(i, move);
    }
    editor.settle();
  }
  // The total over all recorded pushes, not per step; zero would show that the moves never led to
  // an automation push.
  std::size_t pushed = 0;
  for (const auto& push : editor.control.automations()) pushed += push.automation.points.size();
  st.counters["pushed_points"] = static_cast<double>(pushed);
}
BENCHMARK(BM_PointDragStep)->Unit(benchmark::kMicrosecond);

}  // namespace
