// The EQ window's periodic work. Goals on a 2-core machine:
//   - one analyser pass of the 33 ms loop (two ticks on 4096 new samples
//     each, 96 bands and the path text): at most 1 ms, 3 % of the period;
//     its floor is a bare 4096-point fftwf_execute;
//   - the editor's curves at eight bands (nine paths of 161 points), which
//     every drag step recomputes: at most 0.5 ms;
//   - one drag step end to end in a real WebKitGTK page under Xvfb, with
//     eight bands on a track that plays on a Virtual device: from the page's
//     mousemove through the page-event bridge, the editor, the store write,
//     the push to the playing track and the re-render, to the curve's patch
//     in the page. p99 at most 16 ms, one display frame; the floor is a bare
//     echo from the same page to C++ and back. The analyser runs meanwhile,
//     its areas held for the drag (rta_per_s counts their drawings).
// Peers in scripts/bench.sh: numpy running the analyser's math and scipy's
// sosfreqz over the same 161 points (timeit).
//
//   xvfb-run -a build/release/bench/qv_eq_window_bench --benchmark_filter=WebKitGtk
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dsp/equalizer.h"
#include "fixtures.h"
#include "mixer/spsc_ring.h"
#include "platform/audio/virtual_host.h"
#include "platform/shell/page_window.h"
#include "playback/analyzer.h"
#include "runtime/glib_context.h"
#include "runtime/task.h"
#include "show/session.h"
#include "state/go_commands.h"
#include "ui/core/renderer.h"
#include "ui/widgets/eq_graph.h"
#include "ui/windows/eq/eq_window.h"
#include "ui/windows/window_root.h"
#include "ui_bench.h"

namespace {

using qv::model::BandKind;
using qv::model::CutType;

std::vector<float> tone(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
  }
  return samples;
}

void BM_AnalyserPass(benchmark::State& state) {
  auto post = qv::mixer::SpscRing::create(16384);
  auto pre = qv::mixer::SpscRing::create(16384);
  qv::playback::Analyzer post_analyzer(48000.0f);
  qv::playback::Analyzer pre_analyzer(48000.0f);
  const auto samples = tone(4096);
  for (auto _ : state) {
    state.PauseTiming();
    post->write(samples);
    pre->write(samples);
    state.ResumeTiming();
    std::string a = post_analyzer.tick(*post);
    std::string b = pre_analyzer.tick(*pre);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_AnalyserPass)->Unit(benchmark::kMicrosecond);

void BM_BareFft4096(benchmark::State& state) {
  fftwf_complex* data = fftwf_alloc_complex(4096);
  fftwf_plan plan = fftwf_plan_dft_1d(4096, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  const auto samples = tone(4096);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t k = 0; k < 4096; ++k) {
      data[k][0] = samples[k];
      data[k][1] = 0.0f;
    }
    state.ResumeTiming();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data[1][0]);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}
BENCHMARK(BM_BareFft4096)->Unit(benchmark::kMicrosecond);

void BM_EditorCurvesAtEightBands(benchmark::State& state) {
  qv::model::Equalizer eq;
  const BandKind kinds[] = {BandKind::LowCut,    BandKind::LowShelf, BandKind::Peak,
                            BandKind::Peak,      BandKind::Notch,    BandKind::Peak,
                            BandKind::HighShelf, BandKind::HighCut};
  for (int i = 0; i < 8; ++i) {
    eq.bands.push_back({kinds[i], 40.0f * std::pow(2.0f, static_cast<float>(i)), 4.0f, 1.0f, true,
                        CutType::LinkwitzRiley, 24});
  }
  constexpr float kWidth = 940.0f;
  constexpr float kHeight = 380.0f;
  auto path = [&](const qv::dsp::EqCoeffs& block) {
    return qv::ui::widgets::curve_path(
        [&block](float f) { return qv::ui::widgets::response_db(block, f); }, kWidth, kHeight);
  };
  for (auto _ : state) {
    std::vector<std::string> paths;
    paths.push_back(path(qv::dsp::coeffs(eq, qv::ui::widgets::kEqDisplayRateHz)));
    for (const auto& band : eq.bands) {
      qv::dsp::EqCoeffs block;
      qv::dsp::push_stages(band, block, qv::ui::widgets::kEqDisplayRateHz);
      paths.push_back(path(block));
    }
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_EditorCurvesAtEightBands)->Unit(benchmark::kMicrosecond);

// --- One drag step in WebKitGTK ----------------------------------------------

namespace shell = qv::platform::shell;
namespace windows = qv::ui::windows;
namespace reactive = qv::reactive;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kDragSteps = 200;
constexpr int kWarmUpSteps = 10;
constexpr std::size_t kDraggedBand = 3;  // the Peak at 1 kHz

class NoServer final : public qv::state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, qv::state::ServerLinks) override {}
};

struct NoBackend final : windows::WindowBackend {
  std::shared_ptr<windows::DesktopWindow> create(windows::WindowHost&,
                                                 windows::NewWindow) override {
    return nullptr;
  }
};

// Milliseconds since the epoch: the page's performance.timeOrigin +
// performance.now() counts on the same clock.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> values, std::size_t p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * p / 100)];
}

// The window's page as the renderer sees it, noting when each batch of
// patches leaves C++.
class StampedPage final : public qv::ui::core::PageHost {
 public:
  explicit StampedPage(std::shared_ptr<shell::PageLink> link) : link_(std::move(link)) {}
  void apply(const qv::ui::core::OpBatch& batch) override {
    last_batch = epoch_ms();
    ops += batch.ops.size();
    link_->apply(batch);
  }
  void set_event_sink(qv::ui::core::EventSink sink) override {
    link_->set_event_sink(std::move(sink));
  }
  void eval(std::string script) override { link_->eval(std::move(script)); }
  qv::runtime::Task<qv::ui::core::PageResult<json>> eval_await(std::string script,
                                                               std::stop_token stop) override {
    return link_->eval_await(std::move(script), stop);
  }
  qv::ui::core::ScriptChannel eval_channel(std::string script) override {
    return link_->eval_channel(std::move(script));
  }
  qv::runtime::Task<qv::ui::core::PageResult<qv::ui::core::Rect>> client_rect(
      qv::ui::core::NodeId node, std::stop_token stop) override {
    return link_->client_rect(node, stop);
  }
  qv::runtime::Task<qv::ui::core::PageResult<qv::ui::core::ScrollSize>> scroll_size(
      qv::ui::core::NodeId node, std::stop_token stop) override {
    return link_->scroll_size(node, stop);
  }
  qv::runtime::Task<qv::ui::core::PageResult<void>> focus(qv::ui::core::NodeId node,
                                                          std::stop_token stop) override {
    return link_->focus(node, stop);
  }

  double last_batch = 0.0;  // epoch ms
  std::size_t ops = 0;      // in every batch so far

 private:
  std::shared_ptr<shell::PageLink> link_;
};

// Installed once in the page. A drag step resolves with the mousemove's time
// and the time the total curve's outline changed, as epoch milliseconds; null
// when nothing changed within 5 s. An echo resolves when C++ answers it.
constexpr const char* kPageScript = R"js(
const at = (t) => performance.timeOrigin + t;
window.__qvDragStep = (x, y) => new Promise((resolve) => {
  const curve = document.querySelector("path.eq-curve");
  if (!curve) { resolve(null); return; }
  const before = curve.getAttribute("d");
  let t0 = 0;
  const observer = new MutationObserver(() => {
    const now = document.querySelector("path.eq-curve");
    if (!now || now.getAttribute("d") === before) return;
    const t1 = performance.now();
    observer.disconnect();
    clearTimeout(timer);
    resolve({ t0: at(t0), t1: at(t1) });
  });
  observer.observe(curve.parentNode,
                   { subtree: true, childList: true, attributes: true, attributeFilter: ["d"] });
  const timer = setTimeout(() => { observer.disconnect(); resolve(null); }, 5000);
  t0 = performance.now();
  window.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y }));
});
// The gaps between the page's animation frames while the steps run: a frame
// that takes long to paint shows as a long gap.
// And how often the analyser's areas were drawn meanwhile, as changes of
// their kept outline.
window.__qvFrameGaps = [];
window.__qvRtaDraws = { count: 0, since: 0 };
new MutationObserver(() => { if (window.__qvWatching) ++window.__qvRtaDraws.count; })
    .observe(document.getElementById("eq-rta"), { attributes: true, attributeFilter: ["d"] });
window.__qvWatchFrames = (on) => {
  window.__qvFrameGaps = [];
  window.__qvRtaDraws = { count: 0, since: performance.now() };
  let last = null;
  window.__qvWatching = on;
  const frame = (t) => {
    if (!window.__qvWatching) return;
    if (last !== null) window.__qvFrameGaps.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  if (on) requestAnimationFrame(frame);
};
window.__qvEchoStep = () => new Promise((resolve) => {
  const t0 = performance.now();
  window.__qvEchoBack = () => resolve({ t0: at(t0), t1: at(performance.now()) });
  window.__qvEcho({ type: "mousemove", pageX: 0, pageY: 0 });
});
)js";

// Ten minutes of pink noise on a track of eight bands, playing through a show
// session on a real-time Virtual device, and the track's EQ window mounted in
// a page window, its analyser tap installed. `error` says why it is not.
class DragScene {
 public:
  DragScene() { error = start(); }
  ~DragScene() {
    if (echo_reader) echo_reader->abort();
    root.reset();
    pump_for(100ms);
    if (started) {
      auto stopping = qv::runtime::spawn(ui.get_executor(),
                                         [this](std::stop_token) { return session->stop(); });
      qv::bench::iterate_until([&] { return stopping.is_finished(); }, 30s);
    }
    window.reset();
    pump_for(100ms);
  }
  DragScene(const DragScene&) = delete;
  DragScene& operator=(const DragScene&) = delete;

  // The page's answer to `body` (an async function's body); none when it
  // failed or took over 10 s.
  std::optional<json> ask(std::string body) {
    std::optional<json> answer;
    bool done = false;
    auto link = window->link();
    auto task = qv::runtime::spawn(ui.get_executor(),
                                   [&answer, &done, link, body = std::move(body)](
                                       std::stop_token stop) -> qv::runtime::Task<void> {
                                     auto got = co_await link->eval_await(body, stop);
                                     if (got) answer = std::move(*got);
                                     done = true;
                                   });
    if (!qv::bench::iterate_until([&] { return done; }, 10s)) {
      task.abort();
      qv::bench::iterate_until([&] { return done; }, 10s);
      return std::nullopt;
    }
    return answer;
  }

  static void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    qv::bench::iterate_until([&] { return std::chrono::steady_clock::now() >= end; }, 10s);
  }

  qv::runtime::GlibContext ui;
  std::shared_ptr<qv::state::GlobalStore> store;
  std::unique_ptr<qv::show::ShowSession> session;
  bool started = false;
  NoBackend backend;
  std::shared_ptr<windows::WindowHost> host;
  std::unique_ptr<shell::PageWindow> window;
  qv::ui::core::Renderer renderer{ui.get_executor()};
  std::shared_ptr<StampedPage> page;
  std::unique_ptr<qv::ui::core::Root> root;
  std::optional<qv::runtime::TaskHandle<void>> echo_reader;
  double echo_received = 0.0;  // epoch ms of the last echo's arrival in C++
  std::string error;

 private:
  std::string start() {
    if (!gtk_init_check(nullptr, nullptr)) return "no display";
    const auto noise = qv::bench::fixture(qv::bench::Fixture::wav_48k_24bit);
    if (noise.empty()) return "ffmpeg could not make the fixture";

    store = qv::state::GlobalStore::create(
        std::make_shared<NoServer>(),
        qv::state::SettingsPlace{[] { return qv::project::Settings{}; },
                                 [](const qv::project::Settings&) {}});
    qv::model::AudioTrack audio;
    audio.path = noise.string();
    audio.output = "main";
    audio.sourceinfo = qv::model::AudioSourceInfo{};
    audio.sourceinfo->channels = 2;
    audio.sourceinfo->samplerate = 48000;
    audio.sourceinfo->frames = std::uint64_t{qv::bench::kFixtureSeconds} * 48000;
    audio.sourceinfo->codec = "pcm_s24le";
    const qv::model::BandKind kinds[] = {
        qv::model::BandKind::LowCut,    qv::model::BandKind::LowShelf, qv::model::BandKind::Peak,
        qv::model::BandKind::Peak,      qv::model::BandKind::Notch,    qv::model::BandKind::Peak,
        qv::model::BandKind::HighShelf, qv::model::BandKind::HighCut};
    const float freqs[] = {40.0f, 120.0f, 400.0f, 1000.0f, 2500.0f, 4000.0f, 8000.0f, 16000.0f};
    for (std::size_t i = 0; i < 8; ++i) {
      audio.equalizer.bands.push_back(
          {.kind = kinds[i], .freq = freqs[i], .gain = i % 2 == 0 ? 3.0f : -3.0f, .q = 1.0f});
    }
    qv::model::Cue cue;
    cue.id = "cue";
    cue.name = "Noise";
    cue.tracks.push_back(qv::model::Track{});
    cue.tracks[0].id = "noise";
    cue.tracks[0].name = "Noise";
    cue.tracks[0].kind = audio;
    qv::model::Output main;
    main.id = "main";
    main.name = "Main";
    main.type = "Virtual";
    main.device = "virtual:stage";
    store->project.update([&](qv::model::Project& p) {
      p.outputs = {main};
      p.cues = {cue};
    });

    session = std::make_unique<qv::show::ShowSession>(
        store, ui.get_executor(), qv::show::SessionOptions{.hosts = {.use_pulse = false}});
    session->hosts().virtual_host().add_device(
        {.uid = "stage",
         .name = "Stage",
         .configs = {{2, 48000, 48000, qv::platform::audio::SampleType::f32, 64, 8192}},
         .pacing = qv::platform::audio::Pacing::real_time});
    auto starting =
        qv::runtime::spawn(ui.get_executor(), [this](std::stop_token) { return session->start(); });
    if (!qv::bench::iterate_until([&] { return starting.is_finished(); }, 30s)) {
      return "the show session never started";
    }
    started = true;
    qv::runtime::spawn(ui.get_executor(), [this](std::stop_token) {
      return qv::state::play_cue_safe(*store, session->go_links(), 0, std::nullopt, 0.0,
                                      qv::state::SelectNext::no);
    });
    if (!qv::bench::iterate_until(
            [&] { return store->cue_manager.peek().is_track_playing("noise"); }, 30s)) {
      return "the track never played";
    }

    windows::WindowContents contents;
    contents.set(windows::WindowKind::eq, [this](const windows::WindowProps& p) {
      return windows::eq_window(
          windows::EqWindowProps{p.store, *p.eq_target, &session->scheduler()});
    });
    host = std::make_shared<windows::WindowHost>(store, ui.get_executor(), backend,
                                                 std::move(contents));
    host->registries = session->registries();
    window = std::make_unique<shell::PageWindow>(
        shell::WindowOptions{.title = "Quorvelle - EQ - Noise",
                             .inner_size = {960, 480},
                             .min_size = {960, 480},
                             .position = shell::PhysicalPoint{20, 20}});
    bool ready = false;
    window->link()->on_ready([&ready] { ready = true; });
    window->load();
    if (!qv::bench::iterate_until([&] { return ready; }, 10s)) return "the page never loaded";
    const auto target = qv::state::EqTarget::track("cue", "noise");
    auto links = std::make_shared<const windows::WindowRootLinks>(windows::WindowRootLinks{
        .host = host,
        .context = std::make_shared<windows::WindowContext>(windows::WindowContext{host, {}}),
        .kind = windows::WindowKind::eq,
        .props =
            {.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr, .eq_target = target},
        .window = &window->window(),
        .centre_on = {},
    });
    page = std::make_shared<StampedPage>(window->link());
    root = renderer.mount(page, windows::window_root(windows::WindowRootProps{links}));
    if (!qv::bench::iterate_until(
            [&] {
              return window->window().is_visible() && session->scheduler().manager.rta.has_value();
            },
            10s)) {
      return "the window or its analyser tap never came";
    }
    pump_for(600ms);  // styled, laid out, the graph measured

    auto link = window->link();
    echo_reader =
        qv::runtime::spawn(ui.get_executor(),
                           [channel = link->eval_channel("window.__qvEcho = send;"), link,
                            this](std::stop_token stop) mutable -> qv::runtime::Task<void> {
                             for (;;) {
                               auto message = co_await channel.recv(stop);
                               if (!message) co_return;
                               echo_received = epoch_ms();
                               link->eval("window.__qvEchoBack();");
                             }
                           });
    if (!ask(std::string(kPageScript) + "return true;")) return "the page script failed";
    return {};
  }
};

// The centre of band n's handle in the page, pressed with the primary button
// so that the editor drags it.
std::optional<std::pair<double, double>> press_handle(DragScene& scene, std::size_t n) {
  const auto at =
      scene.ask("const c = document.querySelectorAll('circle.eq-handle')[" + std::to_string(n) +
                "]; if (!c) return null; const r = c.getBoundingClientRect();"
                " const x = r.x + r.width / 2, y = r.y + r.height / 2;"
                " c.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true,"
                " button: 0, clientX: x, clientY: y})); return [x, y];");
  if (!at || !at->is_array() || at->size() != 2) return std::nullopt;
  DragScene::pump_for(200ms);  // the editor measures the graph's place again
  return std::pair{(*at)[0].get<double>(), (*at)[1].get<double>()};
}

// CPU milliseconds used so far by this process (the UI thread's work, with
// WebKit's UI side taking in the page's repaints) and by its running child
// processes (WebKit's web process, which lays out and paints the page, and
// its network process), so a step's work shows apart from the waits a busy
// machine adds to its latency. The child processes' minor page faults grow
// with the area the page repaints, and the machine's load does not move them.
struct CpuUse {
  double ui_ms = 0.0;
  double web_ms = 0.0;
  double web_faults = 0.0;
};

CpuUse cpu_use() {
  CpuUse use;
  timespec own{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
  use.ui_ms = static_cast<double>(own.tv_sec) * 1e3 + static_cast<double>(own.tv_nsec) / 1e6;
  const long ticks_per_s = sysconf(_SC_CLK_TCK);
  const pid_t self = getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command's closing parenthesis: state, ppid, ...
    // minflt (the 8th), ... utime (the 12th) and stime (the 13th), in clock
    // ticks.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::vector<long long> fields;
    for (std::size_t at = close + 2; at < line.size() && fields.size() < 14;) {
      const auto end = std::min(line.find(' ', at), line.size());
      long long value = 0;
      std::from_chars(line.data() + at, line.data() + end, value);
      fields.push_back(value);
      at = end + 1;
    }
    if (fields.size() < 14 || fields[1] != self) continue;
    use.web_faults += static_cast<double>(fields[7]);
    use.web_ms +=
        static_cast<double>(fields[11] + fields[12]) * 1e3 / static_cast<double>(ticks_per_s);
  }
  return use;
}

// ui_cpu_ms_per_step, web_cpu_ms_per_step and web_faults_per_step since
// `from`.
void report_cpu(benchmark::State& state, const CpuUse& from, std::size_t steps) {
  const CpuUse to = cpu_use();
  state.counters["ui_cpu_ms_per_step"] = (to.ui_ms - from.ui_ms) / static_cast<double>(steps);
  state.counters["web_cpu_ms_per_step"] = (to.web_ms - from.web_ms) / static_cast<double>(steps);
  state.counters["web_faults_per_step"] =
      (to.web_faults - from.web_faults) / static_cast<double>(steps);
}

// One step's times, as epoch milliseconds: the page's clock counts whole
// milliseconds in WebKitGTK, C++'s does not.
struct Step {
  double page_start;  // the page's mousemove (or echo)
  double cpp;         // the store write (or the echo's arrival) in C++
  double sent;        // the batch of patches (or the answer) leaves C++
  double page_end;    // the curve patched (or the answer run) in the page
};

// p50_ms and p99_ms of the whole step; to_cpp_p50_ms and sent_p50_ms from
// the page's start to the store write and to the batch leaving C++.
void report(benchmark::State& state, const std::vector<Step>& steps) {
  std::vector<double> total, to_cpp, sent;
  for (const Step& s : steps) {
    total.push_back(s.page_end - s.page_start);
    to_cpp.push_back(s.cpp - s.page_start);
    sent.push_back(s.sent - s.page_start);
  }
  const double p50 = percentile(total, 50);
  state.SetIterationTime(p50 / 1000.0);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = percentile(total, 99);
  state.counters["to_cpp_p50_ms"] = percentile(to_cpp, 50);
  state.counters["sent_p50_ms"] = percentile(sent, 50);
  state.counters["steps"] = static_cast<double>(steps.size());
}

// frame_p50_ms and frame_p99_ms: the page's animation frame gaps since
// __qvWatchFrames(true), and how many there were; returns that count.
std::size_t report_frames(benchmark::State& state, DragScene& scene) {
  const auto gaps = scene.ask(
      "window.__qvWatching = false; window.__qvRtaDraws.until = performance.now();"
      " return window.__qvFrameGaps;");
  if (!gaps || !gaps->is_array() || gaps->empty()) return 0;
  std::vector<double> values;
  for (const auto& g : *gaps) values.push_back(g.get<double>());
  state.counters["frame_p50_ms"] = percentile(values, 50);
  state.counters["frame_p99_ms"] = percentile(values, 99);
  state.counters["frames"] = static_cast<double>(values.size());
  const auto rta = scene.ask(
      "const r = window.__qvRtaDraws;"
      " return r.count * 1000 / Math.max(1, r.until - r.since);");
  if (rta && rta->is_number()) state.counters["rta_per_s"] = rta->get<double>();
  return values.size();
}

void BM_EqDragStepInWebKitGtk(benchmark::State& state) {
  DragScene scene;
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  const auto handle = press_handle(scene, kDraggedBand);
  if (!handle) {
    state.SkipWithError("no handle to press");
    return;
  }
  // Every store write after the mousemove's message: the first one's time.
  std::optional<double> written;
  qv::reactive::Observer writes([&] {
    if (!written) written = epoch_ms();
  });
  const auto watch = [&] {
    written.reset();
    writes.run([&] { (void)scene.store->project.get(); });
  };
  std::vector<Step> steps;
  std::size_t ops = 0;
  CpuUse cpu;
  for (auto _ : state) {
    steps.clear();
    for (int i = 0; i < kWarmUpSteps + kDragSteps; ++i) {
      if (i == kWarmUpSteps) {
        ops = scene.page->ops;
        scene.ask("window.__qvWatchFrames(true); return true;");
        cpu = cpu_use();
      }
      // A path that never repeats a point, within the graph.
      const double x = handle->first + 150.0 * std::sin(0.21 * i);
      const double y = handle->second - 60.0 * std::sin(0.37 * i + 0.5);
      watch();
      const auto answer = scene.ask("return await window.__qvDragStep(" + std::to_string(x) + ", " +
                                    std::to_string(y) + ");");
      if (!answer || !answer->is_object() || !written) {
        state.SkipWithError("a drag step never patched the curve");
        return;
      }
      if (i >= kWarmUpSteps) {
        steps.push_back({(*answer)["t0"].get<double>(), *written, scene.page->last_batch,
                         (*answer)["t1"].get<double>()});
      }
    }
    report(state, steps);
    report_cpu(state, cpu, steps.size());
    state.counters["ops_per_step"] =
        static_cast<double>(scene.page->ops - ops) / static_cast<double>(steps.size());
    // With WebKit compositing under Xvfb the page can stop drawing while the
    // steps run (no animation frame, nothing reaches the display): its steps
    // then skip the repaint and their times say nothing of a drag.
    if (report_frames(state, scene) * 10 < steps.size()) {
      state.SkipWithError("the page drew under one frame per ten drag steps");
      return;
    }
  }
  // The last step reached the playing track.
  const auto entry = scene.store->cue_manager.peek().get_track_entry("noise");
  const auto heard = entry ? entry->eq.load() : nullptr;
  const auto& stored = scene.store->project.peek().cues[0].tracks[0].audio()->equalizer;
  if (!heard || heard->bands.size() != 8 ||
      heard->bands[kDraggedBand] != stored.bands[kDraggedBand]) {
    state.SkipWithError("the playing track does not have the dragged EQ");
  }
}
BENCHMARK(BM_EqDragStepInWebKitGtk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EchoInWebKitGtk(benchmark::State& state) {
  DragScene scene;
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  std::vector<Step> steps;
  CpuUse cpu;
  for (auto _ : state) {
    steps.clear();
    for (int i = 0; i < kWarmUpSteps + kDragSteps; ++i) {
      if (i == kWarmUpSteps) {
        scene.ask("window.__qvWatchFrames(true); return true;");
        cpu = cpu_use();
      }
      const auto answer = scene.ask("return await window.__qvEchoStep();");
      if (!answer || !answer->is_object()) {
        state.SkipWithError("an echo never came back");
        return;
      }
      if (i >= kWarmUpSteps) {
        steps.push_back({(*answer)["t0"].get<double>(), scene.echo_received, scene.echo_received,
                         (*answer)["t1"].get<double>()});
      }
    }
    report(state, steps);
    report_cpu(state, cpu, steps.size());
    report_frames(state, scene);
  }
}
BENCHMARK(BM_EchoInWebKitGtk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
