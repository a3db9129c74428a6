// The main window's cue list (the real cue_list of cue rows, with the
// application's row playback over the store's playing cues) on 500- and
// 5,000-cue projects, in a 600 px viewport with 20 px rows.
//
// Headless (render + diff into the headless page; patch bytes are the JSON
// the page host sends):
//   Mount/n       the first render: time, ops, patch bytes and the page's
//                 element count, which should stay flat as n grows.
//   Scroll10/n    a 10-row scroll: time and ops (10 rows made, 10 removed,
//                 the two spacers written).
//   Tick/n        a 50 ms tick with 32 playing cues among the drawn rows:
//                 rows rendered, ops and patch bytes per tick.
// WebKitGTK under Xvfb (xvfb-run -a build/release/bench/qv_ui_list_bench):
//   WebKitMount/n     mount to the page laid out, with every stylesheet;
//                     `elements` is the page's element count.
//   WebKitStatic/n    the peer: the same n rows, all drawn, as static HTML
//                     set in the same engine and laid out.
//   WebKitPlaying     32 cues playing for 60 s at the 50 ms tick, 5,000 cues:
//                     UI-thread CPU as a share of one core (budget < 10 %).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/cue.h"
#include "platform/shell/page_window.h"
#include "runtime/glib_context.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "ui/core/component.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_list.h"
#include "ui/rows/list_window.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui_bench.h"

namespace {

using namespace qv::ui::core;
using nlohmann::json;
using qv::bench::iterate_until;
using qv::model::Duration;
namespace rows = qv::ui::rows;
namespace state = qv::state;
namespace shell = qv::platform::shell;
namespace asio = qv::runtime::asio;
namespace reactive = qv::reactive;

constexpr double kViewport = 600;
constexpr double kRowHeight = 20;
// The playing cues sit at the even indices 0 to 62, so a project needs at least 63 cues for each
// of them to have a row.
constexpr std::size_t kPlaying = 32;
constexpr std::uint64_t kTickMs = 50;

// GlobalStore::create is given a server, and this one's serve returns at once, so the benchmarks
// run on local state alone.
class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

// The headless page, measuring as a styled page would (the list's viewport
// and 20 px rows) and counting the bytes of every patch.
class MeasuredPage final : public PageHost {
 public:
  // The wrapped page holds the real tree. The benchmarks go to it directly to find nodes, fire
  // events and read markup; those calls add nothing to `bytes`.
  std::shared_ptr<HeadlessPage> page = std::make_shared<HeadlessPage>();
  // Stays 0 until Headless::mount looks up the list. The choice of height in client_rect depends
  // on it.
  NodeId viewport_node = 0;
  double viewport_height = kViewport;
  // A running total that is never reset: Mount reads it after a single mount, while Tick takes a
  // starting value and subtracts it.
  std::size_t bytes = 0;

  void apply(const OpBatch& batch) override {
    // Dumped without indentation and with non-ASCII characters escaped, so each of those counts at
    // its escaped length. The dump runs inside apply, so wherever apply is timed its cost is timed
    // too.
    bytes += to_json(batch).dump(-1, ' ', true).size();
    page->apply(batch);
  }
  void set_event_sink(EventSink sink) override { page->set_event_sink(std::move(sink)); }
  void eval(std::string script) override { page->eval(std::move(script)); }
  qv::runtime::Task<PageResult<json>> eval_await(std::string script,
                                                 std::stop_token stop) override {
    return page->eval_await(std::move(script), stop);
  }
  ScriptChannel eval_channel(std::string script) override {
    return page->eval_channel(std::move(script));
  }
  // Answers without waiting for anything: the viewport node gets viewport_height and other nodes
  // the fixed row height. With the defaults that is 600 against 20, the two figures a list needs
  // to work out how many rows to draw.
  qv::runtime::Task<PageResult<Rect>> client_rect(NodeId node, std::stop_token) override {
    co_return Rect{0, 0, 900, node == viewport_node ? viewport_height : kRowHeight};
  }
  qv::runtime::Task<PageResult<ScrollSize>> scroll_size(NodeId node,
                                                        std::stop_token stop) override {
    return page->scroll_size(node, stop);
  }
  qv::runtime::Task<PageResult<void>> focus(NodeId node, std::stop_token stop) override {
    return page->focus(node, stop);
  }
};

// A project of n cues, the store's playing cues and the row playback the
// application puts into the main window.
struct Show {
  // Ids count from 0 while names and numbers count from 1: index 0 is "cue-0", "Cue 1", number 1.
  // tick() builds the same ids, so the two must stay in step. The vector is filled first and
  // published with one set.
  explicit Show(std::size_t n) {
    std::vector<qv::model::Cue> all(n);
    for (std::size_t i = 0; i < n; ++i) {
      all[i].id = "cue-" + std::to_string(i);
      all[i].name = "Cue " + std::to_string(i + 1);
      all[i].number = static_cast<std::uint32_t>(i + 1);
    }
    cues.set(std::move(all));
  }
  // Settings are default ones on load and dropped on save, so a run neither reads nor writes a
  // settings file. The store is declared before `playback`, whose initializer uses it.
  std::shared_ptr<state::GlobalStore> store = state::GlobalStore::create(
      std::make_shared<NoServer>(), state::SettingsPlace{[] { return qv::project::Settings{}; },
                                                         [](const qv::project::Settings&) {}});
  std::shared_ptr<qv::model::RowPlayback> playback =
      std::make_shared<state::GlobalRowPlayback>(store);
  reactive::Signal<std::vector<qv::model::Cue>> cues;
  reactive::Signal<std::size_t> selected{0};
  // The lambda captures `this`, so a Show must stay at its address while `items` is in use. It
  // reads the signal at each call and hands out a reference, so the 5,000 cues are not copied.
  std::shared_ptr<rows::ItemsStore<qv::model::Cue>> items =
      std::make_shared<rows::ItemsStore<qv::model::Cue>>(
          [this]() -> const std::vector<qv::model::Cue>& { return cues.get(); });

  // Every other cue of the first 64 plays, 3 minutes long, each started at
  // another time; the tick at `now_ms` moves their times.
  void tick(std::uint64_t now_ms) {
    // All 32 entries move inside one update of the store's cue manager. The first tick creates the
    // entries and later ticks overwrite them in place.
    store->cue_manager.update([&](qv::playback::CueManager& m) {
      for (std::size_t k = 0; k < kPlaying; ++k) {
        // Starts run from 0 to 31 * 137 = 4,247 ms, so the cues cross their full seconds at
        // different moments: cue 0 reaches 11 s at 11,000, while the next one, started at 137,
        // reaches 10 s at 10,137 and shows it from the tick at 10,150.
        const std::uint64_t start_ms = k * 137;
        // Both bounds guard unsigned subtraction: a cue that has not started yet gets 0, and the
        // cap keeps 180,000 - elapsed from wrapping. At now_ms = 10,000 the last cue has 10,000 -
        // 4,247 = 5,753 ms elapsed and 174,247 remaining.
        const std::uint64_t elapsed =
            std::min<std::uint64_t>(180'000, now_ms > start_ms ? now_ms - start_ms : 0);
        auto& entry = m.cues["cue-" + std::to_string(2 * k)];
        entry.length = Duration::from_millis(180'000);
        entry.elapsed = Duration::from_millis(elapsed);
        entry.remaining = Duration::from_millis(180'000 - elapsed);
        // Depends on the cue alone, not on now_ms, so it is the same at each tick; elapsed and
        // remaining are what move.
        entry.started_at_epoch_ms = 1'700'000'000'000 + start_ms;
      }
    });
  }
};

struct ListProps {
  Show* show;
  // Compares the pointer, so props for the same Show are equal whatever happened inside it.
  // Changes to its contents have to reach the rows through the signals.
  bool operator==(const ListProps&) const = default;
};

// The props and the select handler refer to the Show without owning it, so it has to outlive the
// mounted root.
VNode render_list(const ListProps& p) {
  Show& show = *p.show;
  rows::CueListProps<qv::model::Cue> list;
  list.list_type = rows::CueListType::Main;
  list.items = show.items;
  list.selected_index = &show.selected;
  list.on_select = [&show](std::size_t i, bool) { show.selected.set(i); };
  list.on_drop = [](const std::vector<std::string>&) {};
  // The 100vh column takes its height from the window and not from the number of rows, which a
  // list that draws just a window of its rows depends on.
  return el("div")
      .attr("style", "display: flex; flex-direction: column; height: 100vh")
      .child(rows::cue_list<qv::model::Cue>(std::move(list)));
}
const FunctionComponent<ListProps> cue_list_page{"cue_list_page", render_list};

struct Headless {
  // The row playback goes into the window scope here, before mount() hands that scope to the
  // renderer. A viewport other than the default must also be set before the first measurement.
  explicit Headless(std::size_t n, double viewport = kViewport) : show(n) {
    page->viewport_height = viewport;
    window.provide<qv::model::RowPlayback>(show.playback);
  }
  // Unmounts first, then runs what the unmount left queued while the loop, page and show still
  // exist.
  ~Headless() {
    root.reset();
    settle();
  }
  // A handler run by the poll, such as a measurement's answer, can call for another render, so
  // flushing and polling alternate. Four rounds are a fixed bound, not a test that nothing is
  // left.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      renderer.flush();
      // A poll that runs out of work leaves the io_context stopped, and a stopped context runs no
      // handlers, so each round has to restart it.
      io.restart();
      io.poll();
    }
  }
  void mount() {
    root = renderer.mount(page, cue_list_page(ListProps{&show}), &window);
    // The node can be looked up only once the mount has built it, and it must be stored before
    // settle(), so that measurements answered there give the list the viewport's height and not a
    // row's.
    page->viewport_node = page->page->query_one(".cue-list").value_or(0);
    settle();
  }
  void scroll(double top) {
    page->page->fire(page->viewport_node, EventType::scroll,
                     ScrollEvent{top, page->viewport_height});
    settle();
  }
  // Elements in the page: opening tags of its markup.
  std::size_t elements() const {
    // Counts each '<' not followed by '/', so "<div><b>x</b></div>" gives 2. The comparison adds 0
    // or 1, and the size check keeps a '<' at the very end from reading past the string.
    const std::string html = page->page->html();
    std::size_t n = 0;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
      n += at + 1 < html.size() && html[at + 1] != '/';
    }
    return n;
  }

  // Order matters: the renderer is built from this loop's executor, and members are destroyed in
  // reverse, so `root` goes first and the loop last.
  asio::io_context io;
  Renderer renderer{io.get_executor()};
  std::shared_ptr<MeasuredPage> page = std::make_shared<MeasuredPage>();
  Show show;
  Scope window;
  std::unique_ptr<Root> root;
};

void Mount(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t ops = 0, bytes = 0, elements = 0, mounts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new project and page for each iteration, built with the clock stopped, so the time covers
    // the mount and its settling but not the making of n cues.
    auto h = std::make_unique<Headless>(n);
    state.ResumeTiming();
    h->mount();
    state.PauseTiming();
    ops += h->renderer.last_flush().ops;
    bytes += h->page->bytes;
    // Overwritten by each mount and not summed, as the same n gives the same page; the bytes are
    // summed and divided by the number of mounts.
    elements = h->elements();
    ++mounts;
    // Destroyed before the clock restarts, so the unmount is not timed.
    h.reset();
    state.ResumeTiming();
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes) / static_cast<double>(mounts);
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(Mount)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void Scroll10(benchmark::State& state) {
  Headless h(static_cast<std::size_t>(state.range(0)));
  h.mount();
  const double pitch = rows::row_pitch(kRowHeight);
  // Starts 200 rows down, so that even the 500-cue list has rows to spare above and below both
  // positions, rows 200 and 210.
  const double base = 200 * pitch;
  h.scroll(base);
  qv::bench::FlushTally scrolls;
  bool down = true;
  for (auto _ : state) {
    // Alternates between the two positions, so each iteration moves exactly ten rows and the list
    // never reaches its end. The event is followed by one flush and no settle(), which keeps the
    // extra rounds out of the time.
    h.page->page->fire(h.page->viewport_node, EventType::scroll,
                       ScrollEvent{down ? base + 10 * pitch : base, kViewport});
    h.renderer.flush();
    scrolls.add(h.renderer.last_flush());
    down = !down;
  }
  state.counters["ops_per_scroll"] = scrolls.per_step(scrolls.ops);
}
BENCHMARK(Scroll10)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void Tick(benchmark::State& state) {
  Headless h(static_cast<std::size_t>(state.range(0)));
  std::uint64_t now_ms = 10'000;
  // Ticks before the mount, so the rows are first drawn as playing and the timed ticks measure
  // moving times, not cues starting.
  h.show.tick(now_ms);
  h.mount();
  qv::bench::FlushTally ticks;
  // Leaves the bytes of the mount out of the per-tick figure.
  const std::size_t bytes_before = h.page->bytes;
  for (auto _ : state) {
    now_ms += kTickMs;
    h.show.tick(now_ms);
    h.renderer.flush();
    ticks.add(h.renderer.last_flush());
  }
  state.counters["rows_per_tick"] = ticks.per_step(ticks.components);
  state.counters["ops_per_tick"] = ticks.per_step(ticks.ops);
  state.counters["bytes_per_tick"] = ticks.per_step(h.page->bytes - bytes_before);
}
BENCHMARK(Tick)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// --- WebKitGTK -----------------------------------------------------------

constexpr std::chrono::seconds kPageWait{30};

// A window with every stylesheet loaded, dark and Normal.
struct WebKitPage {
  // Declared before the window, so it is built first and destroyed last.
  qv::runtime::GlibContext ui;
  shell::PageWindow window{{.title = "Quorvelle - List bench",
                            .inner_size = {900, 600},
                            .min_size = {320, 200},
                            .position = shell::PhysicalPoint{0, 0}}};
  bool ready = false;

  bool open() {
    // Registered before load(), so that the ready signal cannot come before there is a handler for
    // it.
    window.link()->on_ready([this] { ready = true; });
    window.load();
    window.window().show();
    if (!iterate_until([&] { return ready; }, kPageWait)) return false;
    std::string sheets = "[";
    for (std::string_view s : qv::ui::widgets::kStylesheets) {
      sheets += json(std::string(s)).dump() + ",";
    }
    // Turns the last comma into the closing bracket: ["a","b", becomes ["a","b"]. This needs at
    // least one stylesheet, as with none the opening bracket would be replaced.
    sheets.back() = ']';
    // Waits for all the links, so that layout is later measured with the styles in place. An error
    // resolves a link's promise as a load does, so one missing sheet cannot hold the page up until
    // the timeout.
    if (!run("await Promise.all(" + sheets +
             ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
             "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
             "document.head.appendChild(l); })));")) {
      return false;
    }
    qv::ui::widgets::handle_dark_mode_change(*window.link(), true, qv::model::UiSize::Normal);
    return true;
  }

  // Runs an awaited script and the loop until it answers.
  std::optional<json> run(std::string script) {
    // Two layers: the optional is empty until the task has finished, and the PageResult inside
    // tells whether the script succeeded. The task writes it by reference while this function runs
    // the loop.
    std::optional<PageResult<json>> answer;
    auto task = qv::runtime::spawn(
        ui.get_executor(),
        [&, script = std::move(script)](std::stop_token) mutable -> qv::runtime::Task<void> {
          answer = co_await window.link()->eval_await(std::move(script));
        });
    // A timeout and a failed script both come back as nullopt, so callers cannot tell them apart.
    if (!iterate_until([&] { return answer.has_value(); }, kPageWait) || !*answer)
      return std::nullopt;
    return **answer;
  }
};

// Waits for two animation frames, then reads offsetHeight, which forces any pending layout to
// finish. The count takes in html, head and the stylesheet links, so it is higher than
// Headless::elements for the same list.
constexpr const char* kLaidOut =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "void document.body.offsetHeight; return document.getElementsByTagName('*').length;";

void WebKitMount(benchmark::State& state) {
  // Unlike gtk_init, this returns false when no display can be opened, so the benchmark is skipped
  // and the process goes on to the others.
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    WebKitPage web;
    if (!web.open()) {
      // SkipWithError records the error but does not leave the loop, hence the break.
      state.SkipWithError("the page never loaded");
      break;
    }
    Renderer renderer(web.ui.get_executor());
    Show show(n);
    Scope window;
    window.provide<qv::model::RowPlayback>(show.playback);
    state.ResumeTiming();
    auto root = renderer.mount(web.window.link(), cue_list_page(ListProps{&show}), &window);
    // The clock runs from the mount to this answer, so it takes in the patches' way to the page,
    // the layout there and the reply.
    const auto elements = web.run(kLaidOut);
    state.PauseTiming();
    if (!elements) {
      state.SkipWithError("the page did not answer");
      break;
    }
    state.counters["elements"] = elements->get<double>();
    // Unmounted with the clock stopped, and before the show, scope and renderer it uses go out of
    // scope.
    root.reset();
    state.ResumeTiming();
  }
}
// Timed by the wall clock, because WebKitGTK lays pages out in a separate web process whose work
// this process's CPU time would miss.
BENCHMARK(WebKitMount)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void WebKitStatic(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  // Every row drawn: a viewport as tall as the list.
  std::string html;
  {
    // With the viewport n pitches high the list draws all its rows, so the markup is that of the
    // real rows. The block ends before the loop, so the headless page is gone when timing begins.
    Headless all(n, static_cast<double>(n) * rows::row_pitch(kRowHeight));
    all.mount();
    html = all.page->page->html();
  }
  for (auto _ : state) {
    state.PauseTiming();
    WebKitPage web;
    if (!web.open()) {
      state.SkipWithError("the page never loaded");
      break;
    }
    // Dumping the markup as JSON quotes and escapes it into a valid JavaScript string literal. The
    // script is built before the clock starts, so just setting, parsing and laying out the markup
    // is timed.
    const std::string script = "document.body.innerHTML = " + json(html).dump() + ";" + kLaidOut;
    state.ResumeTiming();
    const auto elements = web.run(script);
    state.PauseTiming();
    if (!elements) {
      state.SkipWithError("the page did not answer");
      break;
    }
    state.counters["elements"] = elements->get<double>();
    state.ResumeTiming();
  }
}
BENCHMARK(WebKitStatic)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Covers the calling thread alone, so neither WebKit's web process nor other threads count. The
// start value means nothing by itself; callers take the difference of two readings.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void WebKitPlaying(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  WebKitPage web;
  if (!web.open()) {
    state.SkipWithError("the page never loaded");
    return;
  }
  Renderer renderer(web.ui.get_executor());
  Show show(5000);
  Scope window;
  window.provide<qv::model::RowPlayback>(show.playback);
  std::uint64_t now_ms = 10'000;
  show.tick(now_ms);
  auto root = renderer.mount(web.window.link(), cue_list_page(ListProps{&show}), &window);
  // Lets the first layout finish before the CPU reading starts, so the cost of mounting is not
  // counted as playing.
  web.run(kLaidOut);
  // The tick on a 50 ms timer, as the main window runs it; the loop sleeps
  // in between.
  struct Ticker {
    Show* show;
    std::uint64_t now_ms;
    // GLib passes its callbacks one plain pointer, so what the tick needs travels in this struct,
    // which has to outlive the timer.
    std::size_t ticks = 0;
  } ticker{&show, now_ms};
  for (auto _ : state) {
    const double cpu_before = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const guint tick = g_timeout_add(
        kTickMs,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Ticker*>(data);
          t->now_ms += kTickMs;
          t->show->tick(t->now_ms);
          ++t->ticks;
          // Keeps the timer running until g_source_remove below; the other timer fires once and
          // removes itself.
          return G_SOURCE_CONTINUE;
        },
        &ticker);
    bool done = false;
    g_timeout_add_seconds(
        static_cast<guint>(state.range(0)),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    // Stops the ticks before the closing readings are used, and before the ticker that the
    // callback points to goes away.
    g_source_remove(tick);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = thread_cpu_seconds() - cpu_before;
    // The reported time is the thread's CPU time, not the minute that passed. With 3 s of CPU over
    // 60 s of wall time, cpu_percent is 100 * 3 / 60 = 5.
    state.SetIterationTime(cpu);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    // 60 s at 50 ms makes about 1,200 ticks. A clearly lower count means the loop fell behind, and
    // the CPU share then covers less work than intended.
    state.counters["ticks"] = static_cast<double>(ticker.ticks);
  }
  root.reset();
}
BENCHMARK(WebKitPlaying)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
